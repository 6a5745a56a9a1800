// The file operations behind the working copy: overwrite rules, read-only
// and hidden copies, links that must never be followed, sources that must
// never be read, and the error texts CheckOS turns into failures.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "exceptions.h"
#include "file_write.h"
#include "ini_file.h"
#include "setup_kvx.h"
#include "test_support.h"

#ifdef _WIN32
#include "file_ops_win.h"
using NativeFileOps = Win32FileOps;
#else
#include "file_ops_posix.h"
using NativeFileOps = PosixFileOps;
#endif

namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::Sep;
using testing_support::SystemErrorText;
using testing_support::TempDir;
using testing_support::WriteFile;

#ifdef _WIN32
constexpr int AccessDenied = ERROR_ACCESS_DENIED;
constexpr int AlreadyExists = ERROR_FILE_EXISTS;
#else
constexpr int AccessDenied = EACCES;
constexpr int AlreadyExists = EEXIST;
#endif

std::set<std::string> Names(const TempDir& Dir) {
  std::set<std::string> Out;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Out.insert(E.path().filename().string());
  return Out;
}

SetupServices RealServices(FileOps& Files) {
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.Files = &Files;
  return S;
}

// The message of the failure opening FileName raises; fails when it opens.
std::string OpenFailure(const std::string& FileName, FileOps& Files) {
  try {
    TSetupKVX Setup(FileName, nullptr, RealServices(Files));
  } catch (const Exception& E) {
    return E.Message();
  }
  ADD_FAILURE() << "the open succeeded";
  return std::string();
}

// The one write policy under every writer: a system whose Finish lets a test
// plant something at the target between the copy and the move.
class PlantingSystem final : public FileWriteSystem {
 public:
  PlantingSystem(std::function<void()> Plant) : FReal(NewFileWriteSystem()), FPlant(std::move(Plant)) {}
  const char* Separators() const override { return FReal->Separators(); }
  bool Look(const std::string& Path, FileLook& Found) override { return FReal->Look(Path, Found); }
  bool CreateNew(const std::string& Name) override { return FReal->CreateNew(Name); }
  bool Write(const char* Data, size_t Size) override { return FReal->Write(Data, Size); }
  bool Finish(const std::string* Replacing) override {
    const bool Finished = FReal->Finish(Replacing);
    FPlant();
    return Finished;
  }
  bool Move(const std::string& From, const std::string& To, bool NoReplace) override {
    return FReal->Move(From, To, NoReplace);
  }
  void Discard(const std::string& Name) override { FReal->Discard(Name); }
  int LastError() const override { return FReal->LastError(); }
  int NameTaken() const override { return FReal->NameTaken(); }
  bool InUse(int Error) const override { return FReal->InUse(Error); }

 private:
  std::unique_ptr<FileWriteSystem> FReal;
  std::function<void()> FPlant;
};

int WriteNew(FileWriteSystem& Into) { return Into.Write("new", 3) ? 0 : Into.LastError(); }

// The real system, except that the target is in use elsewhere for the first
// Busy moves: each is refused with an error the system calls "in use".
class BusyTargetSystem final : public FileWriteSystem {
 public:
  static constexpr int InUseError = 32;
  explicit BusyTargetSystem(int Busy) : FReal(NewFileWriteSystem()), FBusy(Busy) {}
  const char* Separators() const override { return FReal->Separators(); }
  bool Look(const std::string& Path, FileLook& Found) override { return FReal->Look(Path, Found); }
  bool CreateNew(const std::string& Name) override { return FReal->CreateNew(Name); }
  bool Write(const char* Data, size_t Size) override { return FReal->Write(Data, Size); }
  bool Finish(const std::string* Replacing) override { return FReal->Finish(Replacing); }
  bool Move(const std::string& From, const std::string& To, bool NoReplace) override {
    ++Moves;
    FRefused = FBusy-- > 0;
    return !FRefused && FReal->Move(From, To, NoReplace);
  }
  void Discard(const std::string& Name) override { FReal->Discard(Name); }
  int LastError() const override { return FRefused ? InUseError : FReal->LastError(); }
  int NameTaken() const override { return FReal->NameTaken(); }
  bool InUse(int Error) const override { return Error == InUseError; }
  int Moves = 0;

 private:
  std::unique_ptr<FileWriteSystem> FReal;
  int FBusy;
  bool FRefused = false;
};

