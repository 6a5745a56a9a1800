// What an administrator might choose, or a share might hold, as the network
// configuration file, in the window's path (the setup object over this
// platform's services) and in the command-line tool: refused or handled
// promptly, with a clear message, never hanging and never touching what was
// not asked for. Every case runs in a child under a watchdog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "platform/platform.h"
#include "reliability_support.h"
#include "setup/setup_kvx.h"
#include "tests/support/test_support.h"

using reliability::ListTree;
using reliability::Outcome;
using reliability::RunCli;
using reliability::Watched;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempRegistry;
using testing_support::WriteFile;
using namespace std::chrono_literals;

namespace {

const std::string GoodIni =
    "[Quorvel]\nDLLPATH=/opt/kvx\nCONFIGFILE01=/opt/kvx/kvx.cfg\n[ZQW32]\nZQAPIPATH=/opt/zq\n"
    "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";

// Long enough for a slow machine under the sanitizers, short enough that a
// blocked read shows up as a failure well before the test's own time limit.
constexpr auto Watchdog = 20s;

// The window's road: Create (with its working copy), FillTree, a lookup of
// every entry, then the update. Returns what it got as one text.
std::string OpenBrowseApply(const std::string& File) {
  reliability::KeptNotices Notices;
  const SetupServices Services = PlatformServices(Notices, DefaultRegistryView);
  ListTree View;
  TSetupKVX Setup(File, &View, Services);
  Setup.FillTree();
  std::string Text;
  for (const ListTree::Item& I : View.Items)
    if (I.Parent) Text += I.Text + "=" + Setup.GetValue(View.Items[I.Parent - 1].Text, I.Text) + "\n";
  Setup.UpdateRegistry(true);
  return Text + "applied";
}

void MakeFifo(const std::string& Path) { ASSERT_EQ(mkfifo(Path.c_str(), 0644), 0); }

// A listening socket file; kept open by the returned descriptor.
int MakeSocket(const std::string& Path) {
  const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  Path.copy(Address.sun_path, sizeof Address.sun_path - 1);
  if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || listen(Fd, 1) != 0)
    ADD_FAILURE() << "cannot make a socket at " << Path;
  return Fd;
}

// --- A pipe, a device or a socket chosen as the file -------------------------

struct SpecialFile {
  const char* Name;
  std::function<std::string(const TempDir&)> Make;  // returns the path to choose
};

// ctest shows the case by its name.
void PrintTo(const SpecialFile& Case, std::ostream* Out) { *Out << Case.Name; }

class SpecialFileTest : public testing::TestWithParam<SpecialFile> {};

int SocketFd = -1;  // the socket case's listening socket, closed when the case ends

TEST_P(SpecialFileTest, RefusedAtOnceInTheWindowAndTheTool) {
  TempDir Dir;
  TempRegistry Registry;
  const std::string Path = GetParam().Make(Dir);
  // A writer that never writes: a read of the pipe would wait for ever.
  const int Writer = open(Path.c_str(), O_RDWR | O_NONBLOCK);

  const Outcome Window = Watched([&] { return OpenBrowseApply(Path); }, Watchdog);
  ASSERT_TRUE(Window.Finished) << "the window's Open blocked on " << Path;
  EXPECT_EQ(Window.Text, "failure: Not a regular file: a pipe, device or socket is never read as a file to copy");
  EXPECT_LT(Window.Seconds, 5.0);
  EXPECT_FALSE(Exists(Dir.File("~working.ini")));

  // The reader alone, as the tool's lookups use it: an empty file, at once.
  const Outcome Reader = Watched(
      [&] {
        TStringList Sections;
        NewIniFile(Path)->ListSections(Sections);
        return std::to_string(Sections.size()) + " sections, value " +
               NewIniFile(Path)->ReadValue("Quorvel", "DLLPATH", "none");
      },
      Watchdog);
  ASSERT_TRUE(Reader.Finished) << "the reader blocked on " << Path;
  EXPECT_EQ(Reader.Text, "0 sections, value none");

  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"tree", Path}, {"check", Path}, {"diff", Path}, {"apply", Path}, {"reg", "import", Path}}) {
    const Outcome Cli = RunCli(OMBRINE_CLI, Args, Watchdog);
    ASSERT_TRUE(Cli.Finished) << "ombrine-cli " << Args[0] << " blocked on " << Path;
    EXPECT_EQ(Cli.ExitCode, 1) << Args[0];
    EXPECT_NE(Cli.Err.find("not a regular file"), std::string::npos) << Args[0] << ": " << Cli.Err;
    EXPECT_EQ(Cli.Text.find("successful"), std::string::npos) << Args[0];
  }
  if (Writer >= 0) close(Writer);
  if (SocketFd >= 0) close(SocketFd);
  SocketFd = -1;
}

