// The SQLite registry store: paths, names, values, the store's file and its
// refusal of damaged or foreign files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include "registry/registry_store.h"
#include "registry/statement_cache.h"
#include "registry_test_support.h"
#include "setup/exceptions.h"
#include "tests/support/test_support.h"

using registry::Store;
using testing_support::TempDir;
using testing_support::TempRegistry;

namespace {

std::unique_ptr<Store> OpenForWriting(const std::string& Path) { return Store::Open(Path, Store::Access::Write); }

class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const char* Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old;
    if (Value)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  }
  ~ScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

}  // namespace

TEST(Store, DefaultPathFollowsTheEnvironment) {
  struct Case {
    const char* Name;
    const char* Registry;
    const char* DataHome;
    const char* Home;
    std::string Expected;
  } Cases[] = {
      {"own variable wins", "/x/reg.db", "/data", "/home/u", "/x/reg.db"},
      {"data home", nullptr, "/data", "/home/u", "/data/ombrine/registry.db"},
      {"empty own variable ignored", "", "/data", "/home/u", "/data/ombrine/registry.db"},
      {"home when no data home", nullptr, nullptr, "/home/u", "/home/u/.local/share/ombrine/registry.db"},
      {"relative data home ignored", nullptr, "rel", "/home/u", "/home/u/.local/share/ombrine/registry.db"},
      {"no HOME: the user database's home", nullptr, nullptr, nullptr, ""},
  };
  const std::string PasswdHome = getpwuid(getuid())->pw_dir;
  Cases[std::size(Cases) - 1].Expected = PasswdHome + "/.local/share/ombrine/registry.db";
  for (const Case& C : Cases) {
    ScopedEnv A("OMBRINE_REGISTRY", C.Registry), B("XDG_DATA_HOME", C.DataHome), H("HOME", C.Home);
    EXPECT_EQ(registry::DefaultStorePath(), C.Expected) << C.Name;
  }
}

TEST(Store, NewStoreMakesItsFoldersAndHoldsSoftware) {
  TempDir Dir;
  const std::string Path = Dir.File("a/b/registry.db");
  {
    auto S = OpenForWriting(Path);
    const auto Software = S->FindKey("software");
    ASSERT_TRUE(Software);
    EXPECT_EQ(S->KeyName(*Software), "SOFTWARE");
    ASSERT_EQ(S->SubKeys(Store::Root).size(), 1u);
  }
  // It is a store now: opening it again, also for reading, finds the same key.
  EXPECT_TRUE(Store::Open(Path, Store::Access::Read)->FindKey("SOFTWARE"));
  EXPECT_EQ(OpenForWriting(Path)->SubKeys(Store::Root).size(), 1u);
}