TEST(FileWrite, AMoveOntoATargetInUseIsTriedAgainForAWhile) {
  TempDir Dir;
  const std::string Target = Dir.File("apply.log");
  WriteFile(Target, "old");
  BusyTargetSystem Briefly(3);
  EXPECT_EQ(WriteReplacing(Briefly, Target, false, WriteNew).What, FileWriteResult::Outcome::Written);
  EXPECT_EQ(Briefly.Moves, 4);
  EXPECT_EQ(ReadFile(Target), "new");

  // Held for good: the failure comes after a bounded number of tries, and
  // the target and the folder are as they were.
  BusyTargetSystem Always(1000);
  const FileWriteResult R = WriteReplacing(Always, Target, false, WriteNew);
  EXPECT_EQ(R.What, FileWriteResult::Outcome::Failed);
  EXPECT_EQ(R.Error, BusyTargetSystem::InUseError);
  EXPECT_LT(Always.Moves, 100);
  EXPECT_EQ(ReadFile(Target), "new");
  EXPECT_EQ(Names(Dir), std::set<std::string>{"apply.log"});
}

TEST(FileWrite, TheTargetIsLookedAtAgainRightBeforeTheMove) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& Target)> Plant;
    bool IsFolder;
  };
  std::vector<Case> Cases = {
      {"a folder",
       [](const std::string& T) {
         std::filesystem::remove(T);
         std::filesystem::create_directory(T);
       },
       true},
  };
#ifndef _WIN32
  Cases.push_back({"a symbolic link",
                   [](const std::string& T) {
                     std::filesystem::remove(T);
                     std::filesystem::create_symlink("elsewhere", T);
                   },
                   false});
#endif
  for (const Case& C : Cases) {
    TempDir Dir;
    const std::string Target = Dir.File("export.reg");
    WriteFile(Target, "old");
    PlantingSystem System([&] { C.Plant(Target); });
    const FileWriteResult R = WriteReplacing(System, Target, false, WriteNew);
    EXPECT_EQ(R.What, FileWriteResult::Outcome::NotRegular) << C.Name;
    EXPECT_EQ(R.Found.Description, C.Name);
    EXPECT_EQ(R.Found.IsFolder, C.IsFolder) << C.Name;
    EXPECT_EQ(std::filesystem::symlink_status(Target).type(),
              C.IsFolder ? std::filesystem::file_type::directory : std::filesystem::file_type::symlink)
        << C.Name << ": what was planted was replaced";
    EXPECT_EQ(Names(Dir), std::set<std::string>{"export.reg"}) << C.Name << ": the new file was left behind";
  }
}

TEST(FileWrite, WritesWholeAndKeepsAnExistingFileWhenAsked) {
  TempDir Dir;
  const auto System = NewFileWriteSystem();
  const std::string Target = Dir.File("undo.reg");
  EXPECT_EQ(WriteReplacing(*System, Target, false, WriteNew).What, FileWriteResult::Outcome::Written);
  EXPECT_EQ(ReadFile(Target), "new");
  WriteFile(Target, "old");
  EXPECT_EQ(WriteReplacing(*System, Target, true, WriteNew).What, FileWriteResult::Outcome::Exists);
  EXPECT_EQ(ReadFile(Target), "old");
  // A failure of the content leaves the target and no new file.
  const FileWriteResult Failed = WriteReplacing(*System, Target, false, [](FileWriteSystem&) { return 5; });
  EXPECT_EQ(Failed.What, FileWriteResult::Outcome::Failed);
  EXPECT_EQ(Failed.Error, 5);
  EXPECT_EQ(ReadFile(Target), "old");
  EXPECT_EQ(Names(Dir), std::set<std::string>{"undo.reg"});
}

TEST(FileOps, CopyOverwritesAPlainExistingCopy) {
  TempDir Dir;
  WriteFile(Dir.File("net.ini"), "[S]\nk=new\n");
  WriteFile(Dir.File("~working.ini"), "old content, longer than the new one\n");
  NativeFileOps Files;
  ASSERT_TRUE(Files.Copy(Dir.File("net.ini"), Dir.File("~working.ini"), false));
  EXPECT_EQ(ReadFile(Dir.File("~working.ini")), "[S]\nk=new\n");
  EXPECT_EQ(Names(Dir), (std::set<std::string>{"net.ini", "~working.ini"}));
}