INSTANTIATE_TEST_SUITE_P(Hostile, SpecialFileTest,
                         testing::Values(SpecialFile{"Fifo",
                                                     [](const TempDir& D) {
                                                       MakeFifo(D.File("net.ini"));
                                                       return D.File("net.ini");
                                                     }},
                                         SpecialFile{"DevZero",
                                                     [](const TempDir&) { return std::string("/dev/zero"); }},
                                         SpecialFile{"Socket",
                                                     [](const TempDir& D) {
                                                       SocketFd = MakeSocket(D.File("net.ini"));
                                                       return D.File("net.ini");
                                                     }}),
                         [](const testing::TestParamInfo<SpecialFile>& I) { return std::string(I.param.Name); });

// --- Files that cannot be opened: the system's own text ----------------------

struct Unopenable {
  const char* Name;
  std::function<std::string(const TempDir&)> Make;
  const char* SystemText;  // strerror's text for the expected error
  bool Unprivileged;       // run as an ordinary user (root reads any file)
};

// ctest shows the case by its name.
void PrintTo(const Unopenable& Case, std::ostream* Out) { *Out << Case.Name; }

class UnopenableTest : public testing::TestWithParam<Unopenable> {};

TEST_P(UnopenableTest, FailsWithTheSystemsText) {
  const Unopenable& Case = GetParam();
  // Root passes every permission check (as a backup operator does on Windows),
  // so as root the case runs as an ordinary user; as one, it runs as itself.
  const std::optional<reliability::User> As = Case.Unprivileged ? reliability::UnprivilegedUser() : std::nullopt;
  TempDir Dir;
  TempRegistry Registry;
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0777), 0);  // the ordinary user may make the working copy
  const std::string Path = Case.Make(Dir);

  const Outcome Window = Watched([&] { return OpenBrowseApply(Path); }, Watchdog, As);
  ASSERT_TRUE(Window.Finished);
  EXPECT_EQ(Window.Text, std::string("failure: ") + Case.SystemText);
  EXPECT_FALSE(Exists(Dir.File("~working.ini")));

  for (const char* Command : {"tree", "check", "apply"}) {
    const Outcome Cli = RunCli(OMBRINE_CLI, {Command, Path}, Watchdog, As);
    ASSERT_TRUE(Cli.Finished);
    EXPECT_EQ(Cli.ExitCode, 1) << Command;
    EXPECT_NE(Cli.Err.find(Case.SystemText), std::string::npos) << Command << ": " << Cli.Err;
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, UnopenableTest,
                         testing::Values(Unopenable{"Directory",
                                                    [](const TempDir& D) {
                                                      mkdir(D.File("net.ini").c_str(), 0755);
                                                      return D.File("net.ini");
                                                    },
                                                    "Is a directory", false},
                                         // The dialog showed it, then it was gone before the copy.
                                         Unopenable{"VanishedBeforeTheCopy",
                                                    [](const TempDir& D) { return D.File("gone.ini"); },
                                                    "No such file or directory", false},
                                         Unopenable{"WithoutReadPermission",
                                                    [](const TempDir& D) {
                                                      WriteFile(D.File("net.ini"), GoodIni);
                                                      chmod(D.File("net.ini").c_str(), 0200);
                                                      return D.File("net.ini");
                                                    },
                                                    "Permission denied", true}),
                         [](const testing::TestParamInfo<Unopenable>& I) { return std::string(I.param.Name); });

// --- Huge files and endless lines: bounded memory, no hang -------------------

struct BigFile {
  const char* Name;
  std::function<void(const std::string&)> Make;
  bool OverTheCap;
};

// ctest shows the case by its name.
void PrintTo(const BigFile& Case, std::ostream* Out) { *Out << Case.Name; }