TEST(Store, PathRules) {
  TempRegistry Reg;
  auto S = OpenForWriting(Reg.StorePath());
  const std::string Long255(255, 'k'), Long256(256, 'k');
  const auto Made = S->CreateKey("SOFTWARE\\Halvorn\\Quorvel\\Settings\\");
  ASSERT_TRUE(Made);
  struct Case {
    const char* Name;
    std::string Path;
    bool Found;
  } Cases[] = {
      {"same path", "SOFTWARE\\Halvorn\\Quorvel\\Settings", true},
      {"other case", "software\\HALVORN\\quorvel\\settings", true},
      {"doubled and trailing backslashes skipped", "SOFTWARE\\\\Halvorn\\Quorvel\\\\Settings\\\\", true},
      {"leading backslash refused", "\\SOFTWARE\\Halvorn\\Quorvel\\Settings", false},
      {"a prefix is another key", "SOFTWARE\\Halvorn\\Quorvel\\Sett", false},
  };
  for (const Case& C : Cases) {
    const auto Found = S->FindKey(C.Path);
    EXPECT_EQ(Found.has_value(), C.Found) << C.Name;
    if (Found) {
      EXPECT_EQ(*Found, *Made) << C.Name;
    }
  }
  EXPECT_FALSE(S->CreateKey("\\SOFTWARE\\X")) << "leading backslash";
  EXPECT_FALSE(S->CreateKey("SOFTWARE\\" + Long256 + "\\X")) << "component over 255";
  EXPECT_FALSE(S->FindKey("SOFTWARE\\X")) << "a refused creation makes no level";
  EXPECT_TRUE(S->CreateKey("SOFTWARE\\" + Long255)) << "255 characters are allowed";
  std::string Deep = "SOFTWARE";
  for (int Level = 2; Level <= 512; ++Level) Deep += "\\d";
  EXPECT_TRUE(S->CreateKey(Deep)) << "512 levels are allowed";
  EXPECT_FALSE(S->CreateKey(Deep + "\\d")) << "a 513th level is refused";
  EXPECT_EQ(S->FindKey(""), Store::Root);

  // Each level was made once, keeping the case it was first written with.
  S->CreateKey("SOFTWARE\\HALVORN\\quorvel\\Other");
  const auto Vendor = S->FindKey("SOFTWARE\\Halvorn");
  ASSERT_TRUE(Vendor);
  EXPECT_EQ(S->KeyName(*Vendor), "Halvorn");
  const auto Children = S->SubKeys(*S->FindKey("SOFTWARE\\Halvorn\\Quorvel"));
  ASSERT_EQ(Children.size(), 2u);
  EXPECT_EQ(Children[0].first, "Other");
  EXPECT_EQ(Children[1].first, "Settings");
}

TEST(Store, AnOlderStoreFoldsItsNamesAgainWhenFirstOpenedForWriting) {
  TempRegistry Reg;
  { OpenForWriting(Reg.StorePath())->CreateKey("SOFTWARE\\Z\xDCRICH"); }
  // As the first layout kept it: only A-Z folded.
  const auto Downgrade = [&](const char* Extra) {
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(Reg.StorePath().c_str(), &Db), SQLITE_OK);
    const std::string Sql =
        std::string("UPDATE keys SET lname = replace(lname, CAST(X'FC' AS TEXT), CAST(X'DC' AS TEXT));") + Extra +
        "PRAGMA user_version = 1;";
    EXPECT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(Db);
    sqlite3_close(Db);
  };
  Downgrade("");
  {
    auto S = OpenForWriting(Reg.StorePath());
    EXPECT_TRUE(S->FindKey("software\\z\xFCrich"));
    S->CreateKey("SOFTWARE\\z\xFCrich");
    EXPECT_EQ(S->SubKeys(*S->FindKey("SOFTWARE")).size(), 1u) << "no second key beside the first";
  }
  // Two names the first layout kept apart and that are one now: refused, left alone.
  Downgrade("INSERT INTO keys(parent, name, lname) VALUES(1, 'Z\xFCrich', 'z\xFCrich');");
  EXPECT_NE(testing_support::MessageOf([&] { OpenForWriting(Reg.StorePath()); }).find("differ only in the case"),
            std::string::npos);
  auto Reader = Store::Open(Reg.StorePath(), Store::Access::Read);
  EXPECT_EQ(Reader->SubKeys(*Reader->FindKey("SOFTWARE")).size(), 2u) << "read as it is";
}

