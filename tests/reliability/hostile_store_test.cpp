// A registry store that is read-only, damaged, locked by another writer for
// longer than the busy timeout, or on a full disk: the update fails clearly,
// nothing unwritten passes for written, and the store stays usable.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registry/registry_store.h"
#include "reliability_support.h"
#include "setup/setup_kvx.h"
#include "tests/support/test_support.h"

using reliability::Outcome;
using reliability::RunCli;
using reliability::Watched;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using namespace std::chrono_literals;

namespace {

// Upper bound for one watched child, not an expected duration. It has to stay well above the five
// seconds for which an update waits on a lock, or the busy cases would be cut off before they
// could report anything.
constexpr auto Watchdog = 60s;

// Builds a network file from the fixed sections plus the given number of bulk sections with 20
// values each. A value is the tag, 200 filler letters and the section number, so Ini(3, "old")
// gives K0 a V0 that begins with "old". The tests read back only those first three letters to tell
// which update wrote a key. The filler gives the store its size: 400 sections come to more than
// 1.6 MB of values.
std::string Ini(int Sections, const std::string& Tag) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx\nCONFIGFILE01=/opt/kvx/kvx.cfg\n[ZQW32]\nZQAPIPATH=/opt/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int S = 0; S < Sections; ++S) {
    Out << "[Bulk\\K" << S << "]\n";
    for (int E = 0; E < 20; ++E) Out << "V" << E << "=" << Tag << std::string(200, 'd') << S << "\n";
  }
  return Out.str();
}

// The update of the window, in a child under the watchdog, against the store
// at StorePath; returns "applied" or "failure: <message>".
Outcome Apply(
    const std::string& File, const std::string& StorePath, std::function<void()> InChild = [] {}) {
  return Watched(
      [&] {
        // Set in the child, so the test process keeps its own environment and the next case starts
        // without a store path.
        setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
        // Runs before the setup object exists, so a limit set here covers every write of the
        // update, and it ends with the child instead of hampering the test process.
        InChild();
        reliability::KeptNotices Notices;
        TSetupKVX Setup(File, nullptr, PlatformServices(Notices, DefaultRegistryView));
        Setup.UpdateRegistry(true);
        return std::string("applied");
      },
      Watchdog);
}

// Gives SQLite's own verdict on the file. "ok" can only come from the first result row of the
// check; a file that does not open, or a check that yields no row, leaves some other text, so
// comparing with "ok" covers those failures too. Opening read-only keeps the check from making a
// missing file.
std::string IntegrityCheck(const std::string& Path) {
  sqlite3* Db = nullptr;
  std::string Verdict = "cannot open";
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Q = nullptr;
    Verdict = sqlite3_errmsg(Db);
    if (sqlite3_prepare_v2(Db, "PRAGMA integrity_check", -1, &Q, nullptr) == SQLITE_OK && sqlite3_step(Q) == SQLITE_ROW)
      Verdict = reinterpret_cast<const char*>(sqlite3_column_text(Q, 0));
    sqlite3_finalize(Q);
  }
  // SQLite usually hands back a handle even when opening fails, so the close stands outside the
  // branch; closing a null handle does nothing.
  sqlite3_close_v2(Db);
  return Verdict;
}

// The value data of key Bulk\K<Section> "V0", or "" when missing.
std::string Stored(const std::string& StorePath, int Section) {
  const auto Store = registry::Store::Open(StorePath, registry::Store::Access::Read);
  // A section of the network file becomes a key of the same name below SOFTWARE\Halvorn: [Bulk\K0]
  // is looked up as SOFTWARE\Halvorn\Bulk\K0.
  const auto Key = Store->FindKey("SOFTWARE\\Halvorn\\Bulk\\K" + std::to_string(Section));
  if (!Key) return "";
  const auto V = Store->GetValue(*Key, "V0");
  return V ? V->Data : "";
}

// Checks the file's structure first and then runs a whole update against it, since a store can be
// intact and still refuse writers, for instance because of a lock left behind. The update really
// changes the store, so checks for old content must come before this call.
void ExpectUsableAfterwards(const std::string& File, const std::string& StorePath) {
  EXPECT_EQ(IntegrityCheck(StorePath), "ok");
  const Outcome Again = Apply(File, StorePath);
  ASSERT_TRUE(Again.Finished);
  EXPECT_EQ(Again.Text, "applied");
}

