// The command-line tool's registry work over a registry that fails: the dry
// run of diff and apply never takes a registry it cannot read for an empty
// one, and an import on a registry without transactions puts back what it
// changed when a later change fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "changes/dry_run_writer.h"
#include "changes/reg_file.h"
#include "changes/reg_import.h"
#include "cli_support.h"
#include "platform/platform.h"
#include "setup/ascii.h"
#include "setup/exceptions.h"
#include "tests/support/test_support.h"

using testing_support::TempRegistry;

namespace {

// This platform's registry with faults chosen by the test, and without
// transactions, as the Windows registry is.
class FaultyRegistry final : public RegistryAccess {
 public:
  explicit FaultyRegistry(std::unique_ptr<RegistryAccess> Inner) : FInner(std::move(Inner)) {}

  std::string FailingRead;  // "StoredPath" (and StoredLevels), "SubKeys", "Values" or "GetValue": that read fails
  int FailingWrite = 0;     // the write (from 1) that fails, and every one after it when FailOnward
  bool FailOnward = false;
  int Writes = 0;
  int* Counted = &Writes;  // where writes are counted: another registry's count, to count the writes of both

  std::optional<std::string> StoredPath(const std::string& Path) override {
    Read("StoredPath", Path);
    return FInner->StoredPath(Path);
  }
  std::vector<std::string> StoredLevels(const std::string& Path) override {
    Read("StoredPath", Path);
    return FInner->StoredLevels(Path);
  }
  std::vector<std::string> SubKeys(const std::string& Path) override {
    Read("SubKeys", Path);
    return FInner->SubKeys(Path);
  }
  std::vector<RegValue> Values(const std::string& Path) override {
    Read("Values", Path);
    return FInner->Values(Path);
  }
  std::optional<RegValue> GetValue(const std::string& Path, const std::string& Name) override {
    Read("GetValue", Path);
    return FInner->GetValue(Path, Name);
  }
  void CreateKey(const std::string& Path) override {
    Write(Path);
    FInner->CreateKey(Path);
  }
  void SetValue(const std::string& Path, const RegValue& Value) override {
    Write(Path);
    FInner->SetValue(Path, Value);
  }
  bool DeleteValue(const std::string& Path, const std::string& Name) override {
    Write(Path);
    return FInner->DeleteValue(Path, Name);
  }
  bool DeleteTree(const std::string& Path) override {
    Write(Path);
    return FInner->DeleteTree(Path);
  }
  bool Transactional() const override { return false; }
  void Begin() override {}
  void Commit() override {}
  void Rollback() override {}

 private:
  void Read(const char* What, const std::string& Path) {
    if (FailingRead == What)
      throw ERegistryException("Registry key HKEY_LOCAL_MACHINE\\" + Path + ": Access is denied.");
  }
  void Write(const std::string& Path) {
    const int Count = ++*Counted;
    if (Count == FailingWrite || (FailOnward && FailingWrite && Count > FailingWrite))
      throw ERegistryException("Registry key HKEY_LOCAL_MACHINE\\" + Path + ": write " + std::to_string(Count) +
                               " failed");
  }
  std::unique_ptr<RegistryAccess> FInner;
};

// Registry, the one registry of the test, for every view an import names.
changes::ViewedRegistry Only(RegistryAccess& Registry) {
  return [&Registry](std::optional<RegistryView>) -> RegistryAccess& { return Registry; };
}

// Everything below Path: each key in the case it is kept, its values sorted
// by name (the registry keeps no order a program may rely on).
std::string Dump(RegistryAccess& Registry, const std::string& Path) {
  const auto Shown = Registry.StoredPath(Path);
  if (!Shown) return "(no " + Path + ")";
  std::string Out = "[" + *Shown + "]\n";
  auto Values = Registry.Values(*Shown);
  std::sort(Values.begin(), Values.end(),
            [](const RegValue& A, const RegValue& B) { return AsciiLower(A.Name) < AsciiLower(B.Name); });
  for (const RegValue& V : Values) Out += V.Name + "=" + std::to_string(V.Type) + ":" + V.Data + "\n";
  for (const std::string& Name : Registry.SubKeys(*Shown)) Out += Dump(Registry, *Shown + "\\" + Name);
  return Out;
}

// A registry that holds some of the maker's keys already, in View.
void MakeExisting(RegistryView View = DefaultRegistryView) {
  const auto Registry = NewRegistryAccess(RegistryMode::Write, View);
  for (const char* Key : {"SOFTWARE\\Halvorn\\Keep\\Deep", "SOFTWARE\\Halvorn\\Gone\\Below"}) Registry->CreateKey(Key);
  Registry->SetValue("SOFTWARE\\Halvorn\\Keep", {"a", TypeCode(RegType::String), "1"});
  Registry->SetValue("SOFTWARE\\Halvorn\\Keep", {"b", TypeCode(RegType::Dword), std::string("\x02\0\0\0", 4)});
  Registry->SetValue("SOFTWARE\\Halvorn\\Keep\\Deep", {"x", TypeCode(RegType::String), "9"});
  Registry->SetValue("SOFTWARE\\Halvorn\\Gone", {"", TypeCode(RegType::String), "default"});
  Registry->SetValue("SOFTWARE\\Halvorn\\Gone\\Below", {"y", TypeCode(RegType::Binary), std::string("\0\xFF", 2)});
}

}  // namespace