TEST(Store, ValuesKeepBytesFirstCaseAndFirstWriteOrder) {
  TempRegistry Reg;
  const std::string Bytes("a=b\0c\r\n\xff\xe9 ", 10);
  {
    auto S = OpenForWriting(Reg.StorePath());
    const auto K = *S->CreateKey("SOFTWARE\\K");
    S->SetValue(K, "Zeta", TypeCode(RegType::String), "1");
    S->SetValue(K, "Alpha", TypeCode(RegType::String), Bytes);
    S->SetValue(K, "Empty", TypeCode(RegType::String), "");
    S->SetValue(K, "ZETA", TypeCode(RegType::String), "2");  // overwrites Zeta in place
  }
  auto S = Store::Open(Reg.StorePath(), Store::Access::Read);
  const auto Values = S->Values(*S->FindKey("SOFTWARE\\K"));
  ASSERT_EQ(Values.size(), 3u);
  EXPECT_EQ(Values[0].Name, "Zeta");
  EXPECT_EQ(Values[0].Data, "2");
  EXPECT_EQ(Values[1].Name, "Alpha");
  EXPECT_EQ(Values[1].Data, Bytes);
  EXPECT_EQ(Values[1].Type, TypeCode(RegType::String));
  EXPECT_EQ(Values[2].Data, "");
  EXPECT_EQ(S->GetValue(*S->FindKey("software\\k"), "alpha")->Data, Bytes);

  // The longest value name Windows takes, and one more.
  auto W = OpenForWriting(Reg.StorePath());
  const auto K = *W->FindKey("SOFTWARE\\K");
  W->SetValue(K, std::string(16383, 'n'), TypeCode(RegType::String), "fits");
  EXPECT_NE(testing_support::MessageOf([&] {
              W->SetValue(K, std::string(16384, 'n'), 1, "x");
            }).find("refuses a value name of 16384 characters"),
            std::string::npos);
  EXPECT_FALSE(W->GetValue(K, std::string(16384, 'n')));
  EXPECT_FALSE(S->GetValue(*S->FindKey("SOFTWARE\\K"), "Alph"));
}

TEST(Store, DeleteKeyTakesItsSubtreeAndValues) {
  TempRegistry Reg;
  auto S = OpenForWriting(Reg.StorePath());
  const auto Leaf = *S->CreateKey("SOFTWARE\\A\\B\\C");
  S->SetValue(Leaf, "v", TypeCode(RegType::String), "x");
  S->CreateKey("SOFTWARE\\A2");
  EXPECT_TRUE(S->DeleteKey("software\\a"));
  EXPECT_FALSE(S->FindKey("SOFTWARE\\A"));
  EXPECT_FALSE(S->GetValue(Leaf, "v"));
  EXPECT_TRUE(S->FindKey("SOFTWARE\\A2"));
  EXPECT_FALSE(S->DeleteKey("SOFTWARE\\A"));
  EXPECT_FALSE(S->DeleteKey("")) << "the root stays";
}

TEST(Store, TransactionsCommitRollBackAndCountForcedCommits) {
  TempRegistry Reg;
  auto S = OpenForWriting(Reg.StorePath());
  const auto K = *S->CreateKey("SOFTWARE\\K");
  const uint64_t Before = S->DurableCommits();
  constexpr int Normal = 1, Full = 2;  // SQLite's synchronous levels

  S->Begin();
  // Forced means FULL: in write-ahead mode NORMAL leaves the commit in the
  // log without syncing it, so power loss could take a flushed key.
  EXPECT_EQ(S->SyncLevel(), Full);
  for (int I = 0; I < 50; ++I) S->SetValue(K, "v" + std::to_string(I), TypeCode(RegType::String), "x");
  S->Commit();
  EXPECT_EQ(S->DurableCommits(), Before + 1) << "one forced write per transaction, not per value";

  S->Begin();
  S->SetValue(K, "gone", TypeCode(RegType::String), "x");
  S->Rollback();
  EXPECT_FALSE(S->GetValue(K, "gone"));

  S->Begin(false);
  EXPECT_EQ(S->SyncLevel(), Normal);
  S->SetValue(K, "lazy", TypeCode(RegType::String), "x");
  S->Commit(false);
  EXPECT_EQ(S->DurableCommits(), Before + 1) << "a lazy commit is not counted as forced";
  S->Begin(false);
  S->SetValue(K, "forced later", TypeCode(RegType::String), "x");
  S->Commit(true);
  EXPECT_EQ(S->DurableCommits(), Before + 2);

  // Dropping the store with a transaction open keeps its writes.
  S->Begin();
  EXPECT_EQ(S->SyncLevel(), Full);
  S->SetValue(K, "kept", TypeCode(RegType::String), "x");
  S.reset();
  auto R = Store::Open(Reg.StorePath(), Store::Access::Read);
  EXPECT_TRUE(R->GetValue(*R->FindKey("SOFTWARE\\K"), "kept"));
  EXPECT_TRUE(R->GetValue(*R->FindKey("SOFTWARE\\K"), "lazy"));
}