TEST(FileOps, ReadOnlyOrHiddenExistingCopyFailsWithTheSystemTextAndStaysAsItWas) {
  const struct {
    const char* Name;
    void (*Make)(const std::string& Path);
  } Cases[] = {
      {"read-only", testing_support::MakeReadOnly},
#ifdef _WIN32
      {"hidden",
       [](const std::string& Path) {
         ASSERT_TRUE(SetFileAttributesW(testing_support::FsPath(Path).c_str(), FILE_ATTRIBUTE_HIDDEN));
       }},
#endif
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    WriteFile(Dir.File("net.ini"), "[S]\nk=new\n");
    WriteFile(Dir.File("~working.ini"), "kept");
    C.Make(Dir.File("~working.ini"));
    NativeFileOps Files;
    EXPECT_FALSE(Files.Copy(Dir.File("net.ini"), Dir.File("~working.ini"), false));
    EXPECT_EQ(Files.LastError(), AccessDenied);

    // Through the setup object, as the window sees it; this process runs as
    // root in CI (and as an administrator under Wine), so the refusal must
    // come from the file's own marks, not from the system's rights.
    EXPECT_EQ(OpenFailure(Dir.File("net.ini"), Files), SystemErrorText(AccessDenied));
    EXPECT_EQ(ReadFile(Dir.File("~working.ini")), "kept");
    EXPECT_EQ(Names(Dir), (std::set<std::string>{"net.ini", "~working.ini"}));
  }
}

TEST(FileOps, FailIfExistsKeepsTheExistingFile) {
  TempDir Dir;
  WriteFile(Dir.File("a"), "new");
  WriteFile(Dir.File("b"), "old");
  NativeFileOps Files;
  EXPECT_FALSE(Files.Copy(Dir.File("a"), Dir.File("b"), true));
  EXPECT_EQ(Files.LastError(), AlreadyExists);
  EXPECT_EQ(ReadFile(Dir.File("b")), "old");
  EXPECT_TRUE(Files.Copy(Dir.File("a"), Dir.File("c"), true));
  EXPECT_EQ(ReadFile(Dir.File("c")), "new");
  EXPECT_EQ(Names(Dir), (std::set<std::string>{"a", "b", "c"}));
}

#ifdef _WIN32

