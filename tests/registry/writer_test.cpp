// The registry writer's contract over the SQLite store.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "registry/registry_store.h"
#include "registry/sqlite_registry_writer.h"
#include "registry_limit_cases.h"
#include "registry_test_support.h"
#include "setup/exceptions.h"
#include "tests/support/test_support.h"

using registry::Store;
using testing_support::TempRegistry;

namespace {

// Each call opens the store afresh for reading, apart from the writer under test, so a test sees
// what has been committed and not what the writer still holds in its transaction. A missing key
// and a missing value both give nullopt, so a caller that must tell them apart has to look the key
// up itself.
std::optional<std::string> ReadValue(const std::string& StorePath, const std::string& Key, const std::string& Name) {
  auto S = Store::Open(StorePath, Store::Access::Read);
  const auto K = S->FindKey(Key);
  if (!K) return std::nullopt;
  const auto V = S->GetValue(*K, Name);
  return V ? std::optional<std::string>(V->Data) : std::nullopt;
}

}  // namespace

TEST(Writer, KeyPresentMakeKeyAndTheirFailures) {
  TempRegistry Reg;
  SqliteRegistryWriter W(Reg.StorePath());
  W.SetRootKeyLocalMachine();
  W.SetLazyWrite(false);
  EXPECT_TRUE(W.KeyPresent("SOFTWARE")) << "a new store holds SOFTWARE";
  EXPECT_FALSE(W.KeyPresent("SOFTWARE\\Halvorn\\"));
  W.MakeKey("SOFTWARE\\Halvorn\\");
  EXPECT_TRUE(W.KeyPresent("software\\halvorn"));
  EXPECT_FALSE(Store::Open(Reg.StorePath(), Store::Access::Read)->FindKey("SOFTWARE\\Halvorn"))
      << "the new key is committed with the update";
  // MakeKey does not open the key it made.
  EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.PutString("Name", "x"); }),
            "Failed to set data for 'Name'");

  const std::pair<std::string, std::string> Refused[] = {
      {"\\SOFTWARE\\X", "The specified path is invalid."},
      {"SOFTWARE\\" + std::string(256, 'k'), "More data is available."}};
  for (const auto& Case : Refused)
    EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.MakeKey(Case.first); }),
              "Failed to create key " + Case.first + "\n\r" + Case.second);
  EXPECT_FALSE(W.KeyPresent("\\SOFTWARE"));
  W.EndUpdate();
  EXPECT_TRUE(Store::Open(Reg.StorePath(), Store::Access::Read)->FindKey("SOFTWARE\\Halvorn"));
}

TEST(Writer, AnUpdateIsOneTransactionForcedToDiskOnceByEndUpdate) {
  TempRegistry Reg;
  SqliteRegistryWriter W(Reg.StorePath());
  W.SetLazyWrite(false);
  const uint64_t Before = Store::TotalDurableCommits();
  W.MakeKey("SOFTWARE\\Halvorn\\");
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\A\\B\\"));
  W.PutString("One", "1");
  W.PutString("Two", "2=two");
  EXPECT_TRUE(W.KeyPresent("SOFTWARE\\Halvorn\\A\\B")) << "the writer sees its own key";
  W.PutString("Three", "3");  // KeyPresent left the open key alone
  W.EndKey();
  EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.PutString("Four", "4"); }),
            "Failed to set data for 'Four'")
      << "no key is open after EndKey";
  W.EndKey();  // ending with no key open does nothing
  // Opening another key ends the one still open.
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\C\\"));
  W.PutString("c", "1");
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\D\\"));
  W.PutString("d", "1");
  EXPECT_FALSE(Store::Open(Reg.StorePath(), Store::Access::Read)->FindKey("SOFTWARE\\Halvorn"))
      << "other readers see nothing of the update before EndUpdate";
  EXPECT_EQ(Store::TotalDurableCommits(), Before) << "ending a key forces nothing to disk";

  W.EndUpdate();
  EXPECT_EQ(Store::TotalDurableCommits(), Before + 1) << "one forced commit for the whole update";
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\A\\B", "Two"), "2=two");
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\A\\B", "Three"), "3");
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\C", "c"), "1");
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\D", "d"), "1") << "EndUpdate ends the open key";
  W.EndUpdate();  // ending again does nothing
  EXPECT_EQ(Store::TotalDurableCommits(), Before + 1);

  // The same writer serves a next update, a transaction of its own.
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\E\\"));
  W.PutString("e", "1");
  W.EndUpdate();
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\E", "e"), "1");
}

