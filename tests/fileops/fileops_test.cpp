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
#include <vector>

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "setup/exceptions.h"
#include "setup/file_write.h"
#include "setup/setup_kvx.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include "platform/win32/file_ops_win.h"
#include "platform/win32/win_calls.h"
using NativeFileOps = Win32FileOps;
#else
#include "platform/posix/file_ops_posix.h"
#include "platform/posix/posix_calls.h"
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

// This system's calls, each passed on: what the test systems below change
// one call of.
class ForwardingSystem : public FileWriteSystem {
 public:
  ForwardingSystem() : FReal(NewFileWriteSystem()) {}
  const char* Separators() const override { return FReal->Separators(); }
  bool Look(const std::string& Path, FileLook& Found) override { return FReal->Look(Path, Found); }
  bool CreateNew(const std::string& Name) override { return FReal->CreateNew(Name); }
  bool Write(const char* Data, size_t Size) override { return FReal->Write(Data, Size); }
  bool Finish(const std::string* Replacing) override { return FReal->Finish(Replacing); }
  bool Move(const std::string& From, const std::string& To, bool NoReplace) override {
    return FReal->Move(From, To, NoReplace);
  }
  void Discard(const std::string& Name) override { FReal->Discard(Name); }
  int LastError() const override { return FReal->LastError(); }
  int NameTaken() const override { return FReal->NameTaken(); }
  bool InUse(int Error) const override { return FReal->InUse(Error); }

 protected:
  std::unique_ptr<FileWriteSystem> FReal;
};

// The one write policy under every writer: a system whose Finish lets a test
// plant something at the target between the copy and the move.
class PlantingSystem final : public ForwardingSystem {
 public:
  PlantingSystem(std::function<void()> Plant) : FPlant(std::move(Plant)) {}
  bool Finish(const std::string* Replacing) override {
    const bool Finished = FReal->Finish(Replacing);
    FPlant();
    return Finished;
  }

 private:
  std::function<void()> FPlant;
};

int WriteNew(FileWriteSystem& Into) { return Into.Write("new", 3) ? 0 : Into.LastError(); }

// The real system, except that the target is in use elsewhere for the first
// Busy moves: each is refused with an error the system calls "in use".
class BusyTargetSystem final : public ForwardingSystem {
 public:
  static constexpr int InUseError = 32;
  explicit BusyTargetSystem(int Busy) : FBusy(Busy) {}
  bool Move(const std::string& From, const std::string& To, bool NoReplace) override {
    ++Moves;
    FRefused = FBusy-- > 0;
    return !FRefused && FReal->Move(From, To, NoReplace);
  }
  int LastError() const override { return FRefused ? InUseError : FReal->LastError(); }
  bool InUse(int Error) const override { return Error == InUseError; }
  int Moves = 0;