TEST(CliRegistryWork, DryRunReportsARegistryItCannotReadInsteadOfAnEmptyOne) {
  for (const char* Read : {"StoredPath", "Values"}) {
    SCOPED_TRACE(Read);
    TempRegistry Registry;
    MakeExisting();
    auto Faulty = std::make_shared<FaultyRegistry>(NewRegistryAccess(RegistryMode::Read, DefaultRegistryView));
    Faulty->FailingRead = Read;
    auto Plan = std::make_shared<changes::UpdatePlan>();
    changes::DryRunWriter Writer(Faulty, Plan, true);
    std::string Failure = "(no failure)";
    try {
      Writer.KeyPresent("SOFTWARE");
      Writer.OpenOrCreateKey("SOFTWARE\\Halvorn\\Keep\\");
      Writer.PutString("a", "2");
    } catch (const ERegistryException& E) {
      Failure = E.what();
    }
    EXPECT_NE(Failure.find("Access is denied."), std::string::npos) << Failure;
    EXPECT_TRUE(Plan->RegistryUnreadable);
    EXPECT_EQ(Plan->CountNew(), 0u) << "nothing may pass for new";
  }
}

// The dry run finds each value the update writes among those the registry
// holds, and among those it has recorded, by the registry's own comparison
// of names: the plan keeps one change per value, with the name as stored.
TEST(CliRegistryWork, DryRunFindsEachValueAsTheRegistryNamesIt) {
  TempRegistry Registry;
  {
    const auto Access = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
    Access->CreateKey("SOFTWARE\\Halvorn\\K");
    Access->SetValue("SOFTWARE\\Halvorn\\K", {"DLLPATH", TypeCode(RegType::String), "old"});
    Access->SetValue("SOFTWARE\\Halvorn\\K", {"L\u00e4nge", TypeCode(RegType::String), "10"});
  }
  const struct Case {
    const char* Name;
    const char* Key;
    std::vector<std::pair<std::string, std::string>> Writes;  // ANSI (Windows-1252) names and data
    std::vector<std::string> Plan;                            // name|before (- when new)|after
  } Cases[] = {
      {"an ASCII name in other case is the stored value", "K", {{"dllpath", "new"}}, {"DLLPATH|old|new"}},
      {"a name written twice in other case is one value", "K", {{"X", "1"}, {"x", "2"}}, {"X|-|2"}},
      {"an accented name in other case is the stored value", "K", {{"L\xC4NGE", "20"}}, {"L\u00e4nge|10|20"}},
      {"ASCII names after an accented one",
       "K",
       {{"L\xE4nge", "20"}, {"dllpath", "new"}, {"Y", "1"}, {"y", "2"}},
       {"L\u00e4nge|10|20", "DLLPATH|old|new", "Y|-|2"}},
      {"a created key", "New", {{"A", "1"}, {"\xC4", "1"}, {"a", "2"}, {"\xE4", "2"}}, {"A|-|2", "\u00c4|-|2"}},
  };
  for (const Case& C : Cases) {
    auto Plan = std::make_shared<changes::UpdatePlan>();
    changes::DryRunWriter Writer(NewRegistryAccess(RegistryMode::Read, DefaultRegistryView), Plan, true);
    ASSERT_TRUE(Writer.OpenOrCreateKey(std::string("SOFTWARE\\Halvorn\\") + C.Key + "\\")) << C.Name;
    for (const auto& [Name, Data] : C.Writes) Writer.PutString(Name, Data);
    Writer.EndUpdate();
    std::vector<std::string> Recorded;
    for (const auto& V : Plan->Values)
      Recorded.push_back(V.Name + "|" + (V.Before ? V.Before->Data : "-") + "|" + V.After);
    EXPECT_EQ(Recorded, C.Plan) << C.Name;
  }
}