TEST(Writer, AFailedOpenLeavesNoKeyOpen) {
  TempRegistry Reg;
  SqliteRegistryWriter W(Reg.StorePath());
  W.SetLazyWrite(false);
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\Good\\"));
  W.PutString("kept", "1");
  EXPECT_FALSE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\" + std::string(300, 'x') + "\\"));
  EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.PutString("first", "1"); }),
            "Failed to set data for 'first'\n\rMore data is available.");
  W.EndUpdate();
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\Good", "kept"), "1")
      << "a refused key leaves the update's earlier writes alone";
  EXPECT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\Next\\")) << "the writer goes on working";
}

// What Windows' registry functions refuse is refused here with Windows' own
// text for the same code, after the writer's message: a file that fails
// there fails here, and says the same.
TEST(Writer, TheRegistrysLimitsFailAsOnWindowsInItsWords) {
  const std::map<unsigned long, std::string> WindowsText = {
      {87, "The parameter is incorrect."},
      {234, "More data is available."},
      {1113, "No mapping for the Unicode character exists in the target multi-byte code page."}};
  TempRegistry Reg;
  SqliteRegistryWriter W(Reg.StorePath());
  W.SetLazyWrite(false);
  for (const registry_limits::Case& C : registry_limits::Cases("SOFTWARE\\Halvorn")) {
    SCOPED_TRACE(C.Name);
    const std::string Reason = C.Code ? "\n\r" + WindowsText.at(C.Code) : "";
    EXPECT_EQ(W.OpenOrCreateKey(C.KeyPath), C.KeyOpens);
    EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.PutString(C.ValueName, C.Data); }),
              C.Code ? "Failed to set data for '" + C.ValueName + "'" + Reason : "(no failure)");
    W.EndUpdate();
    if (C.KeyOpens) {
      EXPECT_EQ(ReadValue(Reg.StorePath(), C.KeyPath, C.ValueName),
                C.Code ? std::nullopt : std::optional<std::string>(C.Data));
    } else {
      EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.MakeKey(C.KeyPath); }),
                "Failed to create key " + C.KeyPath + Reason);
      EXPECT_FALSE(W.KeyPresent(C.KeyPath));
    }
  }
  EXPECT_FALSE(Store::Open(Reg.StorePath(), Store::Access::Read)->FindKey("SOFTWARE\\Halvorn\\d"))
      << "a refused path leaves none of its levels behind";

  // The reason belongs to the key that failed: once that is ended, a value
  // written with no key open fails with the bare message.
  ASSERT_FALSE(W.OpenOrCreateKey(registry_limits::PathOfLength("SOFTWARE\\Halvorn", 261)));
  W.EndKey();
  EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.PutString("C", "x"); }),
            "Failed to set data for 'C'");
}

TEST(Writer, ReleasingTheWriterCommitsAnUpdateNotEnded) {
  TempRegistry Reg;
  {
    SqliteRegistryWriter W(Reg.StorePath());
    W.SetLazyWrite(false);
    ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\K\\"));
    W.PutString("written", "before the failure");
    // A caller that stops here without EndUpdate.
  }
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\K", "written"), "before the failure");
}

