// What an administrator might choose, or a share might hold, as the network
// configuration file, in the window's path (the setup object over this
// platform's services) and in the command-line tool: refused or handled
// promptly, with a clear message, never hanging and never touching what was
// not asked for. Every case runs in a child under a watchdog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ini_posix.h"
#include "platform.h"
#include "reliability_support.h"
#include "setup_kvx.h"
#include "test_support.h"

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
  const SetupServices Services = PlatformServices(Notices);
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
        TSetupKVX Setup(Path, &View, PlatformServices(Notices));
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

// --- "~working.ini" planted beside the file ----------------------------------

struct Planted {
  const char* Name;
  // Plants the name at Working; returns the path of a victim that must not change.
  std::function<std::string(const TempDir&, const std::string& Working)> Plant;
};

// ctest shows the case by its name.
void PrintTo(const Planted& Case, std::ostream* Out) { *Out << Case.Name; }

class PlantedWorkingCopyTest : public testing::TestWithParam<Planted> {};

TEST_P(PlantedWorkingCopyTest, NeverFollowedTruncatedOrBlockedOn) {
  TempDir Dir;
  TempRegistry Registry;
  const std::string Path = Dir.File("net.ini");
  const std::string Working = Dir.File("~working.ini");
  WriteFile(Path, GoodIni);
  const std::string Victim = GetParam().Plant(Dir, Working);
  const std::string VictimBefore = Victim.empty() ? "" : ReadFile(Victim);

  const Outcome O = Watched(
      [&] {
        reliability::KeptNotices Notices;
        std::string Text;
        {
          ListTree View;
          TSetupKVX Setup(Path, &View, PlatformServices(Notices));
          Setup.FillTree();
          struct stat St;
          Text = Setup.GetValue("Quorvel", "DLLPATH");
          Text +=
              lstat(Working.c_str(), &St) == 0 && S_ISREG(St.st_mode) && St.st_nlink == 1 ? " own copy" : " not ours";
        }
        return Text + (Exists(Working) ? " left behind" : " removed");
      },
      Watchdog);
  ASSERT_TRUE(O.Finished) << "blocked on the planted " << GetParam().Name;
  EXPECT_EQ(O.Text, "/opt/kvx own copy removed");
  if (!Victim.empty()) {
    EXPECT_EQ(ReadFile(Victim), VictimBefore) << "written through the planted " << GetParam().Name;
    EXPECT_TRUE(Exists(Victim));
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, PlantedWorkingCopyTest,
                         testing::Values(Planted{"SymbolicLink",
                                                 [](const TempDir& D, const std::string& W) {
                                                   WriteFile(D.File("victim"), "precious\n");
                                                   EXPECT_EQ(symlink(D.File("victim").c_str(), W.c_str()), 0);
                                                   return D.File("victim");
                                                 }},
                                         Planted{"DanglingSymbolicLink",
                                                 [](const TempDir& D, const std::string& W) {
                                                   EXPECT_EQ(
                                                       symlink(D.File("made-through-the-link").c_str(), W.c_str()), 0);
                                                   return std::string();
                                                 }},
                                         Planted{"HardLink",
                                                 [](const TempDir& D, const std::string& W) {
                                                   WriteFile(D.File("victim"), "precious\n");
                                                   EXPECT_EQ(link(D.File("victim").c_str(), W.c_str()), 0);
                                                   return D.File("victim");
                                                 }},
                                         Planted{"Fifo",
                                                 [](const TempDir&, const std::string& W) {
                                                   EXPECT_EQ(mkfifo(W.c_str(), 0644), 0);
                                                   return std::string();
                                                 }}),
                         [](const testing::TestParamInfo<Planted>& I) { return std::string(I.param.Name); });

TEST(PlantedWorkingCopy, DanglingLinkTargetIsNeverCreated) {
  TempDir Dir;
  TempRegistry Registry;
  WriteFile(Dir.File("net.ini"), GoodIni);
  ASSERT_EQ(symlink(Dir.File("made-through-the-link").c_str(), Dir.File("~working.ini").c_str()), 0);
  const Outcome O = Watched([&] { return OpenBrowseApply(Dir.File("net.ini")); }, Watchdog);
  ASSERT_TRUE(O.Finished);
  EXPECT_FALSE(Exists(Dir.File("made-through-the-link")));
}

}  // namespace
