// The registry access contract of this platform (the SQLite store off Windows,
// the real registry under Wine), through the factory the programs use.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ascii.h"
#include "exceptions.h"
#include "platform.h"
#include "registry_key_path.h"
#include "test_support.h"

namespace {

using testing_support::MessageOf;
using testing_support::TempRegistry;

std::vector<std::string> Lowered(std::vector<std::string> Names) {
  for (std::string& N : Names) N = AsciiLower(N);
  return Names;
}

TEST(RegistryAccess, AFreshRegistryHoldsSoftwareAndNothingOfOurs) {
  TempRegistry Registry;
  const auto Read = NewRegistryAccess(RegistryMode::Read);
  EXPECT_EQ(AsciiLower(Read->StoredPath("software").value_or("(missing)")), "software");
  EXPECT_FALSE(Read->StoredPath("SOFTWARE\\Halvorn"));
  const auto Top = Lowered(Read->SubKeys(""));
  EXPECT_NE(std::find(Top.begin(), Top.end(), "software"), Top.end());
  EXPECT_FALSE(Read->GetValue("SOFTWARE\\Halvorn\\Quorvel", "DLLPATH"));
  EXPECT_NE(MessageOf([&] { Read->Values("SOFTWARE\\Halvorn"); }).find("Halvorn"), std::string::npos)
      << "a missing key is a failure that names it";
#ifndef _WIN32
  EXPECT_FALSE(testing_support::Exists(Registry.StorePath())) << "reading never makes the store";
#endif
}

TEST(RegistryAccess, KeysValuesAndDeletions) {
  TempRegistry Registry;
  const auto A = NewRegistryAccess(RegistryMode::Write);
  const std::string Key = "SOFTWARE\\Halvorn\\Mixed";
  A->CreateKey(Key + "\\beta");
  A->CreateKey(Key + "\\Alpha\\Deep");
  A->CreateKey(Key + "\\gamma");
  const std::string Stored = A->StoredPath("software\\halvorn\\mixed").value_or("(missing)");
  EXPECT_EQ(AsciiLower(Stored), AsciiLower(Key));
  EXPECT_EQ(Stored.substr(Stored.size() - 13), "Halvorn\\Mixed") << "the case the key was made with";
  EXPECT_EQ(A->StoredPath(Key + "\\ALPHA\\deep"), Stored + "\\Alpha\\Deep");
  EXPECT_EQ(A->SubKeys(Key), (std::vector<std::string>{"Alpha", "beta", "gamma"})) << "ordered without regard to case";

  const std::vector<RegValue> Written = {
      {"Text", 1, "a=b"},
      {"", 1, "default"},
      {"Expand", 2, "%SystemRoot%\\x"},
      {"Bytes", 3, std::string("\x00\x01\xFF", 3)},
      {"Number", 4, std::string("\x78\x56\x34\x12", 4)},
      {"Lines", 7, std::string("one\0two\0\0", 9)},
      {"Empty", 1, ""},
      {"Latin", 1, "caf\xE9"},
  };
  for (const RegValue& V : Written) A->SetValue(Key, V);
  A->SetValue(Key, {"TEXT", 1, "c=d"});  // another case: the data changes, not the stored name
  const auto Read = A->Values(Key);
  ASSERT_EQ(Read.size(), Written.size());
  for (const RegValue& V : Written) {
    const auto Got = A->GetValue(Key, AsciiLower(V.Name));
    ASSERT_TRUE(Got) << V.Name;
    EXPECT_EQ(Got->Name, V.Name);
    EXPECT_EQ(Got->Type, V.Type) << V.Name;
    EXPECT_EQ(Got->Data, V.Name == "Text" ? "c=d" : V.Data) << V.Name << ": strings come back without a final zero";
  }
  EXPECT_NE(MessageOf([&] {
              A->SetValue(Key + "\\Missing", {"x", 1, "y"});
            }).find("Missing"),
            std::string::npos)
      << "a value goes into an existing key only";

  EXPECT_TRUE(A->DeleteValue(Key, "TEXT"));
  EXPECT_FALSE(A->DeleteValue(Key, "Text"));
  EXPECT_FALSE(A->DeleteValue(Key + "\\Missing", "Text"));
  EXPECT_TRUE(A->DeleteTree(Key + "\\alpha"));
  EXPECT_FALSE(A->StoredPath(Key + "\\Alpha"));
  EXPECT_FALSE(A->DeleteTree(Key + "\\alpha"));
  EXPECT_EQ(A->SubKeys(Key), (std::vector<std::string>{"beta", "gamma"}));
  EXPECT_NE(MessageOf([&] { A->DeleteTree(""); }), "(no failure)") << "the root is never deleted";
}

TEST(RegistryAccess, NamesCompareWithoutRegardToTheCaseOfAnyLetter) {
  TempRegistry Registry;
  const auto A = NewRegistryAccess(RegistryMode::Write);
  // Windows-1252 text: Z\xFCrich, L\xE4nge.
  const std::string Key = "SOFTWARE\\Halvorn\\Z\xFCrich";
  A->CreateKey(Key + "\\Sub");
  A->SetValue(Key, {"L\xE4nge", 1, "10"});
  A->CreateKey("SOFTWARE\\HALVORN\\Z\xDCRICH\\SUB");
  A->SetValue("software\\halvorn\\z\xDCrich", {"L\xC4NGE", 1, "20"});
  const std::string Halvorn = A->StoredPath("SOFTWARE\\Halvorn").value_or("(missing)");
  EXPECT_EQ(A->SubKeys(Halvorn), std::vector<std::string>{"Z\xFCrich"});
  EXPECT_EQ(A->StoredPath("SOFTWARE\\Halvorn\\Z\xDCRICH\\SUB"), Halvorn + "\\Z\xFCrich\\Sub");
  EXPECT_EQ(A->StoredLevels("SOFTWARE\\Halvorn\\Z\xDCRICH\\Missing\\Below").size(), 3u);
  const auto Values = A->Values(Key);
  ASSERT_EQ(Values.size(), 1u);
  EXPECT_EQ(Values[0].Name, "L\xE4nge") << "the name it was made with";
  EXPECT_EQ(Values[0].Data, "20");

  // Each pair of the code page's letters is one name; other bytes are not.
  struct Case {
    const char* Name;
    std::string Made, Asked;
    bool Same;
  } Cases[] = {
      {"A-grave", "\xC0", "\xE0", true},
      {"thorn", "\xDE", "\xFE", true},
      {"S-caron", "\x8A", "\x9A", true},
      {"OE", "\x8C", "\x9C", true},
      {"Z-caron", "\x8E", "\x9E", true},
      {"Y-diaeresis", "\x9F", "\xFF", true},
      {"times is no letter", "\xD7", "\xF7", false},
      {"sharp s has no capital here", "\xDF", "SS", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(registry::SameName("k" + C.Made, "K" + C.Asked), C.Same);
    A->CreateKey(Key + "\\k" + C.Made);
    EXPECT_EQ(A->StoredPath(Key + "\\K" + C.Asked).has_value(), C.Same);
    A->SetValue(Key, {"v" + C.Made, 1, "x"});
    EXPECT_EQ(A->GetValue(Key, "V" + C.Asked).has_value(), C.Same);
  }
}

TEST(RegistryAccess, ATransactionIsAllOrNothingWhereThereAreTransactions) {
  TempRegistry Registry;
  const auto A = NewRegistryAccess(RegistryMode::Write);
  A->CreateKey("SOFTWARE\\Halvorn");
  if (!A->Transactional()) GTEST_SKIP() << "this registry has no transactions";
  A->Begin();
  A->CreateKey("SOFTWARE\\Halvorn\\New");
  A->SetValue("SOFTWARE\\Halvorn", {"X", 1, "1"});
  A->Rollback();
  EXPECT_FALSE(A->StoredPath("SOFTWARE\\Halvorn\\New"));
  EXPECT_FALSE(A->GetValue("SOFTWARE\\Halvorn", "X"));
  A->Begin();
  A->SetValue("SOFTWARE\\Halvorn", {"X", 1, "2"});
  A->Commit();
  EXPECT_EQ(NewRegistryAccess(RegistryMode::Read)->GetValue("SOFTWARE\\Halvorn", "x")->Data, "2");
}

}  // namespace