TEST(Store, ReadersSeeCommittedDataWhileAWriterWrites) {
  TempRegistry Reg;
  auto W = OpenForWriting(Reg.StorePath());
  const auto K = *W->CreateKey("SOFTWARE\\K");
  W->SetValue(K, "v", TypeCode(RegType::String), "old");
  W->Begin();
  W->SetValue(K, "v", TypeCode(RegType::String), "new");
  {
    auto R = Store::Open(Reg.StorePath(), Store::Access::Read);
    EXPECT_EQ(R->GetValue(K, "v")->Data, "old");
  }
  W->Commit();
  auto R = Store::Open(Reg.StorePath(), Store::Access::Read);
  EXPECT_EQ(R->GetValue(K, "v")->Data, "new");
}

TEST(Store, ASecondWriterWaitsForTheFirst) {
  TempRegistry Reg;
  auto First = OpenForWriting(Reg.StorePath());
  auto Second = OpenForWriting(Reg.StorePath());
  First->Begin();
  const auto K = *First->CreateKey("SOFTWARE\\K");
  std::atomic<bool> Committed{false};
  std::thread Releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Committed = true;
    First->Commit();
  });
  // Blocks until the first writer commits, well inside the busy timeout.
  Second->Begin();
  EXPECT_TRUE(Committed);
  Second->SetValue(K, "v", TypeCode(RegType::String), "x");
  Second->Commit();
  Releaser.join();
  EXPECT_EQ(First->GetValue(K, "v")->Data, "x");
}

TEST(Store, NewStoreIsLinkedIntoPlaceNeverOverAFasterCreatorsAndKilledCreatorsLeaveNothing) {
  TempDir Dir;
  const std::string Path = Dir.File("registry.db");
  // A creator killed while building left its temporary file: its process is
  // gone. A creator still at work (a live process) and other names stay.
  const pid_t Dead = fork();
  ASSERT_GE(Dead, 0);
  if (Dead == 0) _exit(0);
  ASSERT_EQ(waitpid(Dead, nullptr, 0), Dead);
  const std::string Abandoned[] = {Path + ".new-" + std::to_string(Dead) + "-0",
                                   Path + ".new-" + std::to_string(Dead) + "-7"};
  const std::string Kept[] = {Path + ".new-" + std::to_string(getppid()) + "-0", Path + ".new-x-0",
                              Dir.File("other.db.new-" + std::to_string(Dead) + "-0")};
  for (const std::string& F : Abandoned) testing_support::WriteFile(F, "half");
  for (const std::string& F : Kept) testing_support::WriteFile(F, "half");

  // Another creator finishes first, while this one fills its temporary file.
  std::string Temp;
  registry::CreateStoreFile(Path, [&](const std::string& Name) {
    Temp = Name;
    testing_support::WriteFile(Name, "mine");
    testing_support::WriteFile(Path, "theirs");
  });
  EXPECT_EQ(testing_support::ReadFile(Path), "theirs") << "a faster creator's store was replaced";
  EXPECT_FALSE(testing_support::Exists(Temp));
  for (const std::string& F : Abandoned) EXPECT_FALSE(testing_support::Exists(F)) << F;
  for (const std::string& F : Kept) EXPECT_TRUE(testing_support::Exists(F)) << F;

  // Alone, the creator's file becomes the store.
  const std::string Alone = Dir.File("alone.db");
  registry::CreateStoreFile(Alone, [&](const std::string& Name) { testing_support::WriteFile(Name, "mine"); });
  EXPECT_EQ(testing_support::ReadFile(Alone), "mine");
}

