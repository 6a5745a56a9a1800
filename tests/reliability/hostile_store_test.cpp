// A registry store that is read-only, damaged, locked by another writer for
// longer than the busy timeout, or on a full disk: the update fails clearly,
// nothing unwritten passes for written, and the store stays usable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform.h"
#include "registry_store.h"
#include "reliability_support.h"
#include "setup_kvx.h"
#include "test_support.h"

using reliability::Outcome;
using reliability::RunCli;
using reliability::Watched;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using namespace std::chrono_literals;

namespace {

constexpr auto Watchdog = 60s;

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
        setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
        InChild();
        reliability::KeptNotices Notices;
        TSetupKVX Setup(File, nullptr, PlatformServices(Notices));
        Setup.UpdateRegistry(true);
        return std::string("applied");
      },
      Watchdog);
}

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
  sqlite3_close_v2(Db);
  return Verdict;
}

// The value data of key Bulk\K<Section> "V0", or "" when missing.
std::string Stored(const std::string& StorePath, int Section) {
  const auto Store = registry::Store::Open(StorePath, registry::Store::Access::Read);
  const auto Key = Store->FindKey("SOFTWARE\\Halvorn\\Bulk\\K" + std::to_string(Section));
  if (!Key) return "";
  const auto V = Store->GetValue(*Key, "V0");
  return V ? V->Data : "";
}

void ExpectUsableAfterwards(const std::string& File, const std::string& StorePath) {
  EXPECT_EQ(IntegrityCheck(StorePath), "ok");
  const Outcome Again = Apply(File, StorePath);
  ASSERT_TRUE(Again.Finished);
  EXPECT_EQ(Again.Text, "applied");
}

// The tool reports the same failure and never prints the success text.
void ExpectCliFails(const std::string& File, const std::string& StorePath, const std::string& Message) {
  setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
  const Outcome Cli = RunCli(OMBRINE_CLI, {"apply", File}, Watchdog);
  unsetenv("OMBRINE_REGISTRY");
  ASSERT_TRUE(Cli.Finished);
  EXPECT_EQ(Cli.ExitCode, 1);
  EXPECT_NE(Cli.Err.find(Message), std::string::npos) << Cli.Err;
  EXPECT_EQ(Cli.Text.find("successful"), std::string::npos) << Cli.Text;
}

class HostileStore : public testing::Test {
 protected:
  void SetUp() override {
    StorePath = Dir.File("store/registry.db");
    File = Dir.File("net.ini");
    WriteFile(File, Ini(3, "new"));
    // A store with content already in it.
    WriteFile(Dir.File("old.ini"), Ini(3, "old"));
    const Outcome First = Apply(Dir.File("old.ini"), StorePath);
    ASSERT_EQ(First.Text, "applied");
  }
  TempDir Dir;
  std::string StorePath;
  std::string File;
};

TEST_F(HostileStore, ReadOnlyForThisUserIsAMissingKeyAndStaysUntouched) {
  // Root may write any file; an ordinary user meets the permission bits.
  const auto As = reliability::UnprivilegedUser();
  if (geteuid() == 0 && !As) GTEST_SKIP() << "no ordinary user to run as";
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(File.c_str(), 0644), 0);
  const std::string Before = ReadFile(StorePath);
  const Outcome O = Watched(
      [&] {
        setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
        reliability::KeptNotices Notices;
        TSetupKVX Setup(File, PlatformServices(Notices), TSetupKVX::NoWorkingCopy{});
        Setup.UpdateRegistry(true);
        return std::string("applied");
      },
      Watchdog, As);
  ASSERT_TRUE(O.Finished);
  EXPECT_EQ(O.Text, "failure: SOFTWARE key does not exist.");
  EXPECT_EQ(ReadFile(StorePath), Before);
  EXPECT_EQ(Stored(StorePath, 0).substr(0, 3), "old");
  setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
  const Outcome Cli = RunCli(OMBRINE_CLI, {"apply", File}, Watchdog, As);
  unsetenv("OMBRINE_REGISTRY");
  EXPECT_EQ(Cli.ExitCode, 1);
  EXPECT_NE(Cli.Err.find("SOFTWARE key does not exist."), std::string::npos) << Cli.Err;
  ExpectUsableAfterwards(File, StorePath);
}

