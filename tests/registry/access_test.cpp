// The registry access contract of this platform (the SQLite store off Windows,
// the real registry under Wine), through the factory the programs use.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/platform.h"
#include "setup/ansi_text.h"
#include "setup/ascii.h"
#include "setup/exceptions.h"
#include "setup/registry_key_path.h"
#include "setup/registry_value.h"
#include "tests/support/raw_registry.h"
#include "tests/support/test_support.h"
#ifndef _WIN32
#include "registry/registry_store.h"
#endif

namespace {

using testing_support::MessageOf;
using testing_support::TempRegistry;

std::vector<std::string> Lowered(std::vector<std::string> Names) {
  for (std::string& N : Names) N = AsciiLower(N);
  return Names;
}

TEST(RegistryAccess, AFreshRegistryHoldsSoftwareAndNothingOfOurs) {
  TempRegistry Registry;
  const auto Read = NewRegistryAccess(RegistryMode::Read, DefaultRegistryView);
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
  const auto A = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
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
      {"Latin", 1, "caf\u00e9"},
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
  const auto A = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
  // UTF-8 text, as the access takes it: Z\u00fcrich, L\u00e4nge.
  const std::string Key = "SOFTWARE\\Halvorn\\Z\u00fcrich";
  A->CreateKey(Key + "\\Sub");
  A->SetValue(Key, {"L\u00e4nge", 1, "10"});
  A->CreateKey("SOFTWARE\\HALVORN\\Z\u00dcRICH\\SUB");
  A->SetValue("software\\halvorn\\z\u00dcrich", {"L\u00c4NGE", 1, "20"});
  const std::string Halvorn = A->StoredPath("SOFTWARE\\Halvorn").value_or("(missing)");
  EXPECT_EQ(A->SubKeys(Halvorn), std::vector<std::string>{"Z\u00fcrich"});
  EXPECT_EQ(A->StoredPath("SOFTWARE\\Halvorn\\Z\u00dcRICH\\SUB"), Halvorn + "\\Z\u00fcrich\\Sub");
  EXPECT_EQ(A->StoredLevels("SOFTWARE\\Halvorn\\Z\u00dcRICH\\Missing\\Below").size(), 3u);
  const auto Values = A->Values(Key);
  ASSERT_EQ(Values.size(), 1u);
  EXPECT_EQ(Values[0].Name, "L\u00e4nge") << "the name it was made with";
  EXPECT_EQ(Values[0].Data, "20");

  // Each pair of the code page's letters is one name; other bytes are not
  // (the code page's bytes, given to the access as UTF-8).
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
  for (Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Made = Utf8FromAnsi(C.Made);
    C.Asked = Utf8FromAnsi(C.Asked);
    EXPECT_EQ(registry::SameName("k" + C.Made, "K" + C.Asked), C.Same);
    A->CreateKey(Key + "\\k" + C.Made);
    EXPECT_EQ(A->StoredPath(Key + "\\K" + C.Asked).has_value(), C.Same);
    A->SetValue(Key, {"v" + C.Made, 1, "x"});
    EXPECT_EQ(A->GetValue(Key, "V" + C.Asked).has_value(), C.Same);
  }
}

// One order of names on every system, the registry's: the ordinal compare of
// the upper-case forms in UTF-16 units. A lower-case fold would put "a_b"
// before "aB", and the Windows-1252 bytes would put OE, Y-diaeresis,
// Z-caron and the euro sign in another order.
TEST(RegistryAccess, NamesListInTheRegistrysOrder) {
  const std::vector<std::string> Ordered = {
      "A", "aB", "AC", "a[", "a_b", "Zz", "Z\u00fcrich", "_x", "\u0153uvre", "\u00ff", "\u017d\u00e9ro", "\u20acuro",
  };
  for (size_t I = 0; I < Ordered.size(); ++I)
    for (size_t J = 0; J < Ordered.size(); ++J) {
      const int Order = registry::CompareNames(Ordered[I], Ordered[J]);
      EXPECT_EQ(Order < 0 ? -1 : Order > 0 ? 1 : 0, I < J ? -1 : I > J ? 1 : 0) << Ordered[I] << " " << Ordered[J];
    }
  EXPECT_LT(registry::CompareNames("\u0100", "\u00ff"), 0) << "the capital of \u00ff is U+0178";

  TempRegistry Registry;
  const auto A = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
  const std::string Key = "SOFTWARE\\Halvorn\\Order";
  A->CreateKey(Key);
  // Made in an order of their own, so the listing cannot be the order of making.
  for (size_t I = 0; I < Ordered.size(); ++I) A->CreateKey(Key + "\\" + Ordered[(I * 5) % Ordered.size()]);
  EXPECT_EQ(A->SubKeys(Key), Ordered);
}

// String data as Windows keeps it (UTF-16LE): where its text would not give
// its bytes back, the value carries the bytes themselves. Windows' access
// reads and writes them exactly; the store, which keeps text, refuses them.
TEST(RegistryAccess, StringDataThatIsNotWholeTextKeepsItsBytes) {
  const struct {
    const char* Name;
    uint32_t Type;
    std::string Bytes;
    std::string Text;
    bool KeepsBytes;
  } Cases[] = {
      {"well-formed", 1, std::string("a\0b\0\0\0", 6), "ab", false},
      {"odd count", 1, std::string("a\0b\0c", 5), "ab\uFFFD", true},
      {"no final zero", 1, std::string("a\0b\0", 4), "ab", true},
      {"empty", 1, "", "", true},
      {"only its zero", 1, std::string(2, '\0'), "", false},
      {"two final zeros", 1, std::string("a\0\0\0\0\0", 6), std::string("a\0", 2), false},
      {"expandable without its zero", 2, std::string("%\0A\0%\0", 6), "%A%", true},
      {"multi-string of odd size", 7, std::string("a\0b", 3), "a\uFFFD", true},
      {"multi-string", 7, std::string("a\0\0\0\0\0", 6), std::string("a\0\0", 3), false},
      {"a lone surrogate", 1, std::string("\x00\xD8\0\0", 4), "\xED\xA0\x80", false},
  };
  TempRegistry Registry;
  const auto A = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
  const std::string Key = "SOFTWARE\\Halvorn\\Bytes";
  A->CreateKey(Key);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const RegValue V = registry::StringValue(C.Name, C.Type, C.Bytes);
    EXPECT_EQ(V.Data, C.Text);
    EXPECT_EQ(V.Utf16Le.has_value(), C.KeepsBytes);
    EXPECT_EQ(registry::RegistryBytes(V), C.Bytes) << "the same bytes back";
#ifdef _WIN32
    // Seeded with the system's own call; read, and written again under
    // another name, through the access.
    testing_support::SetRawValue(Key, C.Name, {C.Type, C.Bytes});
    const auto Read = A->GetValue(Key, C.Name);
    ASSERT_TRUE(Read);
    EXPECT_EQ(Read->Data, C.Text);
    EXPECT_EQ(Read->Utf16Le, V.Utf16Le);
    A->SetValue(Key, {std::string(C.Name) + " again", Read->Type, Read->Data, Read->Utf16Le});
    EXPECT_EQ(testing_support::GetRawValue(Key, std::string(C.Name) + " again"),
              (testing_support::RawValue{C.Type, C.Bytes}));
#else
    if (!C.KeepsBytes) continue;
    EXPECT_EQ(MessageOf([&] { A->SetValue(Key, V); }),
              "cannot set the value '" + std::string(C.Name) +
                  "' of HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Bytes: its " + std::to_string(C.Bytes.size()) +
                  " bytes of UTF-16 data are not whole text (an odd number of bytes, or no final zero), and the "
                  "registry store keeps string data as text; nothing was written");
    EXPECT_FALSE(A->GetValue(Key, C.Name));
#endif
  }
}