// The tool reports the same failure and never prints the success text.
void ExpectCliFails(const std::string& File, const std::string& StorePath, const std::string& Message) {
  // Set in the test process because the tool takes the store's path from the environment it
  // inherits. It is unset again before the first ASSERT, which returns at once on failure and
  // would otherwise leave the variable to later tests.
  setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
  const Outcome Cli = RunCli(OMBRINE_CLI, {"apply", File}, Watchdog);
  unsetenv("OMBRINE_REGISTRY");
  ASSERT_TRUE(Cli.Finished);
  EXPECT_EQ(Cli.ExitCode, 1);
  EXPECT_NE(Cli.Err.find(Message), std::string::npos) << Cli.Err;
  EXPECT_EQ(Cli.Text.find("successful"), std::string::npos) << Cli.Text;
}

// Gives each test its own folder, with a store already filled from values tagged "old" and a
// network file whose values are tagged "new". A stored value that begins with "old" therefore
// shows that an update did not reach that key, and "new" that it did.
class HostileStore : public testing::Test {
 protected:
  void SetUp() override {
    StorePath = Dir.File("store/registry.db");
    File = Dir.File("net.ini");
    WriteFile(File, Ini(3, "new"));
    // A store with content already in it.
    WriteFile(Dir.File("old.ini"), Ini(3, "old"));
    // An ASSERT that fails in SetUp keeps the test body from running, so no case goes on without
    // the old content it compares against.
    const Outcome First = Apply(Dir.File("old.ini"), StorePath);
    ASSERT_EQ(First.Text, "applied");
  }
  TempDir Dir;
  std::string StorePath;
  std::string File;
};

TEST_F(HostileStore, ReadOnlyForThisUserIsReadableAndAMissingKeyToTheUpdate) {
  // Root may write any file; an ordinary user meets the permission bits. The
  // store and its folder are made read-only for everyone, so the same holds
  // for whoever runs the tests.
  const auto As = reliability::UnprivilegedUser();
  const std::string Folder = Dir.File("store");
  // An ordinary user needs search permission on the outer folder to reach anything inside it.
  // Without this the cases would fail on the path and not on the store's own permissions.
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(File.c_str(), 0644), 0);
  // The list names files that may belong to the store, whether or not they exist at the moment,
  // hence the check before each chmod.
  for (const std::string& F : registry::StoreFiles(StorePath)) {
    if (testing_support::Exists(F)) {
      ASSERT_EQ(chmod(F.c_str(), 0444), 0) << F;
    }
  }
  // Without write permission on the folder, no new file can be made beside the store either.
  ASSERT_EQ(chmod(Folder.c_str(), 0555), 0);
  const std::string Out = Dir.File("out");
  ASSERT_EQ(mkdir(Out.c_str(), 0777), 0);
  // The mode given to mkdir is cut down by the umask, so it is set again; the export runs as the
  // ordinary user and has to create its file here.
  ASSERT_EQ(chmod(Out.c_str(), 0777), 0);
  const std::string Before = ReadFile(StorePath);

  const Outcome O = Watched(
      [&] {
        setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
        reliability::KeptNotices Notices;
        // The working copy would go beside the network file, in a folder this user may not write.
        // Leaving it out lets the run get as far as the registry, whose failure is the one under
        // test.
        TSetupKVX Setup(File, PlatformServices(Notices, DefaultRegistryView), TSetupKVX::NoWorkingCopy{});
        Setup.UpdateRegistry(true);
        return std::string("applied");
      },
      Watchdog, As);
  ASSERT_TRUE(O.Finished);
  EXPECT_EQ(O.Text, "failure: SOFTWARE key does not exist.");
  const std::string NotWritable = "ombrine-cli: the registry store " + StorePath + " is not writable for this user";
  // Reading still works for this user, so query and export exit with 0. The diff lists the change,
  // exits with 2 and warns on standard error that apply would fail, while apply itself exits with
  // 1.
  const struct Command {
    const char* Name;
    std::vector<std::string> Args;
    int Exit;
    std::string Out;  // a line standard output holds
    std::string Err;  // all of standard error
  } Commands[] = {
      {"reg query", {"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\Bulk\\K0"}, 0, "\n    V0    REG_SZ    old", ""},
      {"reg export", {"reg", "export", "HKLM\\SOFTWARE\\Halvorn", Out + "/halvorn.reg"}, 0, "", ""},
      // What an update would change, and why this user's would fail.
      {"diff",
       {"diff", File},
       2,
       "\nchanged  HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Bulk\\K0  \"V0\"=\"new",
       NotWritable + ": apply would fail with \"SOFTWARE key does not exist.\"\n"},
      // The update's own failure, and what an administrator must fix.
      {"apply", {"apply", File}, 1, "", "SOFTWARE key does not exist.\n" + NotWritable + "\n"},
  };
  setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
  for (const Command& C : Commands) {
    const Outcome Cli = RunCli(OMBRINE_CLI, C.Args, Watchdog, As);
    EXPECT_EQ(Cli.ExitCode, C.Exit) << C.Name << ": " << Cli.Err;
    EXPECT_NE(Cli.Text.find(C.Out), std::string::npos) << C.Name << ": " << Cli.Text.substr(0, 300);
    EXPECT_EQ(Cli.Err, C.Err) << C.Name;
  }
  unsetenv("OMBRINE_REGISTRY");
  EXPECT_EQ(ReadFile(Out + "/halvorn.reg").rfind("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn]\r\n", 0), 0u);
  EXPECT_EQ(ReadFile(StorePath), Before);
  EXPECT_EQ(Stored(StorePath, 0).substr(0, 3), "old");
  // The write permissions come back before the last check, because that update runs as the test's
  // own user, who need not be root.
  ASSERT_EQ(chmod(Folder.c_str(), 0755), 0);
  for (const std::string& F : registry::StoreFiles(StorePath)) {
    if (testing_support::Exists(F)) {
      ASSERT_EQ(chmod(F.c_str(), 0644), 0) << F;
    }
  }
  ExpectUsableAfterwards(File, StorePath);
}