// A link or a junction at the working copy's name is never followed; Wine
// makes neither (its CreateSymbolicLinkW reports success and makes nothing),
// so this runs only where the system makes one.
TEST(FileOps, LinkPlantedAtTheWorkingCopyIsRefusedAndNeverFollowed) {
  TempDir Dir;
  TempDir Elsewhere;
  const std::string Victim = Elsewhere.File("victim");
  WriteFile(Victim, "precious");
  WriteFile(Dir.File("net.ini"), "[S]\nk=v\n");
  const std::wstring Link = testing_support::FsPath(Dir.File("~working.ini")).wstring();
  CreateSymbolicLinkW(Link.c_str(), testing_support::FsPath(Victim).c_str(), 0);
  const DWORD Attributes = GetFileAttributesW(Link.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system made no symbolic link";
  Win32FileOps Files;
  EXPECT_EQ(OpenFailure(Dir.File("net.ini"), Files), Files.ErrorText(Win32FileOps::ErrorNotRegularFile));
  EXPECT_EQ(Files.LastError(), Win32FileOps::ErrorNotRegularFile);
  EXPECT_FALSE(Files.SetNormalAttributes(Dir.File("~working.ini")));
  EXPECT_EQ(ReadFile(Victim), "precious");
  EXPECT_TRUE(Files.Delete(Dir.File("~working.ini")));
  EXPECT_EQ(ReadFile(Victim), "precious");
}

TEST(FileOps, SourcesThatAreNotFilesOnADiskAreRefused) {
  TempDir Dir;
  std::filesystem::create_directory(Dir.File("folder.ini"));
  const struct {
    std::string Source;
    int Error;
  } Cases[] = {
      {"NUL", Win32FileOps::ErrorNotRegularFile},
      {Dir.File("folder.ini"), ERROR_ACCESS_DENIED},
      {Dir.File("missing.ini"), ERROR_FILE_NOT_FOUND},
  };
  Win32FileOps Files;
  for (const auto& C : Cases) {
    EXPECT_FALSE(Files.Copy(C.Source, Dir.File("~working.ini"), false)) << C.Source;
    EXPECT_EQ(Files.LastError(), C.Error) << C.Source;
  }
  EXPECT_EQ(Files.ErrorText(Win32FileOps::ErrorNotRegularFile),
            "Not a regular file: a pipe, device, folder or link is never copied or replaced\r\n");
  EXPECT_EQ(Names(Dir), (std::set<std::string>{"folder.ini"}));
}

// net.ini is a second name of the very file named ~working.ini: copying
// would replace that file, and closing would then delete it.
TEST(FileOps, CopyOntoItselfThroughAHardLinkIsRefused) {
  TempDir Dir;
  WriteFile(Dir.File("~working.ini"), "[S]\nk=v\n");
  ASSERT_TRUE(CreateHardLinkW(testing_support::FsPath(Dir.File("net.ini")).c_str(),
                              testing_support::FsPath(Dir.File("~working.ini")).c_str(), nullptr));
  Win32FileOps Files;
  EXPECT_EQ(OpenFailure(Dir.File("net.ini"), Files), Files.ErrorText(Win32FileOps::ErrorSameFile));
  EXPECT_EQ(Files.LastError(), Win32FileOps::ErrorSameFile);
  EXPECT_EQ(ReadFile(Dir.File("~working.ini")), "[S]\nk=v\n");
}

TEST(FileOps, ErrorTextIsTheSystemsOrNone) {
  Win32FileOps Files;
  // The system's text whole, its line break included, as CheckOS passes it on.
  EXPECT_EQ(Files.ErrorText(ERROR_FILE_NOT_FOUND), SystemErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Files.ErrorText(ERROR_ACCESS_DENIED), SystemErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Files.ErrorText(0x1FFFFFFF), std::nullopt);
  // A text with an insert ("Bad EXE format for %1.") cannot be made without
  // its argument: none, so CheckOS says so instead of showing a raw "%1".
  EXPECT_EQ(Files.ErrorText(ERROR_BAD_EXE_FORMAT), std::nullopt);
  EXPECT_TRUE(Files.ErrorText(Win32FileOps::ErrorSameFile).has_value());
  TempDir Dir;
  EXPECT_FALSE(Files.Delete(Dir.File("missing")));
  EXPECT_EQ(Files.LastError(), ERROR_FILE_NOT_FOUND);
}

#else

// Links, permission bits and write failures as POSIX systems have them.
mode_t ModeOf(const std::string& Path) {
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0) return 0;
  return St.st_mode & 07777;
}

void Chmod(const std::string& Path, mode_t Mode) { ASSERT_EQ(chmod(Path.c_str(), Mode), 0) << Path; }

void Symlink(const std::string& Target, const std::string& Link) {
  ASSERT_EQ(symlink(Target.c_str(), Link.c_str()), 0) << Link;
}

TEST(FileOps, LinkPlantedAtTheWorkingCopyIsRefusedAndNeverFollowed) {
  TempDir Dir;
  TempDir Elsewhere;
  const std::string Victim = Elsewhere.File("victim");
  WriteFile(Victim, "precious");
  Chmod(Victim, 0400);
  WriteFile(Dir.File("net.ini"), "[S]\nk=v\n");
  Symlink(Victim, Dir.File("~working.ini"));
  PosixFileOps Files;
  try {
    TSetupKVX Setup(Dir.File("net.ini"), nullptr, RealServices(Files));
    ADD_FAILURE() << "the open succeeded";
  } catch (const Exception& E) {
    EXPECT_EQ(Files.LastError(), PosixFileOps::ErrorTargetNotRegularFile);
    EXPECT_EQ(E.Message(), Files.ErrorText(PosixFileOps::ErrorTargetNotRegularFile));
  }
  // The link is left as it was (a failed open does not delete it either).
  char Buf[4096];
  const ssize_t N = readlink(Dir.File("~working.ini").c_str(), Buf, sizeof Buf);
  EXPECT_EQ(std::string(Buf, N > 0 ? static_cast<size_t>(N) : 0), Victim);
  EXPECT_EQ(ReadFile(Victim), "precious");
  EXPECT_EQ(ModeOf(Victim), 0400u);
}