TEST(Store, AnUpdateWaitingForOneStoreHoldsNoOtherStoresUpdateOff) {
  TempDir Dir;
  const std::string Busy = Dir.File("busy/registry.db"), Free = Dir.File("free/registry.db");
  registry::MakeStoreFolder(Busy);
  // Another process's update holds the first store.
  const int Holder = open((Busy + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(Holder, 0);
  ASSERT_EQ(flock(Holder, LOCK_EX), 0);
  std::atomic<bool> WaiterDone{false};
  std::string WaiterSaw;
  std::thread Waiter([&] {
    WaiterSaw = testing_support::MessageOf([&] { registry::UpdateLock Lock(Busy); });
    WaiterDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the waiter is polling by now
  {
    registry::UpdateLock Lock(Free);
    EXPECT_FALSE(WaiterDone) << "the free store's lock waited for the busy store's waiter";
  }
  Waiter.join();
  EXPECT_NE(WaiterSaw.find("is busy"), std::string::npos) << WaiterSaw;
  close(Holder);
}

TEST(Store, RefusesDamagedAndForeignFilesAndLeavesThemAlone) {
  TempDir Dir;
  // A real store with a page in the middle overwritten.
  const std::string Damaged = Dir.File("damaged.db");
  {
    auto S = OpenForWriting(Damaged);
    const auto K = *S->CreateKey("SOFTWARE\\K");
    S->Begin();
    for (int I = 0; I < 2000; ++I)
      S->SetValue(K, "value" + std::to_string(I), TypeCode(RegType::String), std::string(100, 'x'));
    S->Commit();
  }
  std::string Bytes = testing_support::ReadFile(Damaged);
  ASSERT_GT(Bytes.size(), 4u * 4096);
  for (size_t I = size_t{2} * 4096; I < size_t{10} * 4096; ++I) Bytes[I] = static_cast<char>(0xA5);
  testing_support::WriteFile(Damaged, Bytes);

  // Another program's SQLite database.
  const std::string Foreign = Dir.File("foreign.db");
  {
    sqlite3* Db = nullptr;
    ASSERT_EQ(sqlite3_open(Foreign.c_str(), &Db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(Db, "CREATE TABLE notes(t); INSERT INTO notes VALUES('mine')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(Db);
  }
  const std::string Text = Dir.File("text.db");
  testing_support::WriteFile(Text, "[Quorvel]\nDLLPATH=/opt/kvx\n" + std::string(2000, '#'));

  const std::string Empty = Dir.File("empty.db");
  testing_support::WriteFile(Empty, "");

  // Every open checks the whole file, so a reader never shows garbage and a
  // writer never spreads the damage.
  const struct Case {
    const char* Name;
    std::string Path;
    std::string Message;  // what the failure starts with
  } Cases[] = {
      {"damaged pages", Damaged, "Registry store " + Damaged + ": is damaged: "},
      {"another program's database", Foreign,
       "Registry store " + Foreign + ": is not a registry store (another program's database)"},
      {"a text file", Text, "Registry store " + Text + ": is damaged or not a registry store: file is not a database"},
      {"zero bytes", Empty, "Registry store " + Empty + ": is damaged: the file is empty (0 bytes)"},
  };
  for (const Case& C : Cases) {
    const std::string Original = testing_support::ReadFile(C.Path);
    for (auto Mode : {Store::Access::Write, Store::Access::Read}) {
      try {
        Store::Open(C.Path, Mode);
        ADD_FAILURE() << C.Name << " was accepted";
      } catch (const registry::EStoreFailure& E) {
        EXPECT_EQ(std::string(E.what()).rfind(C.Message, 0), 0u) << C.Name << ": " << E.what();
      }
    }
    EXPECT_EQ(testing_support::ReadFile(C.Path), Original) << C.Name;
  }
}

TEST(Store, PermissionsDecideWritingButNotReading) {
  TempDir Dir;
  const std::string Path = Dir.File("store/registry.db");
  EXPECT_TRUE(registry::StoreWritable(Path)) << "a store that can still be made";
  OpenForWriting(Path);
  ASSERT_TRUE(registry::StoreWritable(Path));
  registry_test::MakeReadOnlyForAll(Dir.Path());

  const auto ReadAsUnprivileged = [&]() -> std::string {
    try {
      if (!Store::Open(Path, Store::Access::Read)->FindKey("SOFTWARE")) return "SOFTWARE is missing";
    } catch (const registry::EStoreFailure& E) {
      return E.what();
    }
    return "";
  };
  // The files a reader shares with the writers stayed when the writer closed,
  // so the store reads although neither it nor its folder may be written.
  EXPECT_EQ(registry_test::RunUnprivileged(ReadAsUnprivileged), "");

  const std::string Failure = registry_test::RunUnprivileged([&]() -> std::string {
    if (registry::StoreWritable(Path)) return "a store owned by someone else counts as writable";
    if (registry::StoreWritable(Dir.File("store/other/registry.db")))
      return "a store in a folder owned by someone else counts as writable";
    try {
      Store::Open(Path, Store::Access::Write);
      return "opened for writing";
    } catch (const ERegistryException& E) {
      return E.what();
    }
  });
  EXPECT_EQ(Failure, "Registry store " + Path + ": cannot be opened for writing: not writable for this user");

  if (geteuid() == 0) {
    // Without them (a store last written by an older build) the reader says
    // what is missing and what makes it.
    std::filesystem::remove(Path + "-shm");
    std::filesystem::remove(Path + "-wal");
    EXPECT_EQ(registry_test::RunUnprivileged(ReadAsUnprivileged),
              "Registry store " + Path + ": cannot be read by this user: its folder is not writable and " + Path +
                  "-shm, which readers share with its writers, is missing; the next apply by a user who may write "
                  "the store makes it");
  }
}

TEST(Store, FailuresNameTheStoreAndTheSystemsCauseNotTheStatement) {
  const struct Case {
    const char* Name;
    int Code;
    const char* Cause;
  } Cases[] = {
      {"full disk", ENOSPC, "No space left on device"},
      {"failing disk", EIO, "Input/output error"},
      {"file size limit", EFBIG, "File too large"},
  };
  for (const Case& C : Cases) {
    TempRegistry Reg;
    auto S = OpenForWriting(Reg.StorePath());
    const auto K = *S->CreateKey("SOFTWARE\\K");
    std::string Message = "(no failure)";
    {
      registry_test::FailingWrites Failing(C.Code);
      try {
        S->SetValue(K, "v", TypeCode(RegType::String), "x");
      } catch (const registry::EStoreFailure& E) {
        Message = E.what();
      }
    }
    EXPECT_EQ(Message, "Registry store " + Reg.StorePath() + ": cannot commit: " + C.Cause) << C.Name;
    EXPECT_FALSE(S->GetValue(K, "v")) << C.Name;
    // The store goes on working once the disk does.
    S->SetValue(K, "v", TypeCode(RegType::String), "y");
    EXPECT_EQ(S->GetValue(K, "v")->Data, "y") << C.Name;
  }
}

TEST(Store, StatementCacheFindsStatementsByTheirText) {
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
  {
    registry::StatementCache Cache(Db);
    const std::string First = "SELECT 1", Second = "SELECT 1";
    sqlite3_stmt* One = Cache.Get(First);
    ASSERT_NE(One, nullptr);
    EXPECT_EQ(Cache.Get(Second), One) << "the same text in another buffer";

    // A buffer reused for another statement must not find the one before.
    char Buffer[16] = "SELECT 2";
    sqlite3_stmt* Two = Cache.Get(Buffer);
    std::strcpy(Buffer, "SELECT 3");
    sqlite3_stmt* Three = Cache.Get(Buffer);
    ASSERT_NE(Three, nullptr);
    EXPECT_NE(Three, Two);
    EXPECT_STREQ(sqlite3_sql(Three), "SELECT 3");
    EXPECT_EQ(Cache.Size(), 3u);
    EXPECT_EQ(Cache.Get("SELECT FROM WHERE"), nullptr);
    EXPECT_EQ(Cache.Size(), 3u) << "a refused text is not kept";
  }
  sqlite3_close(Db);
}