TEST(CliRegistryWork, ImportWithoutTransactionsPutsBackWhatItChanged) {
  const std::string File =
      "REGEDIT4\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Keep]\r\n\"A\"=\"changed\"\r\n\"b\"=-\r\n\"c\"=\"new\"\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Gone]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\New\\Sub]\r\n\"n\"=dword:00000001\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\keep\\deep]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Gone]\r\n\"a\"=\"again\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Keep]\r\n\"a\"=\"last\"\r\n\"b\"=\"back\"\r\n";
  // One view: every change goes to the one registry the test hands the import.
  const auto Ops = changes::ParseRegFile(File, false);

  // Without a failure: how many writes the import makes, and what it leaves.
  std::string Original, Imported, H;
  int Writes = 0;
  {
    TempRegistry Registry;
    H = "[" + cli_test::Software() + "\\Halvorn";  // as the registry in use spells SOFTWARE
    MakeExisting();
    FaultyRegistry Faulty(NewRegistryAccess(RegistryMode::Write, DefaultRegistryView));
    Original = Dump(Faulty, "SOFTWARE\\Halvorn");
    changes::ImportRegOperations(Only(Faulty), Ops);
    Writes = Faulty.Writes;
    Imported = Dump(Faulty, "SOFTWARE\\Halvorn");
  }
  ASSERT_GT(Writes, 8);
  EXPECT_EQ(Imported, H + "]\n" + H + "\\Gone]\na=1:again\n" + H + "\\Keep]\na=1:last\nb=1:back\nc=1:new\n" + H +
                          "\\New]\n" + H + "\\New\\Sub]\nn=4:" + std::string("\x01\0\0\0", 4) + "\n");

  // A failure at any write leaves the registry as it was before the import.
  for (int Failing = 1; Failing <= Writes; ++Failing) {
    SCOPED_TRACE("write " + std::to_string(Failing) + " fails");
    TempRegistry Registry;
    MakeExisting();
    FaultyRegistry Faulty(NewRegistryAccess(RegistryMode::Write, DefaultRegistryView));
    Faulty.FailingWrite = Failing;
    try {
      changes::ImportRegOperations(Only(Faulty), Ops);
      ADD_FAILURE() << "imported without a failure";
    } catch (const changes::RegImportError& E) {
      EXPECT_NE(std::string(E.what()).find("write " + std::to_string(Failing) + " failed; nothing was imported"),
                std::string::npos)
          << E.what();
      EXPECT_GT(E.Line(), 2);
    }
    Faulty.FailingWrite = 0;
    EXPECT_EQ(Dump(Faulty, "SOFTWARE\\Halvorn"), Original);
  }

  // When putting back fails too, the message does not claim that nothing changed.
  TempRegistry Registry;
  MakeExisting();
  FaultyRegistry Faulty(NewRegistryAccess(RegistryMode::Write, DefaultRegistryView));
  Faulty.FailingWrite = Writes / 2;
  Faulty.FailOnward = true;
  try {
    changes::ImportRegOperations(Only(Faulty), Ops);
    ADD_FAILURE() << "imported without a failure";
  } catch (const changes::RegImportError& E) {
    const std::string Message = E.what();
    EXPECT_EQ(Message.find("nothing was imported"), std::string::npos) << Message;
    EXPECT_NE(Message.find("putting back what the import had changed failed too"), std::string::npos) << Message;
    EXPECT_NE(Message.find("the registry holds part of the file"), std::string::npos) << Message;
  }
}

