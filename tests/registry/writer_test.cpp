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
  EXPECT_TRUE(Store::Open(Reg.StorePath(), Store::Access::Read)->FindKey("SOFTWARE\\Halvorn"))
      << "MakeKey commits at once";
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
}

TEST(Writer, EachKeyIsOneTransactionEndedByEndKey) {
  TempRegistry Reg;
  SqliteRegistryWriter W(Reg.StorePath());
  W.SetLazyWrite(false);
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\A\\B\\"));
  W.PutString("One", "1");
  W.PutString("Two", "2=two");
  EXPECT_TRUE(W.KeyPresent("SOFTWARE\\Halvorn\\A\\B")) << "the writer sees its own key";
  EXPECT_FALSE(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\A\\B", "One"))
      << "other readers see nothing of a key before EndKey";
  W.PutString("Three", "3");  // KeyPresent left the open key alone
  const uint64_t Before = Store::TotalDurableCommits();
  W.EndKey();
  EXPECT_EQ(Store::TotalDurableCommits(), Before + 1);
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\A\\B", "Two"), "2=two");
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\A\\B", "Three"), "3");
  EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.PutString("Four", "4"); }),
            "Failed to set data for 'Four'")
      << "no key is open after EndKey";
  W.EndKey();  // ending with no key open does nothing

  // Opening another key ends the one still open.
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\C\\"));
  W.PutString("c", "1");
  ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\D\\"));
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\C", "c"), "1");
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
  W.EndKey();
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\Good", "kept"), "1");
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
    W.EndKey();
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

TEST(Writer, ReleasingTheWriterCommitsTheOpenKey) {
  TempRegistry Reg;
  {
    SqliteRegistryWriter W(Reg.StorePath());
    W.SetLazyWrite(false);
    ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\K\\"));
    W.PutString("written", "before the failure");
    // The update stops here with a failure: no EndKey.
  }
  EXPECT_EQ(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\K", "written"), "before the failure");
}

TEST(Writer, AStoreTheUserCannotWriteHasNoKeys) {
  TempRegistry Reg;
  Store::Open(Reg.StorePath(), Store::Access::Write);
  registry_test::MakeReadOnlyForAll(std::filesystem::path(Reg.StorePath()).parent_path());
  const std::string Failure = registry_test::RunUnprivileged([&]() -> std::string {
    SqliteRegistryWriter W(Reg.StorePath());
    W.SetLazyWrite(false);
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
    EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.MakeKey("SOFTWARE\\Halvorn\\"); }),
              "Failed to create key SOFTWARE\\Halvorn\\\n\r" + Cause);
    ASSERT_TRUE(W.OpenOrCreateKey("SOFTWARE\\Halvorn\\K\\"));
    W.PutString("v", "1");  // kept in the transaction until the key is ended
    EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { W.EndKey(); }),
              "Failed to flush key SOFTWARE\\Halvorn\\K\\\n\r" + Cause);
  }
  EXPECT_FALSE(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\K", "v"));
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
    // An update that stopped here releases the writer with the key open.
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to flush key SOFTWARE\\Halvorn\\K\\\n\rRegistry store " +
                                                        Reg.StorePath() + ": cannot commit: No space left on device\n");
  EXPECT_FALSE(ReadValue(Reg.StorePath(), "SOFTWARE\\Halvorn\\K", "v"));
}