TEST(FileOps, LinksAreNeitherChangedThroughNorDeletedThrough) {
  TempDir Dir;
  WriteFile(Dir.File("target"), "t");
  Chmod(Dir.File("target"), 0444);
  Symlink(Dir.File("target"), Dir.File("link"));
  PosixFileOps Files;
  EXPECT_FALSE(Files.SetNormalAttributes(Dir.File("link")));
  EXPECT_EQ(Files.LastError(), ELOOP);
  EXPECT_EQ(ModeOf(Dir.File("target")), 0444u);
  EXPECT_TRUE(Files.Delete(Dir.File("link")));
  EXPECT_FALSE(Exists(Dir.File("link")));
  EXPECT_EQ(ReadFile(Dir.File("target")), "t");
}

TEST(FileOps, PermissionBitsOfTheCopy) {
  struct Case {
    mode_t Source, Copy, AfterNormal;
  };
  const Case Cases[] = {
      {0444, 0644, 0644},                                           // read-only source: the copy can be written
      {0640, 0640, 0640},                                           // never wider than the source
      {0400, 0600, 0600}, {0604, 0604, 0604}, {04755, 0755, 0755},  // set-user-ID is not carried over
  };
  for (const Case& C : Cases) {
    TempDir Dir;
    WriteFile(Dir.File("src"), "x");
    Chmod(Dir.File("src"), C.Source);
    PosixFileOps Files;
    ASSERT_TRUE(Files.Copy(Dir.File("src"), Dir.File("dst"), false)) << std::oct << C.Source;
    EXPECT_EQ(ModeOf(Dir.File("dst")), C.Copy) << std::oct << C.Source;
    ASSERT_TRUE(Files.SetNormalAttributes(Dir.File("dst")));
    EXPECT_EQ(ModeOf(Dir.File("dst")), C.AfterNormal) << std::oct << C.Source;
  }
  // Adding owner write never widens anything else.
  TempDir Dir;
  WriteFile(Dir.File("f"), "x");
  Chmod(Dir.File("f"), 0000);
  PosixFileOps Files;
  ASSERT_TRUE(Files.SetNormalAttributes(Dir.File("f")));
  EXPECT_EQ(ModeOf(Dir.File("f")), 0200u);
}

TEST(FileOps, SourcesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  TempDir Dir;
  const std::string Fifo = Dir.File("fifo.ini");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Dir.File("folder.ini").c_str(), 0700), 0);
  PosixFileOps Files;
  // No writer ever opens the pipe: a blocking open or read would hang here.
  EXPECT_FALSE(Files.Copy(Fifo, Dir.File("~working.ini"), false));
  EXPECT_EQ(Files.LastError(), PosixFileOps::ErrorNotRegularFile);
  EXPECT_EQ(Files.ErrorText(Files.LastError()),
            "Not a regular file: a pipe, device or socket is never read as a file to copy");
  EXPECT_FALSE(Files.Copy("/dev/zero", Dir.File("~working.ini"), false));
  EXPECT_EQ(Files.LastError(), PosixFileOps::ErrorNotRegularFile);
  EXPECT_FALSE(Files.Copy(Dir.File("folder.ini"), Dir.File("~working.ini"), false));
  EXPECT_EQ(Files.LastError(), EISDIR);
  EXPECT_FALSE(Files.Copy(Dir.File("missing.ini"), Dir.File("~working.ini"), false));
  EXPECT_EQ(Files.LastError(), ENOENT);
  EXPECT_EQ(Names(Dir), (std::set<std::string>{"fifo.ini", "folder.ini"}));
}

TEST(FileOps, CopyOntoItselfThroughALinkIsRefused) {
  // net.ini is a link to a real file that happens to be named ~working.ini:
  // copying would replace that file, and closing would then delete it.
  TempDir Dir;
  WriteFile(Dir.File("~working.ini"), "[S]\nk=v\n");
  Symlink("~working.ini", Dir.File("net.ini"));
  PosixFileOps Files;
  EXPECT_THROW(TSetupKVX(Dir.File("net.ini"), nullptr, RealServices(Files)), Exception);
  EXPECT_EQ(Files.LastError(), PosixFileOps::ErrorSameFile);
  EXPECT_EQ(ReadFile(Dir.File("~working.ini")), "[S]\nk=v\n");
}