TEST(CliRegistryWork, AFailingImportIntoAKeyNamedInOtherCaseLeavesItWhole) {
  // Z\xDCRICH names the existing Z\xFCrich: putting back must restore its
  // values, never delete it as a key the import made. (The file is ANSI;
  // the registry access takes and gives UTF-8.)
  const auto Ops = changes::ParseRegFile(
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Z\xDCRICH]\r\n\"NEW\"=\"1\"\r\n\"L\xC4NGE\"=\"20\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Z\xDCRICH\\SUB\\New]\r\n\"a\"=\"b\"\r\n",
      false);
  const auto MakeZurich = [] {
    const auto Registry = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
    Registry->CreateKey("SOFTWARE\\Halvorn\\Z\u00fcrich\\Sub");
    Registry->SetValue("SOFTWARE\\Halvorn\\Z\u00fcrich", {"Keep", TypeCode(RegType::String), "precious"});
    Registry->SetValue("SOFTWARE\\Halvorn\\Z\u00fcrich", {"L\u00e4nge", TypeCode(RegType::String), "10"});
    Registry->SetValue("SOFTWARE\\Halvorn\\Z\u00fcrich\\Sub", {"X", TypeCode(RegType::String), "y"});
  };
  int Writes = 0;
  {
    TempRegistry Registry;
    const std::string H = "[" + cli_test::Software() + "\\Halvorn";  // as the registry in use spells SOFTWARE
    MakeZurich();
    FaultyRegistry Faulty(NewRegistryAccess(RegistryMode::Write, DefaultRegistryView));
    changes::ImportRegOperations(Only(Faulty), Ops);
    Writes = Faulty.Writes;
    EXPECT_EQ(Dump(Faulty, "SOFTWARE\\Halvorn"),
              H + "]\n" + H + "\\Z\u00fcrich]\nKeep=1:precious\nL\u00e4nge=1:20\nNEW=1:1\n" + H +
                  "\\Z\u00fcrich\\Sub]\nX=1:y\n" + H + "\\Z\u00fcrich\\Sub\\New]\na=1:b\n");
  }
  for (int Failing = 1; Failing <= Writes; ++Failing) {
    SCOPED_TRACE("write " + std::to_string(Failing) + " fails");
    TempRegistry Registry;
    MakeZurich();
    FaultyRegistry Faulty(NewRegistryAccess(RegistryMode::Write, DefaultRegistryView));
    const std::string Original = Dump(Faulty, "SOFTWARE\\Halvorn");
    Faulty.FailingWrite = Failing;
    EXPECT_THROW(changes::ImportRegOperations(Only(Faulty), Ops), changes::RegImportError);
    Faulty.FailingWrite = 0;
    EXPECT_EQ(Dump(Faulty, "SOFTWARE\\Halvorn"), Original);
  }
}

#ifdef _WIN32
// A file that names both views is one import: a write that fails in either
// view puts back what the import had changed in both.
TEST(CliRegistryWork, AFailingImportPutsBackWhatItChangedInBothViews) {
  const auto Ops = changes::ParseRegFile(
      "REGEDIT4\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Halvorn\\Keep]\r\n\"a\"=\"32\"\r\n\"c\"=\"new\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Keep]\r\n\"a\"=\"64\"\r\n\"b\"=-\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Halvorn\\Gone]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\New\\Sub]\r\n\"n\"=dword:00000001\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Gone]\r\n",
      true);
  const auto Both = [](FaultyRegistry& View32, FaultyRegistry& View64) -> changes::ViewedRegistry {
    return [In32 = &View32, In64 = &View64](std::optional<RegistryView> View) -> RegistryAccess& {
      return View == RegistryView::Bits64 ? *In64 : *In32;
    };
  };
  const auto DumpBoth = [](FaultyRegistry& View32, FaultyRegistry& View64) {
    return "32: " + Dump(View32, "SOFTWARE\\Halvorn") + "64: " + Dump(View64, "SOFTWARE\\Halvorn");
  };
  int Writes = 0;
  std::string Original;
  {
    TempRegistry Registry;
    if (!Registry.ViewsApart()) GTEST_SKIP() << "this system keeps no 32-bit view apart in a test registry";
    MakeExisting(RegistryView::Bits32);
    MakeExisting(RegistryView::Bits64);
    FaultyRegistry View32(NewRegistryAccess(RegistryMode::Write, RegistryView::Bits32));
    FaultyRegistry View64(NewRegistryAccess(RegistryMode::Write, RegistryView::Bits64));
    View64.Counted = &View32.Writes;
    Original = DumpBoth(View32, View64);
    changes::ImportRegOperations(Both(View32, View64), Ops);
    Writes = View32.Writes;
    const std::string Imported = DumpBoth(View32, View64);
    // Each view's changes in that view alone.
    EXPECT_NE(Imported.find("Keep]\na=1:32\nb=4:"), std::string::npos) << Imported;
    EXPECT_NE(Imported.find("Keep]\na=1:64\n["), std::string::npos) << Imported;
    EXPECT_EQ(Imported.find("Gone"), std::string::npos) << Imported;
  }
  ASSERT_GT(Writes, 6);
  for (int Failing = 1; Failing <= Writes; ++Failing) {
    SCOPED_TRACE("write " + std::to_string(Failing) + " fails");
    TempRegistry Registry;
    MakeExisting(RegistryView::Bits32);
    MakeExisting(RegistryView::Bits64);
    FaultyRegistry View32(NewRegistryAccess(RegistryMode::Write, RegistryView::Bits32));
    FaultyRegistry View64(NewRegistryAccess(RegistryMode::Write, RegistryView::Bits64));
    View64.Counted = &View32.Writes;
    View32.FailingWrite = View64.FailingWrite = Failing;
    EXPECT_THROW(changes::ImportRegOperations(Both(View32, View64), Ops), changes::RegImportError);
    View32.FailingWrite = View64.FailingWrite = 0;
    EXPECT_EQ(DumpBoth(View32, View64), Original);
  }
}
#endif