TEST_F(HostileStore, ReadOnlyFileSystemIsAMissingKey) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
  const std::string Mount = Dir.File("ro");
  ASSERT_EQ(mkdir(Mount.c_str(), 0755), 0);
  if (mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string RoStore = Mount + "/registry.db";
  // Copied while the mount is still writable; the remount below then makes the file system
  // read-only with the store already on it. In the other order the copy itself would fail.
  std::filesystem::copy_file(StorePath, RoStore);
  ASSERT_EQ(mount(nullptr, Mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string Before = ReadFile(RoStore);
  const Outcome O = Apply(File, RoStore);
  EXPECT_EQ(O.Text, "failure: SOFTWARE key does not exist.");
  EXPECT_EQ(ReadFile(RoStore), Before);
  ExpectCliFails(File, RoStore, "SOFTWARE key does not exist.");
  // A lazy unmount takes the mount out of the folder tree even if something still uses it, so the
  // temporary folder can be removed.
  umount2(Mount.c_str(), MNT_DETACH);
}

TEST_F(HostileStore, DamagedOrEmptyIsReportedByEveryCommandThatReadsIt) {
  std::string Damaged = ReadFile(StorePath);
  ASSERT_GT(Damaged.size(), 4096u);
  // Overwrite the pages after the header: the file still opens as SQLite.
  for (size_t I = 4096; I < Damaged.size(); ++I) Damaged[I] = static_cast<char>(I * 7);
  const struct Kind {
    const char* Name;
    std::string Bytes;
    std::string Message;  // the failure starts with it
  } Kinds[] = {
      {"damaged pages", Damaged, "Registry store " + StorePath + ": is damaged: "},
      {"zero bytes", "", "Registry store " + StorePath + ": is damaged: the file is empty (0 bytes)"},
  };
  for (const Kind& K : Kinds) {
    WriteFile(StorePath, K.Bytes);
    // The window's Apply.
    const Outcome O = Apply(File, StorePath);
    ASSERT_TRUE(O.Finished) << K.Name;
    EXPECT_EQ(O.Text.rfind("failure: " + K.Message, 0), 0u) << K.Name << ": " << O.Text;
    const std::string Backup = Dir.File("undo.reg"), Exported = Dir.File("export.reg");
    const struct Command {
      const char* Name;
      std::vector<std::string> Args;
      const char* Prefix;  // before the store's message on standard error
    } Commands[] = {
        {"diff", {"diff", File}, ""},
        {"reg query", {"reg", "query", "HKLM\\SOFTWARE"}, "ombrine-cli: "},
        {"reg export", {"reg", "export", "HKLM\\SOFTWARE", Exported}, "ombrine-cli: "},
        {"apply --backup", {"apply", File, "--backup", Backup}, "ombrine-cli: "},
        // No undo can be made of a store that cannot be read: stopped before the update.
        {"apply", {"apply", File}, "ombrine-cli: "},
    };
    setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
    for (const Command& C : Commands) {
      const Outcome Cli = RunCli(OMBRINE_CLI, C.Args, Watchdog);
      ASSERT_TRUE(Cli.Finished) << K.Name << ", " << C.Name;
      EXPECT_EQ(Cli.ExitCode, 1) << K.Name << ", " << C.Name;
      EXPECT_EQ(Cli.Err.rfind(C.Prefix + K.Message, 0), 0u) << K.Name << ", " << C.Name << ": " << Cli.Err;
      EXPECT_EQ(Cli.Text, "") << K.Name << ", " << C.Name;
    }
    unsetenv("OMBRINE_REGISTRY");
    EXPECT_FALSE(testing_support::Exists(Backup)) << K.Name << ": a backup of a store that cannot be read";
    EXPECT_FALSE(testing_support::Exists(Exported)) << K.Name;
    EXPECT_EQ(ReadFile(StorePath), K.Bytes) << K.Name << ": a damaged store must never be written into";
  }
}

TEST_F(HostileStore, HeldByAnotherWriterWaitsThenSaysItIsBusy) {
  const std::string Busy = "Registry store " + StorePath + ": is busy: ";
  // Two different locks can hold an update off, and they show at different points. An open write
  // transaction in SQLite stops the update at its first value, so the message names DLLPATH. The
  // lock file stops it before any value is tried, so only the store is named.
  const struct Holder {
    const char* Name;
    std::function<bool()> Hold;  // in a child process, until it is killed
    std::string Window;          // the window's failure
    std::string Cli;             // the tool's standard error
  } Holders[] = {
      {"a write transaction",
       [&] {
         // The connection is left open on purpose: closing it would roll the transaction back and
         // release the lock. It lasts until the holding process is killed.
         sqlite3* Db = nullptr;
         // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take none until the
         // first statement, and the update would meet no obstacle.
         return sqlite3_open_v2(StorePath.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
       },
       "Failed to set data for 'DLLPATH'\n\r" + Busy +
           "another process kept it locked for writing for more than 5 seconds",
       "Failed to set data for 'DLLPATH'\n\r" + Busy +
           "another process kept it locked for writing for more than 5 seconds\n"},
      {"another update",
       [&] {
         // An exclusive flock does not need a descriptor open for writing. The lock lasts as long
         // as the open file does, so the descriptor is kept until the process dies.
         const int Fd = open((StorePath + ".lock").c_str(), O_RDONLY | O_CREAT, 0644);
         return Fd >= 0 && flock(Fd, LOCK_EX) == 0;
       },
       Busy + "another update of it has been running for more than 5 seconds",
       "ombrine-cli: " + Busy + "another update of it has been running for more than 5 seconds\n"},
  };
  for (const Holder& H : Holders) {
    // The child sends one byte through this pipe once it holds the lock. The update must not start
    // earlier, or it could finish before there is anything to wait for.
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // Leaving through _exit skips the destructors and exit handlers copied from the test
      // process, which would otherwise run a second time in the child.
      if (!H.Hold() || write(Ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    char C;
    ASSERT_EQ(read(Ready[0], &C, 1), 1) << H.Name;
    close(Ready[0]);
    close(Ready[1]);
    const Outcome O = Apply(File, StorePath);
    ASSERT_TRUE(O.Finished) << H.Name;
    EXPECT_EQ(O.Text, "failure: " + H.Window) << H.Name;
    // The bound lies a second below the five in the message, to leave room for how the waiting is
    // timed, yet far above an immediate failure.
    EXPECT_GE(O.Seconds, 4.0) << H.Name << ": a writer must wait for another, not fail at once";
    EXPECT_EQ(Stored(StorePath, 0).substr(0, 3), "old") << H.Name;
    setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
    const Outcome Cli = RunCli(OMBRINE_CLI, {"apply", File}, Watchdog);
    unsetenv("OMBRINE_REGISTRY");
    EXPECT_EQ(Cli.ExitCode, 1) << H.Name;
    EXPECT_EQ(Cli.Err, H.Cli) << H.Name;
    EXPECT_EQ(Cli.Text, "") << H.Name;
    // SIGKILL ends the holder and the system drops its locks with it. Waiting for its end makes
    // sure that the next holder, or the final update, does not run into the old lock.
    kill(Child, SIGKILL);
    waitpid(Child, nullptr, 0);
  }
  ExpectUsableAfterwards(File, StorePath);
  EXPECT_EQ(Stored(StorePath, 2).substr(0, 3), "new");
}

TEST_F(HostileStore, FullDiskFailsClearlyAndLeavesTheStoreAsBefore) {
  const std::string Big = Dir.File("big.ini");
  WriteFile(Big, Ini(400, "big"));
  std::string Store = StorePath;
  std::string Mount;
  std::function<void()> Limit = [] {};
  if (geteuid() == 0) {
    Mount = Dir.File("small");
    ASSERT_EQ(mkdir(Mount.c_str(), 0755), 0);
    if (mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=1m") != 0) Mount.clear();
  }
  if (!Mount.empty()) {
    Store = Mount + "/registry.db";
    std::filesystem::copy_file(StorePath, Store);
  } else {
    // No mount: a file size limit in the applying process stands for the full disk.
    Limit = [] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit R{1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &R);
    };
  }
  const Outcome O = Apply(Big, Store, Limit);
  ASSERT_TRUE(O.Finished);
  EXPECT_EQ(O.Text.rfind("failure: ", 0), 0u) << O.Text;
  // The update is one commit: the disk fills before it is on disk, and the
  // failure says so, where it cannot pass for a written update.
  EXPECT_EQ(O.Text.rfind("failure: Failed to flush the update\n\r", 0), 0u) << O.Text;
  // And the store and the system's cause, not the statement that failed.
  EXPECT_NE(O.Text.find("\n\rRegistry store " + Store + ": cannot "), std::string::npos) << O.Text;
  EXPECT_NE(O.Text.find(Mount.empty() ? ": File too large" : ": No space left on device"), std::string::npos) << O.Text;
  EXPECT_EQ(O.Text.find("INSERT"), std::string::npos) << O.Text;
  EXPECT_EQ(IntegrityCheck(Store), "ok");
  // The store is as before the update: nothing of it, not even its first keys.
  EXPECT_EQ(Stored(Store, 0).substr(0, 3), "old");
  EXPECT_EQ(Stored(Store, 3), "");
  if (!Mount.empty()) {
    ExpectCliFails(Big, Store, ": No space left on device");
    EXPECT_EQ(IntegrityCheck(Store), "ok");
  }
  if (!Mount.empty()) {
    // Room again: the same store takes the whole update.
    ASSERT_EQ(mount(nullptr, Mount.c_str(), nullptr, MS_REMOUNT, "size=64m"), 0);
    ExpectUsableAfterwards(Big, Store);
    EXPECT_EQ(Stored(Store, 399).substr(0, 3), "big");
    umount2(Mount.c_str(), MNT_DETACH);
  }
}

// Something other than a regular file where the store or its lock should be:
// every command refuses it at once, opens no device, waits on no FIFO and
// makes nothing beside it.
TEST_F(HostileStore, SpecialFilesAtTheStoreOrItsLockAreRefusedWithoutWaiting) {
  const std::string Reg = Dir.File("one.reg");
  WriteFile(Reg, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\T]\r\n\"A\"=\"b\"\r\n");
  const std::string Backup = Dir.File("undo.reg");
  const std::string Fifo = Dir.File("fifo.db"), Folder = Dir.File("folder.db"), Device = Dir.File("device.db");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
  // Making a device node needs privileges. Where it fails, the case below gets an empty store path
  // and the loop passes over it.
  const bool HaveDevice = mknod(Device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
  const std::string LockFifo = StorePath + ".lock";
  // The update in SetUp may have left a regular lock file here, and mkfifo does not replace an
  // existing name.
  std::filesystem::remove(LockFifo);
  ASSERT_EQ(mkfifo(LockFifo.c_str(), 0644), 0);

  const std::vector<std::vector<std::string>> Updates = {
      {"apply", File}, {"apply", File, "--backup", Backup}, {"reg", "import", Reg}};
  const std::vector<std::vector<std::string>> Readers = {{"reg", "query", "HKLM\\SOFTWARE"}, {"diff", File}};
  const struct Case {
    const char* Name;
    std::string Store;
    std::vector<std::vector<std::string>> Commands;
    std::string Message;  // standard error holds it
  } Cases[] = {
      {"FIFO at the lock", StorePath, Updates,
       "Registry store " + StorePath + ": cannot open its lock file " + LockFifo +
           ": it is a FIFO (named pipe), not a regular file"},
      {"FIFO as the store", Fifo, Readers,
       "Registry store " + Fifo + ": is a FIFO (named pipe), not a regular file; nothing was made or read"},
      {"FIFO as the store", Fifo, Updates,
       "Registry store " + Fifo + ": is a FIFO (named pipe), not a regular file; nothing was made or read"},
      {"folder as the store", Folder, Updates,
       "Registry store " + Folder + ": is a folder, not a regular file; nothing was made or read"},
      {"device as the store", HaveDevice ? Device : "", Updates,
       "Registry store " + Device + ": is a character device, not a regular file; nothing was made or read"},
  };
  for (const Case& C : Cases) {
    if (C.Store.empty()) continue;  // no device could be made here
    setenv("OMBRINE_REGISTRY", C.Store.c_str(), 1);
    for (const auto& Args : C.Commands) {
      // Opening a FIFO normally waits until the other end is opened too, and nobody does so here.
      // A command that tried would hang until this limit and be reported as unfinished.
      const Outcome Cli = RunCli(OMBRINE_CLI, Args, 20s);
      ASSERT_TRUE(Cli.Finished) << C.Name << ", " << Args[0] << ": it waited";
      EXPECT_NE(Cli.ExitCode, 0) << C.Name << ", " << Args[0];
      EXPECT_NE(Cli.Err.find(C.Message), std::string::npos) << C.Name << ", " << Args[0] << ": " << Cli.Err;
      EXPECT_EQ(Cli.Text.find("successful"), std::string::npos) << C.Name << ": " << Cli.Text;
    }
    unsetenv("OMBRINE_REGISTRY");
    // The real store is left out because its lock name holds the FIFO made above, and its side
    // files may rightly exist. Beside the other paths nothing may appear, and symlink_status would
    // notice even a dangling link.
    if (C.Store != StorePath) {
      for (const char* Beside : {".lock", "-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(C.Store + Beside)))
            << C.Name << ": made " << C.Store + Beside;
    }
  }
  EXPECT_FALSE(testing_support::Exists(Backup)) << "a backup of an update that could not start";
  struct stat St;
  ASSERT_EQ(lstat(LockFifo.c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode)) << "the FIFO stays as it was";
  EXPECT_EQ(Stored(StorePath, 0).substr(0, 3), "old");
  // With the FIFO gone, the final update can make an ordinary lock file again.
  std::filesystem::remove(LockFifo);
  ExpectUsableAfterwards(File, StorePath);
}

// A user who may read the store but not write it cannot open its update
// lock, so cannot hold every update off with a shared lock of its own.
TEST_F(HostileStore, AReaderCannotHoldTheUpdateLock) {
  const auto As = reliability::UnprivilegedUser();
  if (!As) GTEST_SKIP() << "switching to another user needs root";
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(Dir.File("store").c_str(), 0755), 0);
  // The folders and the store are opened for reading to everyone, so only the lock file's own mode
  // can keep the reader out.
  ASSERT_EQ(chmod(StorePath.c_str(), 0644), 0);
  const std::string Lock = StorePath + ".lock";
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // The order matters: once the user ID is given up, the process may no longer change its
    // groups. A step that fails ends the child, since a root process would open any file and prove
    // nothing.
    if (setgroups(0, nullptr) != 0 || setgid(As->Gid) != 0 || setuid(As->Uid) != 0) _exit(1);
    const int Fd = open(Lock.c_str(), O_RDONLY);
    // One letter tells the parent how far the reader got: r when the open was refused, h when it
    // holds the shared lock, f when the file opened but the lock failed.
    const char* Said = Fd < 0 ? "r" : flock(Fd, LOCK_SH) == 0 ? "h" : "f";
    if (write(Ready[1], Said, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char Said = 0;
  ASSERT_EQ(read(Ready[0], &Said, 1), 1);
  close(Ready[0]);
  close(Ready[1]);
  EXPECT_EQ(Said, 'r') << "the reader could open the lock file (h: and held it)";
  // The update runs while the reader is still alive; a shared lock in its hands would make the
  // exclusive one wait and fail as busy.
  const Outcome O = Apply(File, StorePath);
  kill(Child, SIGKILL);
  waitpid(Child, nullptr, 0);
  ASSERT_TRUE(O.Finished);
  EXPECT_EQ(O.Text, "applied");
  struct stat St;
  ASSERT_EQ(stat(Lock.c_str(), &St), 0);
  // The lock's mode is taken from the store's write bits, with read added beside each. From 0644
  // only the owner has write, which gives 0600; a store with 0664 gives 0660, as the next test
  // expects.
  EXPECT_EQ(St.st_mode & 0777, 0600u) << "read and write where the store (0644) has write, nothing else";
}

// Two administrators share a store through its group: the files its writers
// share, made by the first, can be written by the second.
TEST_F(HostileStore, FilesTheWritersShareFollowTheStoresGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "two users and a shared group need root to set up";
  // Two users besides root (daemon and nobody) whose group in common is nogroup.
  constexpr uid_t First = 1, Second = 65534;
  constexpr gid_t FirstGroup = 1, Shared = 65534;
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(File.c_str(), 0644), 0);
  const std::string Folder = Dir.File("store");
  ASSERT_EQ(chown(Folder.c_str(), 0, Shared), 0);
  ASSERT_EQ(chmod(Folder.c_str(), 0775), 0);
  // Side files left by SetUp belong to root, so they are removed and the first user's update has
  // to make them anew.
  for (const std::string& F : registry::StoreFiles(StorePath))
    if (F != StorePath) std::filesystem::remove(F);
  ASSERT_EQ(chown(StorePath.c_str(), First, Shared), 0);
  ASSERT_EQ(chmod(StorePath.c_str(), 0664), 0);

  // Runs the update as the given user, with the shared group among its supplementary groups. There
  // is no working copy, because neither user may write in the outer folder. A child that could not
  // switch user exits with 120, which becomes a text of its own, so a setup problem is not taken
  // for a failed update.
  const auto ApplyAs = [&](uid_t Uid, gid_t Gid) {
    const Outcome O = Watched(
        [&] {
          setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
          reliability::KeptNotices Notices;
          TSetupKVX Setup(File, PlatformServices(Notices, DefaultRegistryView), TSetupKVX::NoWorkingCopy{});
          Setup.UpdateRegistry(true);
          return std::string("applied");
        },
        Watchdog, reliability::User{Uid, Gid, {Shared}});
    return O.ExitCode == 120 ? std::string("cannot switch user") : O.Text;
  };
  // The first user's main group is 1, which new files would normally receive. The checks below
  // therefore pass only if the update gives the files the store's group, 65534.
  EXPECT_EQ(ApplyAs(First, FirstGroup), "applied");
  const struct Made {
    std::string Path;
    mode_t Mode;
  } Files[] = {{StorePath + "-wal", 0664}, {StorePath + "-shm", 0664}, {StorePath + ".lock", 0660}};
  for (const Made& F : Files) {
    struct stat St;
    ASSERT_EQ(stat(F.Path.c_str(), &St), 0) << F.Path;
    EXPECT_EQ(St.st_gid, Shared) << F.Path;
    EXPECT_EQ(St.st_mode & 0777, F.Mode) << F.Path;
  }
  WriteFile(File, Ini(3, "two"));
  ASSERT_EQ(chmod(File.c_str(), 0644), 0);
  EXPECT_EQ(ApplyAs(Second, Shared), "applied");
  EXPECT_EQ(Stored(StorePath, 0).substr(0, 3), "two");

  // Where the owner cannot be asked to follow: the failure names the file.
  ASSERT_EQ(chown((StorePath + "-wal").c_str(), First, FirstGroup), 0);
  // The second user is now neither owner nor group member of this file and is left with the read
  // bit for others. Only the owner or root could change that, so the update has to fail although
  // the store itself is still writable for the group.
  ASSERT_EQ(chmod((StorePath + "-wal").c_str(), 0644), 0);
  const std::string Second2 = ApplyAs(Second, Shared);
  EXPECT_EQ(Second2.rfind("failure: ", 0), 0u) << Second2;
  setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
  // No supplementary groups are needed here, since the shared group is already this user's main
  // one.
  const Outcome Cli = RunCli(OMBRINE_CLI, {"apply", File}, Watchdog, reliability::User{Second, Shared, {}});
  unsetenv("OMBRINE_REGISTRY");
  EXPECT_NE(Cli.Err.find("the registry store " + StorePath + " is not writable for this user: " + StorePath +
                         "-wal, which every writer of the store shares, is not"),
            std::string::npos)
      << Cli.Err;
}

}  // namespace