class BigFileTest : public testing::TestWithParam<BigFile> {};

TEST_P(BigFileTest, BoundedMemoryAndNoHang) {
  TempDir Dir;
  TempRegistry Registry;
  const std::string Path = Dir.File("net.ini");
  GetParam().Make(Path);

  const Outcome Window = Watched([&] { return OpenBrowseApply(Path); }, 120s);
  ASSERT_TRUE(Window.Finished);
  if (GetParam().OverTheCap) {
    EXPECT_EQ(Window.Text.rfind("failure: Cannot read the INI file \"" + Path + "\": it is larger than 64 MiB", 0), 0u)
        << Window.Text;
  } else {
    EXPECT_EQ(Window.Text.rfind("failure: Could not find KVX entries in open INI file.", 0), 0u) << Window.Text;
  }
  // The file itself is never held whole when it is over the cap; below it,
  // the parse keeps about one copy of it.
  EXPECT_LT(Window.MaxRssKb, 400 * 1024) << "peak memory " << Window.MaxRssKb << " KiB";

  for (const std::vector<std::string>& Args :
       std::vector<std::vector<std::string>>{{"tree", Path}, {"apply", Path}, {"reg", "import", Path}}) {
    const Outcome Cli = RunCli(OMBRINE_CLI, Args, 120s);
    ASSERT_TRUE(Cli.Finished) << Args[0];
    EXPECT_EQ(Cli.ExitCode, GetParam().OverTheCap || Args[0] != "tree" ? 1 : 0) << Args[0] << ": " << Cli.Err;
    if (GetParam().OverTheCap) {
      EXPECT_NE(Cli.Err.find("larger than 64 MiB"), std::string::npos) << Cli.Err;
    }
    EXPECT_LT(Cli.MaxRssKb, 400 * 1024) << Args[0] << ": peak memory " << Cli.MaxRssKb << " KiB";
  }
}