TEST(RegistryAccess, ATransactionIsAllOrNothingWhereThereAreTransactions) {
  TempRegistry Registry;
  const auto A = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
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
  EXPECT_EQ(NewRegistryAccess(RegistryMode::Read, DefaultRegistryView)->GetValue("SOFTWARE\\Halvorn", "x")->Data, "2");
}

}  // namespace

namespace {

// Text the ANSI code page lacks, as another program writes it with the
// registry's Unicode calls: CJK, Greek, a pair of surrogates and a lone one.
const std::string Foreign = "3.2 \u65e5\u672c \u03a9";
const std::string Japan = "\u65e5\u672c";
const std::string LoneSurrogate = "a\xED\xA0\x80z";  // U+D800 without its partner

}  // namespace

TEST(RegistryAccess, TextOutsideTheAnsiCodePageIsKeptOrRefusedNeverTurnedIntoQuestionMarks) {
  TempRegistry Registry;
  const auto A = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
  const std::string Key = "SOFTWARE\\Halvorn\\Wide";
  A->CreateKey(Key);
  const struct {
    const char* What;
    std::string Key;
    RegValue Value;
  } Cases[] = {
      {"string data", Key, {"Version", 1, Foreign}},
      {"a value name", Key, {Japan, 1, "x"}},
      {"expandable string data with a character beyond the first plane", Key, {"Emoji", 2, "%A%\U0001F600"}},
      {"multi-string data", Key, {"Multi", 7, std::string("\u03a9\0\u65e5\0\0\0", 9)}},
      {"a lone surrogate", Key, {"Lone", 1, LoneSurrogate}},
      {"a key name", Key + "\\" + Japan, {"Inner", 1, "y"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
#ifdef _WIN32
    // The registry keeps UTF-16: what was written is read back unit for unit.
    A->CreateKey(C.Key);
    A->SetValue(C.Key, C.Value);
    const auto Got = A->GetValue(C.Key, C.Value.Name);
    ASSERT_TRUE(Got);
    EXPECT_EQ(Got->Name, C.Value.Name);
    EXPECT_EQ(Got->Data, C.Value.Data);
#else
    // The store keeps Windows-1252: the write is refused, naming what and why.
    const std::string Message = MessageOf([&] {
      A->CreateKey(C.Key);
      A->SetValue(C.Key, C.Value);
    });
    EXPECT_NE(Message.find("the registry store holds Windows-1252 text"), std::string::npos) << Message;
    EXPECT_NE(Message.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Wide"), std::string::npos) << Message;
    EXPECT_FALSE(A->GetValue(C.Key, C.Value.Name)) << "nothing of it was written";
#endif
  }
#ifdef _WIN32
  // A key named in characters the code page lacks is listed, walked into and deleted.
  EXPECT_EQ(A->SubKeys(Key), std::vector<std::string>{Japan});
  EXPECT_EQ(A->StoredPath(Key + "\\" + Japan), A->StoredPath(Key).value_or("(missing)") + "\\" + Japan);
  EXPECT_TRUE(A->DeleteTree(Key));
  EXPECT_FALSE(A->StoredPath(Key));
#else
  EXPECT_TRUE(A->SubKeys(Key).empty());
  EXPECT_TRUE(A->Values(Key).empty());
  // Reading a name the store cannot hold finds nothing, and deleting it deletes nothing.
  EXPECT_FALSE(A->StoredPath(Key + "\\" + Japan));
  EXPECT_FALSE(A->DeleteValue(Key, Japan));
  EXPECT_FALSE(A->DeleteTree(Key + "\\" + Japan));
#endif
}

#ifndef _WIN32
// The store keeps Windows-1252 bytes; the access gives and takes UTF-8, both
// ways exactly, the five bytes the code page leaves undefined included.
TEST(RegistryAccess, TheStoresWindows1252BytesAreUtf8ThroughTheAccess) {
  TempRegistry Registry;
  const std::string Bytes = "caf\xE9 \x80\x81\x9F";
  const std::string Text = "caf\u00e9 \u20ac\u0081\u0178";
  {
    auto S = registry::Store::Open(Registry.StorePath(), registry::Store::Access::Write);
    const auto Key = S->CreateKey("SOFTWARE\\" + Bytes);
    ASSERT_TRUE(Key);
    S->SetValue(*Key, Bytes, 1, Bytes);
    S->SetValue(*Key, "multi", 7, Bytes + '\0' + Bytes + std::string(2, '\0'));
    S->SetValue(*Key, "bin", 3, Bytes);
  }
  const auto A = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
  EXPECT_EQ(A->SubKeys("SOFTWARE"), std::vector<std::string>{Text});
  const auto Values = A->Values("SOFTWARE\\" + Text);
  ASSERT_EQ(Values.size(), 3u);
  EXPECT_EQ(Values[0].Name, Text);
  EXPECT_EQ(Values[0].Data, Text);
  EXPECT_EQ(Values[1].Data, Text + '\0' + Text + std::string(2, '\0'));
  EXPECT_EQ(Values[2].Data, Bytes) << "binary data stays bytes";

  A->CreateKey("SOFTWARE\\" + Text + "\\" + Text);
  A->SetValue("SOFTWARE\\" + Text + "\\" + Text, {Text, 2, Text});
  auto S = registry::Store::Open(Registry.StorePath(), registry::Store::Access::Read);
  const auto Key = S->FindKey("SOFTWARE\\" + Bytes + "\\" + Bytes);
  ASSERT_TRUE(Key) << "the key was written in Windows-1252";
  EXPECT_EQ(S->KeyName(*Key), Bytes);
  const auto Value = S->GetValue(*Key, Bytes);
  ASSERT_TRUE(Value);
  EXPECT_EQ(Value->Data, Bytes);

  // A key name of 255 characters fits, however many bytes UTF-8 takes for them.
  std::string Long;
  for (int I = 0; I < 255; ++I) Long += "\u00e9";
  A->CreateKey("SOFTWARE\\" + Long);
  EXPECT_EQ(A->StoredPath("SOFTWARE\\" + Long), "SOFTWARE\\" + Long);
  EXPECT_EQ(A->SubKeys("SOFTWARE").size(), 2u);
}

// The access compares UTF-8 names; the store compares its FoldName column. For
// every pair of the code page's characters the two agree on which names are one.
TEST(RegistryAccess, Utf8NameCompareAgreesWithTheStoresFold) {
  int Disagreements = 0;
  for (int X = 1; X < 256; ++X)
    for (int Y = 1; Y < 256; ++Y) {
      const std::string A(1, static_cast<char>(X)), B(1, static_cast<char>(Y));
      const bool Store = registry::FoldName(A) == registry::FoldName(B);
      const bool Access = registry::SameName("k" + Utf8FromAnsi(A), "K" + Utf8FromAnsi(B));
      if (Store != Access && ++Disagreements < 5) ADD_FAILURE() << "bytes " << X << " and " << Y;
    }
  EXPECT_EQ(Disagreements, 0);
  EXPECT_NE(registry::CompareNames("\u0100", "\u0101"), 0) << "a case the store does not hold is no case here";
}
#endif