TEST_F(HostileStore, ReadOnlyFileSystemIsAMissingKey) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
  const std::string Mount = Dir.File("ro");
  ASSERT_EQ(mkdir(Mount.c_str(), 0755), 0);
  if (mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string RoStore = Mount + "/registry.db";
  std::filesystem::copy_file(StorePath, RoStore);
  ASSERT_EQ(mount(nullptr, Mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string Before = ReadFile(RoStore);
  const Outcome O = Apply(File, RoStore);
  EXPECT_EQ(O.Text, "failure: SOFTWARE key does not exist.");
  EXPECT_EQ(ReadFile(RoStore), Before);
  ExpectCliFails(File, RoStore, "SOFTWARE key does not exist.");
  umount2(Mount.c_str(), MNT_DETACH);
}

TEST_F(HostileStore, DamagedIsAClearFailureAndLeftAsItWas) {
  // Overwrite the pages after the header: the file still opens as SQLite.
  std::string Bytes = ReadFile(StorePath);
  ASSERT_GT(Bytes.size(), 4096u);
  for (size_t I = 4096; I < Bytes.size(); ++I) Bytes[I] = static_cast<char>(I * 7);
  WriteFile(StorePath, Bytes);
  const Outcome O = Apply(File, StorePath);
  ASSERT_TRUE(O.Finished);
  EXPECT_EQ(O.Text.rfind("failure: Registry store " + StorePath + ": is damaged", 0), 0u) << O.Text;
  EXPECT_EQ(ReadFile(StorePath), Bytes) << "a damaged store must never be written into";
  ExpectCliFails(File, StorePath, "Registry store " + StorePath + ": is damaged");
  EXPECT_EQ(ReadFile(StorePath), Bytes);
}

TEST_F(HostileStore, LockedByAnotherWriterFailsThenRecovers) {
  // A second process holds a write transaction well past the busy timeout.
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Holder = fork();
  ASSERT_GE(Holder, 0);
  if (Holder == 0) {
    sqlite3* Db = nullptr;
    if (sqlite3_open_v2(StorePath.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(Db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      _exit(1);
    if (write(Ready[1], "x", 1) != 1) _exit(1);
    sleep(12);
    _exit(0);  // the transaction dies with the process, uncommitted
  }
  char C;
  ASSERT_EQ(read(Ready[0], &C, 1), 1);
  const Outcome O = Apply(File, StorePath);
  ASSERT_TRUE(O.Finished);
  EXPECT_EQ(O.Text, "failure: Failed to set data for 'DLLPATH'");
  EXPECT_GE(O.Seconds, 4.0) << "a writer must wait for another, not fail at once";
  EXPECT_EQ(Stored(StorePath, 0).substr(0, 3), "old");
  ExpectCliFails(File, StorePath, "Failed to set data for 'DLLPATH'");
  kill(Holder, SIGKILL);
  waitpid(Holder, nullptr, 0);
  ExpectUsableAfterwards(File, StorePath);
  EXPECT_EQ(Stored(StorePath, 2).substr(0, 3), "new");
}

TEST_F(HostileStore, FullDiskFailsClearlyAndKeepsWhatWasFlushed) {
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
  EXPECT_NE(O.Text.find("Bulk\\K"), std::string::npos) << "the failure names the key: " << O.Text;
  EXPECT_EQ(IntegrityCheck(Store), "ok");
  // Each key is all old or all new; the first keys were flushed before the disk filled.
  EXPECT_EQ(Stored(Store, 0).substr(0, 3), "big");
  if (!Mount.empty()) {
    ExpectCliFails(Big, Store, "Bulk\\K");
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

}  // namespace