void Sparse(const std::string& Path, off_t Size) {
  WriteFile(Path, GoodIni);
  ASSERT_EQ(truncate(Path.c_str(), Size), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, BigFileTest,
    testing::Values(
        // Hundreds of megabytes (mostly a hole, so making it costs nothing).
        BigFile{"HundredsOfMegabytes", [](const std::string& P) { Sparse(P, off_t{300} << 20); }, true},
        // One line without a line end, just under the cap.
        BigFile{"OneLongLineUnderTheCap",
                [](const std::string& P) { WriteFile(P, "[Quorvel]DLLPATH=" + std::string((60u << 20), 'x')); },
                false}),
    [](const testing::TestParamInfo<BigFile>& I) { return std::string(I.param.Name); });

// --- A file changed while the window shows it --------------------------------

TEST(ChangedWhileShown, TreeAndLookupsKeepTheCopyTakenAtOpen) {
  TempDir Dir;
  TempRegistry Registry;
  const std::string Path = Dir.File("net.ini");
  WriteFile(Path, GoodIni);
  const Outcome O = Watched(
      [&] {
        reliability::KeptNotices Notices;
        ListTree View;
        TSetupKVX Setup(Path, &View, PlatformServices(Notices, DefaultRegistryView));
        Setup.FillTree();
        const auto Before = View.Paths();
        std::string Text;
        for (const char* Change : {"rewritten", "deleted"}) {
          if (std::string(Change) == "rewritten")
            WriteFile(Path, "[Quorvel]\nDLLPATH=/elsewhere\n[Other]\nX=1\n");
          else
            unlink(Path.c_str());
          Text += std::string(Change) + ": " + Setup.GetValue("Quorvel", "DLLPATH") + " " +
                  Setup.GetValue("ZQW32", "ZQAPIPATH") + (View.Paths() == Before ? " tree kept" : " tree changed") +
                  "\n";
        }
        return Text;
      },
      Watchdog);
  ASSERT_TRUE(O.Finished);
  EXPECT_EQ(O.Text,
            "rewritten: /opt/kvx /opt/zq tree kept\n"
            "deleted: /opt/kvx /opt/zq tree kept\n");
}

// --- What already has the name of a file being written ----------------------
//
// Every file the window or the tool writes (the working copy, the backup of
// apply, the file of reg export in both formats) makes a new file or replaces
// a regular one. Anything else at that name is refused with a message naming
// it, and nothing is written: the name and whatever it points to stay as they
// were, no other file appears, and apply leaves the registry alone.

struct WriteTarget {
  const char* Name;
  // Puts the thing at Path; returns a file that must not change through it
  // (a link's target, a hard link's other name), or "".
  std::function<std::string(const TempDir&, const std::string& Path)> Make;
  const char* Kind;  // as the tool's refusal names it; nullptr: replaced
};

// ctest shows the case by its name.
void PrintTo(const WriteTarget& Case, std::ostream* Out) { *Out << Case.Name; }

struct Written {
  bool Finished = false;
  bool Succeeded = false;
  std::string Message;  // the failure's message, or the tool's standard error
  std::string Content;  // what was at the name once written
};

struct Writer {
  const char* Name;
  const char* FileName;          // the working copy's name is fixed; the tool's is the user's choice
  const char* Begins;            // what the written file starts with
  const char* RefusalOtherwise;  // the window's message for anything but a folder
  std::function<Written(const std::string& Target, const std::string& Ini)> Run;
};

bool IsRegularFile(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

Written FromCli(const Outcome& O, const std::string& Target) {
  return {O.Finished, O.ExitCode == 0, O.Err, IsRegularFile(Target) ? ReadFile(Target) : ""};
}

const Writer Writers[] = {
    {"working copy", "~working.ini", "[Quorvel]",
     "Not a regular file: a link, pipe, device or socket has the working copy's name, and is never replaced",
     [](const std::string& Target, const std::string& Ini) {
       const Outcome O = Watched(
           [&] {
             reliability::KeptNotices Notices;
             ListTree View;
             TSetupKVX Setup(Ini, &View, PlatformServices(Notices, DefaultRegistryView));
             struct stat St;
             const bool Own = lstat(Target.c_str(), &St) == 0 && S_ISREG(St.st_mode) && St.st_nlink == 1;
             return Own ? ReadFile(Target) : std::string("not our own copy");
           },
           Watchdog);
       const bool Failed = O.Text.rfind("failure: ", 0) == 0;
       return Written{O.Finished, !Failed, Failed ? O.Text.substr(9) : "", Failed ? "" : O.Text};
     }},
    {"apply --backup", "undo.reg", "REGEDIT4\r\n", nullptr,
     [](const std::string& Target, const std::string& Ini) {
       return FromCli(RunCli(OMBRINE_CLI, {"apply", Ini, "--backup", Target}, Watchdog), Target);
     }},
    {"reg export", "export.reg", "REGEDIT4\r\n", nullptr,
     [](const std::string& Target, const std::string&) {
       return FromCli(RunCli(OMBRINE_CLI, {"reg", "export", "HKLM\\SOFTWARE", Target}, Watchdog), Target);
     }},
    {"reg export --unicode", "export.reg", "\xFF\xFEW\0i\0", nullptr,
     [](const std::string& Target, const std::string&) {
       return FromCli(RunCli(OMBRINE_CLI, {"reg", "export", "HKLM\\SOFTWARE", Target, "--unicode"}, Watchdog), Target);
     }},
};

// What a name is, to see that a refusal left it alone.
std::string Describe(const std::string& Path) {
  struct stat St;
  if (lstat(Path.c_str(), &St) != 0) return "nothing";
  std::string Text = "mode " + std::to_string(St.st_mode) + " inode " + std::to_string(St.st_ino);
  if (S_ISLNK(St.st_mode)) {
    char Buf[4096];
    const ssize_t N = readlink(Path.c_str(), Buf, sizeof Buf);
    Text += " to " + std::string(Buf, N > 0 ? static_cast<size_t>(N) : 0);
  } else if (S_ISREG(St.st_mode)) {
    Text += ": " + ReadFile(Path);
  }
  return Text;
}

std::vector<std::string> Listing(const TempDir& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Names.push_back(E.path().filename());
  std::sort(Names.begin(), Names.end());
  return Names;
}

class WriteTargetTest : public testing::TestWithParam<WriteTarget> {};

TEST_P(WriteTargetTest, OnlyARegularFileIsReplaced) {
  const WriteTarget& Case = GetParam();
  if (std::string(Case.Name) == "CharacterDevice" && geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  for (const Writer& W : Writers) {
    SCOPED_TRACE(W.Name);
    TempDir Dir;
    TempRegistry Registry;
    // The working copy goes beside the file; the tool's files go anywhere.
    TempDir InputDir;
    const std::string Ini = (std::string(W.FileName) == "~working.ini" ? Dir : InputDir).File("net.ini");
    WriteFile(Ini, GoodIni);
    const std::string Target = Dir.File(W.FileName);
    const std::string Victim = Case.Make(Dir, Target);
    const std::string TargetBefore = Describe(Target), VictimBefore = Victim.empty() ? "" : Describe(Victim);
    const std::vector<std::string> NamesBefore = Listing(Dir);

    const Written Out = W.Run(Target, Ini);
    ASSERT_TRUE(Out.Finished) << "blocked on " << Case.Name;
    if (!Victim.empty()) {
      EXPECT_EQ(Describe(Victim), VictimBefore) << "written through the " << Case.Name;
    }

    if (!Case.Kind) {
      EXPECT_TRUE(Out.Succeeded) << Out.Message;
      EXPECT_EQ(Out.Content.rfind(W.Begins, 0), 0u) << Out.Content;
      continue;
    }
    EXPECT_FALSE(Out.Succeeded);
    if (W.RefusalOtherwise) {
      EXPECT_EQ(Out.Message, std::string(Case.Name) == "Folder" ? "Is a directory" : W.RefusalOtherwise);
    } else {
      EXPECT_EQ(Out.Message, "ombrine-cli: will not write " + Target + ": it is " + Case.Kind +
                                 ", not a regular file; nothing was written\n");
    }
    EXPECT_EQ(Describe(Target), TargetBefore);
    EXPECT_EQ(Listing(Dir), NamesBefore);
    EXPECT_FALSE(Exists(Registry.StorePath())) << "the update ran";
  }
  if (SocketFd >= 0) close(SocketFd);
  SocketFd = -1;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, WriteTargetTest,
    testing::Values(WriteTarget{"Missing", [](const TempDir&, const std::string&) { return std::string(); }, nullptr},
                    WriteTarget{"RegularFile",
                                [](const TempDir&, const std::string& P) {
                                  WriteFile(P, "old content\n");
                                  return std::string();
                                },
                                nullptr},
                    // The name is replaced; the file's other name keeps the old content.
                    WriteTarget{"HardLink",
                                [](const TempDir& D, const std::string& P) {
                                  WriteFile(D.File("victim"), "precious\n");
                                  EXPECT_EQ(link(D.File("victim").c_str(), P.c_str()), 0);
                                  return D.File("victim");
                                },
                                nullptr},
                    // A device of its own, as /dev/null is: a failing run must never replace the real one.
                    WriteTarget{"CharacterDevice",
                                [](const TempDir&, const std::string& P) {
                                  EXPECT_EQ(mknod(P.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << P;
                                  return std::string();
                                },
                                "a character device"},
                    WriteTarget{"Fifo",
                                [](const TempDir&, const std::string& P) {
                                  MakeFifo(P);
                                  return std::string();
                                },
                                "a FIFO (named pipe)"},
                    WriteTarget{"Socket",
                                [](const TempDir&, const std::string& P) {
                                  SocketFd = MakeSocket(P);
                                  return std::string();
                                },
                                "a socket"},
                    WriteTarget{"Folder",
                                [](const TempDir&, const std::string& P) {
                                  EXPECT_EQ(mkdir(P.c_str(), 0755), 0);
                                  return std::string();
                                },
                                "a folder"},
                    WriteTarget{"SymbolicLink",
                                [](const TempDir& D, const std::string& P) {
                                  WriteFile(D.File("victim"), "precious\n");
                                  EXPECT_EQ(symlink(D.File("victim").c_str(), P.c_str()), 0);
                                  return D.File("victim");
                                },
                                "a symbolic link"},
                    // Nothing may be made where the link points.
                    WriteTarget{"DanglingSymbolicLink",
                                [](const TempDir& D, const std::string& P) {
                                  EXPECT_EQ(symlink(D.File("made-through-the-link").c_str(), P.c_str()), 0);
                                  return D.File("made-through-the-link");
                                },
                                "a symbolic link"}),
    [](const testing::TestParamInfo<WriteTarget>& I) { return std::string(I.param.Name); });

}  // namespace