TEST(FileOps, FailedWriteLeavesNoTemporaryFile) {
  TempDir Dir;
  WriteFile(Dir.File("src"), std::string(size_t{64} * 1024, 'x'));
  WriteFile(Dir.File("dst"), "old");
  // A file size limit makes the write fail half way (EFBIG, not a signal).
  const auto PreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit Previous;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Previous), 0);
  rlimit Small = Previous;
  Small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  PosixFileOps Files;
  const bool Copied = Files.Copy(Dir.File("src"), Dir.File("dst"), false);
  const int Error = Files.LastError();
  setrlimit(RLIMIT_FSIZE, &Previous);
  std::signal(SIGXFSZ, PreviousHandler);
  EXPECT_FALSE(Copied);
  EXPECT_EQ(Error, EFBIG);
  EXPECT_EQ(ReadFile(Dir.File("dst")), "old");
  EXPECT_EQ(Names(Dir), (std::set<std::string>{"src", "dst"}));
}

TEST(FileWrite, AReplacedFileKeepsItsModeAndOwnerAndALongNameFits) {
  TempDir Dir;
  const auto System = NewFileWriteSystem();
  const mode_t OldMask = umask(022);
  const struct Case {
    const char* Name;
    mode_t Before;  // 0: no file yet
    mode_t After;
  } Cases[] = {{"private backup", 0600, 0600}, {"shared export", 0664, 0664}, {"new file", 0, 0644}};
  for (const Case& C : Cases) {
    const std::string Target = Dir.File(C.Name);
    if (C.Before) {
      WriteFile(Target, "old");
      Chmod(Target, C.Before);
    }
    EXPECT_EQ(WriteReplacing(*System, Target, false, WriteNew).What, FileWriteResult::Outcome::Written) << C.Name;
    EXPECT_EQ(ModeOf(Target), C.After) << C.Name;
  }
  umask(OldMask);
  if (geteuid() == 0) {
    // Root replacing someone's file leaves it theirs.
    const std::string Theirs = Dir.File("theirs.reg");
    WriteFile(Theirs, "old");
    ASSERT_EQ(chown(Theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(WriteReplacing(*System, Theirs, false, WriteNew).What, FileWriteResult::Outcome::Written);
    struct stat St;
    ASSERT_EQ(stat(Theirs.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, 65534u);
    EXPECT_EQ(St.st_gid, 65534u);
  }
  // A name of 250 characters is valid; the temporary name beside it is short.
  const std::string Long = Dir.File(std::string(250, 'n'));
  const FileWriteResult R = WriteReplacing(*System, Long, false, WriteNew);
  EXPECT_EQ(R.What, FileWriteResult::Outcome::Written) << R.Error;
  EXPECT_EQ(ReadFile(Long), "new");
}

TEST(FileOps, ErrorTextIsTheSystemsOrNone) {
  PosixFileOps Files;
  EXPECT_EQ(Files.ErrorText(ENOENT), SystemErrorText(ENOENT));
  EXPECT_EQ(Files.ErrorText(EACCES), SystemErrorText(EACCES));
  EXPECT_EQ(Files.ErrorText(99999), std::nullopt);
  EXPECT_EQ(Files.ErrorText(-5), std::nullopt);
  EXPECT_TRUE(Files.ErrorText(PosixFileOps::ErrorSameFile).has_value());
  EXPECT_FALSE(Files.Delete("/nonexistent-ombrine-test/x"));
  EXPECT_EQ(Files.LastError(), ENOENT);
}

#endif

// A copy that fails with an error number the system has no text for.
class SpeechlessFileOps : public FileOps {
 public:
  bool Copy(const std::string&, const std::string&, bool) override { return false; }
  bool SetNormalAttributes(const std::string&) override { return true; }
  bool Delete(const std::string&) override { return true; }
  int LastError() const override { return 99999; }
  std::optional<std::string> ErrorText(int) const override { return std::nullopt; }
};

TEST(FileOps, CheckOSWithoutSystemTextGivesTheInternalError) {
  TempDir Dir;
  WriteFile(Dir.File("net.ini"), "[S]\n");
  SpeechlessFileOps Files;
  try {
    TSetupKVX Setup(Dir.File("net.ini"), nullptr, RealServices(Files));
    ADD_FAILURE() << "the open succeeded";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Internal Error: Error creating Error String");
  }
}

}  // namespace