 private:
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

#ifdef _WIN32
// The real system, with a reader holding the target open (without sharing
// its deletion, as readers open files) until the first move onto it fails.
class HeldByAReaderSystem final : public ForwardingSystem {
 public:
  explicit HeldByAReaderSystem(const std::string& Target) {
    FReader = CreateFileW(testing_support::FsPath(Target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~HeldByAReaderSystem() override { LetGo(); }
  bool Holding() const { return FReader != INVALID_HANDLE_VALUE; }
  bool Move(const std::string& From, const std::string& To, bool NoReplace) override {
    ++Moves;
    const bool Moved = FReal->Move(From, To, NoReplace);
    if (!Moved) {
      FirstError = FirstError ? FirstError : FReal->LastError();
      LetGo();
    }
    return Moved;
  }
  int Moves = 0;
  int FirstError = 0;

 private:
  void LetGo() {
    if (Holding()) CloseHandle(FReader);
    FReader = INVALID_HANDLE_VALUE;
  }
  HANDLE FReader;
};

// Windows refuses a move over a read-only file; Wine replaces it.
BOOL WINAPI MoveAsWindowsDoes(LPCWSTR From, LPCWSTR To, DWORD Flags) {
  const DWORD Attributes = GetFileAttributesW(To);
  if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return MoveFileExW(From, To, Flags);
}

// The system refuses a move onto a file a reader holds open and one onto a
// read-only file with the same "Access is denied.": the first is tried
// again once the reader lets go, the second fails at once.
TEST(FileWrite, ATargetHeldOpenIsTriedAgainAndAReadOnlyOneFailsAtOnce) {
  TempDir Dir;
  const std::string Target = Dir.File("apply.log");
  WriteFile(Target, "old");
  HeldByAReaderSystem Held(Target);
  ASSERT_TRUE(Held.Holding());
  EXPECT_EQ(WriteReplacing(Held, Target, false, WriteNew).What, FileWriteResult::Outcome::Written);
  EXPECT_EQ(Held.Moves, 2) << "refused first with " << Held.FirstError;
  EXPECT_EQ(ReadFile(Target), "new");

  testing_support::MakeReadOnly(Target);
  const win::ScopedWinCalls Guard;
  win::Calls.MoveFileExW = MoveAsWindowsDoes;
  HeldByAReaderSystem Nobody(Dir.File("no-such-file"));
  const FileWriteResult R = WriteReplacing(Nobody, Target, false, WriteNew);
  EXPECT_EQ(R.What, FileWriteResult::Outcome::Failed);
  EXPECT_EQ(R.Error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Nobody.Moves, 1);
  EXPECT_EQ(ReadFile(Target), "new");
  EXPECT_EQ(Names(Dir), std::set<std::string>{"apply.log"});
}
#endif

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
    // Root replacing a file keeps its owner only where that owner is root or
    // owns the folder: in a shared folder (here root's, as /tmp is) a user who
    // made the name first would own root's backup. Such a file is refused.
    const std::string Theirs = Dir.File("theirs.reg");
    WriteFile(Theirs, "old");
    ASSERT_EQ(chown(Theirs.c_str(), 65534, 65534), 0);
    const FileWriteResult Refused = WriteReplacing(*System, Theirs, false, WriteNew);
    EXPECT_EQ(Refused.What, FileWriteResult::Outcome::NotRegular);
    EXPECT_EQ(Refused.Found.What, FileLook::Kind::Refused);
    EXPECT_EQ(Refused.Found.Description,
              "it belongs to user 65534, who is not root and does not own its folder: written by root, it would stay "
              "theirs to change");
    EXPECT_EQ(ReadFile(Theirs), "old");
    // In their own folder it stays theirs.
    const std::string Folder = Dir.File("their-folder");
    ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(Folder.c_str(), 65534, 65534), 0);
    const std::string InTheirFolder = Folder + "/theirs.reg";
    WriteFile(InTheirFolder, "old");
    ASSERT_EQ(chown(InTheirFolder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(WriteReplacing(*System, InTheirFolder, false, WriteNew).What, FileWriteResult::Outcome::Written);
    struct stat St;
    ASSERT_EQ(stat(InTheirFolder.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, 65534u);
    EXPECT_EQ(St.st_gid, 65534u);
    EXPECT_EQ(ReadFile(InTheirFolder), "new");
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

// Every system call under the file operations failing in turn, through the
// table they reach the system by: each failure is reported with the system's
// own error and text, the target is left as it was, and no new file remains.
enum class Operation {
  Write,    // the write policy over this system's calls, replacing a file
  Open,     // the setup object's open: the working copy replaces a stale one
  CopyNew,  // a copy to a new name that must not exist yet
  Normal,   // SetNormalAttributes on a read-only file
  Delete,
};

struct Outcome {
  bool Done = false;
  int Error = 0;
  std::optional<std::string> Text;
};

// net.ini holds "new", the target ~working.ini "old" (read-only for Normal).
Outcome Run(Operation What, const TempDir& Dir) {
  NativeFileOps Files;
  const std::string Target = Dir.File("~working.ini");
  switch (What) {
    case Operation::Write: {
      const auto System = NewFileWriteSystem();
      const FileWriteResult R = WriteReplacing(*System, Target, false, WriteNew);
      return {R.What == FileWriteResult::Outcome::Written, R.Error, Files.ErrorText(R.Error)};
    }
    case Operation::Open:
      try {
        TSetupKVX Setup(Dir.File("net.ini"), nullptr, RealServices(Files));
        return {true, 0, std::nullopt};
      } catch (const Exception& E) {
        return {false, Files.LastError(), E.Message()};
      }
    case Operation::CopyNew:
      if (Files.Copy(Dir.File("net.ini"), Dir.File("fresh.ini"), true)) return {true, 0, std::nullopt};
      break;
    case Operation::Normal:
      if (Files.SetNormalAttributes(Target)) return {true, 0, std::nullopt};
      break;
    case Operation::Delete:
      if (Files.Delete(Target)) return {true, 0, std::nullopt};
      break;
  }
  return {false, Files.LastError(), Files.ErrorText(Files.LastError())};
}

// What a test can see of a file: its content and its mode or attributes.
std::string StateOf(const std::string& Path) {
  if (!Exists(Path)) return "(missing)";
#ifdef _WIN32
  const DWORD Marks = GetFileAttributesW(testing_support::FsPath(Path).c_str());
#else
  struct stat St;
  const unsigned long Marks = lstat(Path.c_str(), &St) == 0 ? St.st_mode : 0;
#endif
  return ReadFile(Path) + " / " + std::to_string(Marks);
}

// The error the fakes below fail with, set for each case.
int FailWith = 0;

struct FaultCase {
  const char* Name;
  void (*Break)();  // puts the failing fakes into the table
  int Error;
  Operation What;
  // The failure comes after the new file has replaced the target (forcing
  // the folder's new entry to disk): the target holds the new content, and
  // still nothing else is left behind.
  bool Replaced = false;
  // net.ini is read-only, and so is the working copy's new file, which must
  // not be left behind either.
  bool ReadOnlySource = false;
};

void RunFaultCases(const std::vector<FaultCase>& Cases) {
  for (const FaultCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    WriteFile(Dir.File("net.ini"), "new");
    if (C.ReadOnlySource) testing_support::MakeReadOnly(Dir.File("net.ini"));
    const std::string Target = Dir.File("~working.ini");
    WriteFile(Target, "old");
    if (C.What == Operation::Normal) testing_support::MakeReadOnly(Target);
    const std::string Before = StateOf(Target);
    Outcome Got;
    {
#ifdef _WIN32
      const win::ScopedWinCalls Guard;
#else
      const posix::ScopedPosixCalls Guard;
#endif
      FailWith = C.Error;
      C.Break();
      Got = Run(C.What, Dir);
    }
    EXPECT_FALSE(Got.Done);
    EXPECT_EQ(Got.Error, C.Error);
    EXPECT_EQ(Got.Text, SystemErrorText(C.Error));
    if (C.Replaced)
      EXPECT_TRUE(Exists(Target) && ReadFile(Target) == "new");
    else
      EXPECT_EQ(StateOf(Target), Before);
    EXPECT_EQ(Names(Dir), (std::set<std::string>{"net.ini", "~working.ini"}));
  }
}

#ifdef _WIN32

// Fakes of the Windows calls, each failing with FailWith as its last error.
// WINAPI functions, not lambdas: the 32-bit table holds __stdcall pointers.
BOOL Failed() {
  SetLastError(static_cast<DWORD>(FailWith));
  return FALSE;
}

HANDLE WINAPI FailCreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  Failed();
  return INVALID_HANDLE_VALUE;
}
BOOL WINAPI FailReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return Failed(); }
BOOL WINAPI FailWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) { return Failed(); }
BOOL WINAPI FailFlushFileBuffers(HANDLE) { return Failed(); }
// As a close that reports a failed write: the handle is gone all the same.
BOOL WINAPI FailCloseHandle(HANDLE H) {
  CloseHandle(H);
  return Failed();
}
BOOL WINAPI FailGetFileInformationByHandle(HANDLE, LPBY_HANDLE_FILE_INFORMATION) { return Failed(); }
DWORD WINAPI FailGetFileAttributesW(LPCWSTR) {
  Failed();
  return INVALID_FILE_ATTRIBUTES;
}
BOOL WINAPI FailSetFileAttributesW(LPCWSTR, DWORD) { return Failed(); }
BOOL WINAPI FailMoveFileExW(LPCWSTR, LPCWSTR, DWORD) { return Failed(); }
BOOL WINAPI FailDeleteFileW(LPCWSTR) { return Failed(); }

TEST(SystemFaults, EachFailingCallIsReportedAndLeavesTheTargetAsItWas) {
  using win::Calls;
  const win::WinCalls Before = Calls;
  // No move fails with an error that means "in use": that one is tried
  // again for two seconds (FileWrite.AMoveOntoATargetInUseIsTriedAgainForAWhile).
  RunFaultCases({
      {"CreateFileW, write", [] { Calls.CreateFileW = FailCreateFileW; }, ERROR_TOO_MANY_OPEN_FILES, Operation::Write},
      {"CreateFileW, open", [] { Calls.CreateFileW = FailCreateFileW; }, ERROR_TOO_MANY_OPEN_FILES, Operation::Open},
      {"ReadFile, open", [] { Calls.ReadFile = FailReadFile; }, ERROR_READ_FAULT, Operation::Open},
      {"WriteFile, write", [] { Calls.WriteFile = FailWriteFile; }, ERROR_DISK_FULL, Operation::Write},
      {"WriteFile, open", [] { Calls.WriteFile = FailWriteFile; }, ERROR_DISK_FULL, Operation::Open},
      {"FlushFileBuffers, write", [] { Calls.FlushFileBuffers = FailFlushFileBuffers; }, ERROR_WRITE_FAULT,
       Operation::Write},
      {"FlushFileBuffers, open", [] { Calls.FlushFileBuffers = FailFlushFileBuffers; }, ERROR_WRITE_FAULT,
       Operation::Open},
      {"CloseHandle, write", [] { Calls.CloseHandle = FailCloseHandle; }, ERROR_NETNAME_DELETED, Operation::Write},
      {"CloseHandle, open", [] { Calls.CloseHandle = FailCloseHandle; }, ERROR_NETNAME_DELETED, Operation::Open},
      {"GetFileInformationByHandle, open", [] { Calls.GetFileInformationByHandle = FailGetFileInformationByHandle; },
       ERROR_INVALID_FUNCTION, Operation::Open},
      {"GetFileAttributesW, open", [] { Calls.GetFileAttributesW = FailGetFileAttributesW; }, ERROR_NOT_READY,
       Operation::Open},
      {"MoveFileExW, write", [] { Calls.MoveFileExW = FailMoveFileExW; }, ERROR_NOT_SAME_DEVICE, Operation::Write},
      {"MoveFileExW, open", [] { Calls.MoveFileExW = FailMoveFileExW; }, ERROR_NOT_SAME_DEVICE, Operation::Open},
      {"MoveFileExW, open of a read-only file", [] { Calls.MoveFileExW = FailMoveFileExW; }, ERROR_NOT_SAME_DEVICE,
       Operation::Open, false, true},
      {"MoveFileExW, copy to a new name", [] { Calls.MoveFileExW = FailMoveFileExW; }, ERROR_DISK_FULL,
       Operation::CopyNew},
      {"SetFileAttributesW, normal attributes", [] { Calls.SetFileAttributesW = FailSetFileAttributesW; },
       ERROR_WRITE_PROTECT, Operation::Normal},
      {"DeleteFileW, delete", [] { Calls.DeleteFileW = FailDeleteFileW; }, ERROR_SHARING_VIOLATION, Operation::Delete},
  });
  EXPECT_TRUE(Calls == Before) << "a fake was left in the table";
}

#else

// Fakes of the POSIX calls, each failing with FailWith in errno.
int Failed() {
  errno = FailWith;
  return -1;
}

bool IsFolder(int Fd) {
  struct stat St;
  return fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode);
}

int FailOpen(const char*, int, mode_t) { return Failed(); }
ssize_t FailRead(int, void*, size_t) { return Failed(); }
ssize_t FailWrite(int, const void*, size_t) { return Failed(); }
int FailFsyncOfAFile(int Fd) { return IsFolder(Fd) ? fsync(Fd) : Failed(); }
int FailFsyncOfAFolder(int Fd) { return IsFolder(Fd) ? Failed() : fsync(Fd); }
int FailFchmod(int, mode_t) { return Failed(); }
int FailFchmodat(int, const char*, mode_t, int) { return Failed(); }
int FailFchown(int, uid_t, gid_t) { return Failed(); }
// As a close that reports a failed write: the descriptor is gone all the same.
int FailClose(int Fd) {
  close(Fd);
  return Failed();
}
int FailRename(const char*, const char*) { return Failed(); }
int FailRenameat2(int, const char*, int, const char*, unsigned) { return Failed(); }
// A file system that has no flag to refuse replacing a name.
int NoRenameat2(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}
int FailLink(const char*, const char*) { return Failed(); }
int FailUnlink(const char*) { return Failed(); }
int FailFstat(int, struct stat*) { return Failed(); }
int FailLstat(const char*, struct stat*) { return Failed(); }
// The file's owner may not read it: the bits are changed by name.
int OpenRefused(const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}

TEST(SystemFaults, EachFailingCallIsReportedAndLeavesTheTargetAsItWas) {
  using posix::Calls;
  const posix::PosixCalls Before = Calls;
  std::vector<FaultCase> Cases = {
      {"open, write", [] { Calls.Open = FailOpen; }, EMFILE, Operation::Write},
      {"open, open", [] { Calls.Open = FailOpen; }, EMFILE, Operation::Open},
      {"lstat, write", [] { Calls.Lstat = FailLstat; }, EACCES, Operation::Write},
      {"lstat, open", [] { Calls.Lstat = FailLstat; }, EACCES, Operation::Open},
      {"fstat, open", [] { Calls.Fstat = FailFstat; }, EIO, Operation::Open},
      {"read, open", [] { Calls.Read = FailRead; }, EIO, Operation::Open},
      {"write, write", [] { Calls.Write = FailWrite; }, ENOSPC, Operation::Write},
      {"write, open", [] { Calls.Write = FailWrite; }, EDQUOT, Operation::Open},
      {"fsync of the file, write", [] { Calls.Fsync = FailFsyncOfAFile; }, EIO, Operation::Write},
      {"fsync of the file, open", [] { Calls.Fsync = FailFsyncOfAFile; }, ENOSPC, Operation::Open},
      {"fsync of the file, copy to a new name", [] { Calls.Fsync = FailFsyncOfAFile; }, EIO, Operation::CopyNew},
      {"fsync of the folder, write", [] { Calls.Fsync = FailFsyncOfAFolder; }, EIO, Operation::Write, true},
      {"fsync of the folder, open", [] { Calls.Fsync = FailFsyncOfAFolder; }, EIO, Operation::Open, true},
      {"fchmod, write", [] { Calls.Fchmod = FailFchmod; }, EPERM, Operation::Write},
      {"fchmod, open", [] { Calls.Fchmod = FailFchmod; }, EPERM, Operation::Open},
      {"fchmod, normal attributes", [] { Calls.Fchmod = FailFchmod; }, EROFS, Operation::Normal},
      {"fchmodat, normal attributes",
       [] {
         Calls.Open = OpenRefused;
         Calls.Fchmodat = FailFchmodat;
       },
       EROFS, Operation::Normal},
      {"close, write", [] { Calls.Close = FailClose; }, EIO, Operation::Write},
      {"close, open", [] { Calls.Close = FailClose; }, EDQUOT, Operation::Open},
      {"rename, write", [] { Calls.Rename = FailRename; }, EXDEV, Operation::Write},
      {"rename, open", [] { Calls.Rename = FailRename; }, EBUSY, Operation::Open},
      {"renameat2, copy to a new name", [] { Calls.Renameat2 = FailRenameat2; }, EIO, Operation::CopyNew},
      {"link in place of renameat2, copy to a new name",
       [] {
         Calls.Renameat2 = NoRenameat2;
         Calls.Link = FailLink;
       },
       EMLINK, Operation::CopyNew},
      {"unlink, delete", [] { Calls.Unlink = FailUnlink; }, EBUSY, Operation::Delete},
  };
  // Only root gives a replaced file its old owner back.
  if (geteuid() == 0) Cases.push_back({"fchown, write", [] { Calls.Fchown = FailFchown; }, EPERM, Operation::Write});
  RunFaultCases(Cases);
  EXPECT_TRUE(Calls == Before) << "a fake was left in the table";
}

// Without renameat2's flag a hard link claims the new name; the new file's
// own name is then removed.
TEST(SystemFaults, ACopyToANewNameWorksWithoutRenameat2) {
  TempDir Dir;
  WriteFile(Dir.File("net.ini"), "new");
  const posix::ScopedPosixCalls Guard;
  posix::Calls.Renameat2 = NoRenameat2;
  PosixFileOps Files;
  ASSERT_TRUE(Files.Copy(Dir.File("net.ini"), Dir.File("fresh.ini"), true));
  EXPECT_EQ(ReadFile(Dir.File("fresh.ini")), "new");
  EXPECT_EQ(Names(Dir), (std::set<std::string>{"net.ini", "fresh.ini"}));
}

#endif

}  // namespace