TEST(Writer, AStoreTheUserCannotWriteHasNoKeys) {
  TempRegistry Reg;
  // The returned store is released at once; the call is there to create the store before its
  // directory becomes read-only.
  Store::Open(Reg.StorePath(), Store::Access::Write);
  registry_test::MakeReadOnlyForAll(std::filesystem::path(Reg.StorePath()).parent_path());
  // The steps report through the returned string: the first one that goes wrong names itself, and
  // an empty string means that all held.
  const std::string Failure = registry_test::RunUnprivileged([&]() -> std::string {
    SqliteRegistryWriter W(Reg.StorePath());
    W.SetLazyWrite(false);
    // The store does hold SOFTWARE, but the writer reports it absent when it cannot write there,
    // which is how an update learns that it cannot go on.
    if (W.KeyPresent("SOFTWARE")) return "SOFTWARE is present";
    if (W.OpenOrCreateKey("SOFTWARE\\Halvorn\\")) return "a key was opened";
    if (testing_support::MessageOf<ERegistryException>([&] { W.MakeKey("SOFTWARE\\X"); }) !=
        "Failed to create key SOFTWARE\\X")
      return "MakeKey did not fail as expected";
    return "";
  });
  EXPECT_EQ(Failure, "");
}

TEST(Writer, AFailureOfTheStoreIsToldAfterTheWritersOwnMessage) {
  TempRegistry Reg;
  const std::string Cause = "Registry store " + Reg.StorePath() + ": cannot commit: No space left on device";
  SqliteRegistryWriter W(Reg.StorePath());
  W.SetLazyWrite(false);
  ASSERT_TRUE(W.KeyPresent("SOFTWARE"));
  {
    registry_test::FailingWrites Full(ENOSPC);
    W.MakeKey("SOFTWARE\\Halvorn\\");
    ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\K\\"));
    W.PutString("v", "1");  // kept in the transaction until the update is ended
    W.EndKey();
    EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.EndUpdate(); }),
              "Failed to flush the update\n\r" + Cause);
  }
  EXPECT_FALSE(Store::Open(Reg.StorePath(), Store::Access::Read)->FindKey("SOFTWARE\\Halvorn"))
      << "a commit that failed is discarded whole";
  // The writer goes on with a next update.
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\K\\"));
  W.PutString("v", "2");
  W.EndUpdate();
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\K", "v"), "2");
}

TEST(Writer, ACommitThatFailsAsTheWriterIsReleasedIsNotSilent) {
  TempRegistry Reg;
  testing::internal::CaptureStderr();
  {
    std::optional<registry_test::FailingWrites> Full;  // outlives the writer
    SqliteRegistryWriter W(Reg.StorePath());
    W.SetLazyWrite(false);
    ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\K\\"));
    W.PutString("v", "1");
    Full.emplace(ENOSPC);
    // A caller that stops here releases the writer with the update not ended.
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to flush the update\n\rRegistry store " + Reg.StorePath() +
                                                        ": cannot commit: No space left on device\n");
  EXPECT_FALSE(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\K", "v"));
}

// SQLite may roll a whole transaction back when a write fails for want of
// space: then nothing of the update is there, and its end must say so
// rather than pass for having kept what came before the failure.
TEST(Writer, AnUpdateTheStoreRolledBackItselfIsToldAtItsEnd) {
  TempRegistry Reg;
  SqliteRegistryWriter W(Reg.StorePath());
  W.SetLazyWrite(false);
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\A\\"));
  W.PutString("before", "1");
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\K\\"));
  std::string Failure = "(no failure)";
  {
    registry_test::FailingWrites Full(ENOSPC);
    // More than SQLite keeps in memory: it must write into its log before the commit.
    for (int I = 0; I < 4000 && Failure == "(no failure)"; ++I)
      Failure = testing_support::MessageOf<ERegistryException>(
          [&] { W.PutString("v" + std::to_string(I), std::string(4000, 'x')); });
  }
  EXPECT_NE(Failure.find("\n\rRegistry store " + Reg.StorePath() + ": cannot write to it: No space left on device"),
            std::string::npos)
      << Failure;
  // What the end says and what the store holds agree (SQLite 3.40 rolls back here).
  const std::string Ending = testing_support::MessageOf<ERegistryException>([&] { W.EndUpdate(); });
  if (ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\A", "before")) {
    EXPECT_EQ(Ending, "(no failure)");
  } else {
    EXPECT_EQ(Ending, "Failed to flush the update\n\rRegistry store " + Reg.StorePath() +
                          ": rolled the update back after a failed write: none of it was written");
  }
}
