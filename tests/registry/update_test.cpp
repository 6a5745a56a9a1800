// UpdateRegistry with the real INI reader and the real registry store.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "exceptions.h"
#include "ini_file.h"
#include "registry_store.h"
#include "registry_test_support.h"
#include "setup_kvx.h"
#include "sqlite_registry_writer.h"
#include "test_support.h"

using registry::Store;
using testing_support::TempDir;
using testing_support::TempRegistry;

namespace {

const std::string Required =
    "[Quorvel]\n"
    "DLLPATH=/opt/kvx/bin\n"
    "CONFIGFILE01=/opt/kvx/kvx.cfg\n"
    "[ZQW32]\n"
    "ZQAPIPATH=/opt/kvx/zq\n"
    "[Quorvel\\Settings\\SYSTEM\\INIT]\n"
    "MAXFILEHANDLES=60\n";

const std::string MissingEntries = "Could not find KVX entries in open INI file.\n\r   FILE: ";

SetupServices RealServices() {
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = []() -> std::unique_ptr<RegistryWriter> {
    return std::make_unique<SqliteRegistryWriter>(registry::DefaultStorePath());
  };
  return S;
}

// Runs the update on an INI file holding Text; returns the failure's message,
// or empty when it succeeded.
std::string Update(const std::string& IniPath, const std::string& Text, bool CreateVendorKey = true) {
  testing_support::WriteFile(IniPath, Text);
  TSetupKVX Setup(IniPath, RealServices(), TSetupKVX::NoWorkingCopy{});
  try {
    Setup.UpdateRegistry(CreateVendorKey);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// Every key below the root with its values, one line each, in store order.
std::string Dump(const std::string& StorePath) {
  auto S = Store::Open(StorePath, Store::Access::Read);
  std::string Out;
  std::function<void(registry::KeyId, const std::string&)> Walk = [&](registry::KeyId Key, const std::string& Path) {
    Out += Path + "\n";
    for (const auto& V : S->Values(Key)) Out += "  " + V.Name + " (" + std::to_string(V.Type) + ") = " + V.Data + "\n";
    for (const auto& [Name, Child] : S->SubKeys(Key)) Walk(Child, Path + "\\" + Name);
  };
  Walk(Store::Root, "");
  return Out;
}

bool HasKey(const std::string& StorePath, const std::string& Path) {
  return Store::Open(StorePath, Store::Access::Read)->FindKey(Path).has_value();
}

// Records the update's calls, one line each, and whether a key was still open
// when the update released the writer: a key left open is committed only by
// the release, where no failure can reach the user.
class RecordingWriter final : public RegistryWriter {
 public:
  RecordingWriter(std::vector<std::string>& Log, std::string FailAt) : FLog(Log), FFailAt(std::move(FailAt)) {}
  ~RecordingWriter() override { FLog.push_back(FOpen ? "released with a key open" : "released"); }
  void SetRootKeyLocalMachine() override {}
  void SetLazyWrite(bool) override {}
  bool KeyPresent(const std::string& Path) override { return Path == "SOFTWARE"; }
  void MakeKey(const std::string& Path) override { FLog.push_back("make " + Path); }
  bool OpenOrCreateKey(const std::string& Path) override {
    FLog.push_back("open " + Path);
    FOpen = true;
    return true;
  }
  void PutString(const std::string& Name, const std::string&) override {
    if (Name == FFailAt) throw ERegistryException("Failed to set data for '" + Name + "'");
    FLog.push_back("put " + Name);
  }
  void EndKey() override {
    FLog.push_back("end");
    FOpen = false;
  }

 private:
  std::vector<std::string>& FLog;
  std::string FFailAt;
  bool FOpen = false;
};

}  // namespace

TEST(Update, WritesEveryEntryAsAStringBelowTheMakerKey) {
  TempRegistry Reg;
  TempDir Dir;
  const std::string Ini = Dir.File("net.ini");
  const std::string Text = Required +
                           "[Quorvel\\Settings\\SYSTEM\\INIT]\n"  // a repeat adds nothing
                           "IGNORED=1\n"
                           "[Quorvel\\Net]\n"
                           "SHARE=a=b==c\n"
                           "EMPTY=\n"
                           "[OnlyEmpty]\n"
                           "X=\n";
  ASSERT_EQ(Update(Ini, Text), "");

  auto S = Store::Open(Reg.StorePath(), Store::Access::Read);
  // Each level of the section's path is a key of its own.
  std::string Path = "SOFTWARE\\Halvorn";
  for (const char* Level : {"Quorvel", "Settings", "SYSTEM", "INIT"}) {
    Path += std::string("\\") + Level;
    const auto Key = S->FindKey(Path);
    ASSERT_TRUE(Key) << Path;
    EXPECT_EQ(S->KeyName(*Key), Level);
  }
  const auto Init = S->Values(*S->FindKey(Path));
  ASSERT_EQ(Init.size(), 1u);
  EXPECT_EQ(Init[0].Name, "MAXFILEHANDLES");
  EXPECT_EQ(Init[0].Type, TypeCode(RegType::String));
  EXPECT_EQ(Init[0].Data, "60");

  const auto Net = S->Values(*S->FindKey("SOFTWARE\\Halvorn\\Quorvel\\Net"));
  ASSERT_EQ(Net.size(), 1u) << "an empty value is not written";
  EXPECT_EQ(Net[0].Data, "a=b==c") << "everything after the first '='";
  const auto OnlyEmpty = S->FindKey("SOFTWARE\\Halvorn\\OnlyEmpty");
  ASSERT_TRUE(OnlyEmpty) << "a section of empty entries still gets its key";
  EXPECT_TRUE(S->Values(*OnlyEmpty).empty());
  S.reset();

  // A second update writes everything again and leaves the same store.
  const std::string First = Dump(Reg.StorePath());
  ASSERT_EQ(Update(Ini, Text), "");
  EXPECT_EQ(Dump(Reg.StorePath()), First);
}

TEST(Update, KeepsWhatTheStoreHeldAndTheCaseOfExistingNames) {
  TempRegistry Reg;
  TempDir Dir;
  {
    auto S = Store::Open(Reg.StorePath(), Store::Access::Write);
    const auto Quorvel = *S->CreateKey("software\\halvorn\\QUORVEL");
    S->SetValue(Quorvel, "dllpath", TypeCode(RegType::String), "/old");
    S->SetValue(Quorvel, "Other", TypeCode(RegType::String), "stays");
  }
  ASSERT_EQ(Update(Dir.File("net.ini"), Required + "[quorvel\\settings]\nA=1\n"), "");
  auto S = Store::Open(Reg.StorePath(), Store::Access::Read);
  EXPECT_EQ(S->SubKeys(*S->FindKey("SOFTWARE")).size(), 1u) << "one maker key, whatever the case";
  const auto Quorvel = *S->FindKey("SOFTWARE\\Halvorn\\Quorvel");
  EXPECT_EQ(S->KeyName(Quorvel), "QUORVEL");
  const auto Values = S->Values(Quorvel);
  ASSERT_EQ(Values.size(), 3u);
  EXPECT_EQ(Values[0].Name, "dllpath");
  EXPECT_EQ(Values[0].Data, "/opt/kvx/bin");
  EXPECT_EQ(Values[1].Data, "stays");
  const auto Children = S->SubKeys(Quorvel);
  ASSERT_EQ(Children.size(), 1u) << "Settings and settings are one key";
  EXPECT_EQ(Children[0].first, "Settings");
  EXPECT_EQ(S->GetValue(*S->FindKey("SOFTWARE\\Halvorn\\Quorvel\\Settings"), "A")->Data, "1");
}

TEST(Update, FailuresBeforeAnySectionIsWritten) {
  struct Case {
    const char* Name;
    std::string Text;
    bool CreateVendorKey;
    bool VendorKeyBefore;
    std::string Message;  // the file's path is appended to the missing-entries message
    bool VendorKeyAfter;
  } Cases[] = {
      {"no ZQW32 section",
       "[Quorvel]\nDLLPATH=a\nCONFIGFILE01=b\n[Quorvel\\Settings\\SYSTEM\\INIT]\n"
       "MAXFILEHANDLES=60\n",
       true, false, MissingEntries, true},
      {"no sections at all", "; nothing here\nDLLPATH=a\n", true, false, MissingEntries, true},
      {"the value OOPS counts as missing",
       "[Quorvel]\nDLLPATH=a\nCONFIGFILE01=b\n[ZQW32]\nZQAPIPATH=OOPS\n"
       "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n",
       true, false, MissingEntries, true},
      {"maker key missing and not to be made", Required, false, false, "SOFTWARE\\Halvorn\\ key does not exist.",
       false},
      {"maker key present and not to be made", Required, false, true, "", true},
  };
  for (const Case& C : Cases) {
    TempRegistry Reg;
    TempDir Dir;
    const std::string Ini = Dir.File("net.ini");
    if (C.VendorKeyBefore) Store::Open(Reg.StorePath(), Store::Access::Write)->CreateKey("SOFTWARE\\Halvorn");
    const std::string Message = Update(Ini, C.Text, C.CreateVendorKey);
    EXPECT_EQ(Message, C.Message == MissingEntries ? C.Message + Ini : C.Message) << C.Name;
    EXPECT_EQ(HasKey(Reg.StorePath(), "SOFTWARE\\Halvorn"), C.VendorKeyAfter) << C.Name;
    if (!Message.empty()) {
      EXPECT_FALSE(HasKey(Reg.StorePath(), "SOFTWARE\\Halvorn\\Quorvel")) << C.Name;
    }
  }
}

TEST(Update, ASectionKeyThatCannotBeMadeStopsTheUpdateKeepingEarlierSections) {
  TempRegistry Reg;
  TempDir Dir;
  const std::string Long(256, 'L');
  const std::string Text = Required + "[Before]\nB=1\n[Quorvel\\" + Long + "]\nFirst=1\nSecond=2\n" + "[After]\nC=1\n";
  EXPECT_EQ(Update(Dir.File("net.ini"), Text), "Failed to set data for 'First'");
  EXPECT_TRUE(HasKey(Reg.StorePath(), "SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT"));
  EXPECT_TRUE(HasKey(Reg.StorePath(), "SOFTWARE\\Halvorn\\Before"));
  EXPECT_FALSE(HasKey(Reg.StorePath(), "SOFTWARE\\Halvorn\\After"));

  // Without entries the same section passes without notice.
  EXPECT_EQ(Update(Dir.File("net.ini"), Required + "[Quorvel\\" + Long + "]\nEmpty=\n[After]\nC=1\n"), "");
  EXPECT_TRUE(HasKey(Reg.StorePath(), "SOFTWARE\\Halvorn\\After"));
}

TEST(Update, AStoreTheUserCannotWriteHasNoSoftwareKey) {
  TempRegistry Reg;
  TempDir Dir;
  Store::Open(Reg.StorePath(), Store::Access::Write);
  const std::string Ini = Dir.File("net.ini");
  testing_support::WriteFile(Ini, Required);
  registry_test::MakeReadOnlyForAll(Dir.Path());
  registry_test::MakeReadOnlyForAll(std::filesystem::path(Reg.StorePath()).parent_path());
  const std::string Before = testing_support::ReadFile(Reg.StorePath());
  const std::string Message = registry_test::RunUnprivileged([&]() -> std::string {
    TSetupKVX Setup(Ini, RealServices(), TSetupKVX::NoWorkingCopy{});
    try {
      Setup.UpdateRegistry(true);
    } catch (const Exception& E) {
      return E.Message();
    }
    return "(no failure)";
  });
  EXPECT_EQ(Message, "SOFTWARE key does not exist.");
  EXPECT_EQ(testing_support::ReadFile(Reg.StorePath()), Before);
}

TEST(Update, ADamagedStoreIsAClearFailureAndStaysAsItWas) {
  TempRegistry Reg;
  TempDir Dir;
  std::filesystem::create_directories(std::filesystem::path(Reg.StorePath()).parent_path());
  const std::string Garbage = "this is not a registry store\n" + std::string(5000, '\x7f');
  testing_support::WriteFile(Reg.StorePath(), Garbage);
  const std::string Message = Update(Dir.File("net.ini"), Required);
  EXPECT_NE(Message.find(Reg.StorePath()), std::string::npos) << Message;
  EXPECT_NE(Message.find("damaged"), std::string::npos) << Message;
  EXPECT_EQ(testing_support::ReadFile(Reg.StorePath()), Garbage);
}

TEST(Update, EndsEveryKeyItOpensBeforeReleasingTheWriter) {
  TempDir Dir;
  const std::string Ini = Dir.File("net.ini");
  testing_support::WriteFile(Ini, Required + "[Empty]\nE=\n[Last]\nL=1\n");
  const std::vector<std::string> Walk = {
      "make SOFTWARE\\Halvorn\\",
      "open SOFTWARE\\Halvorn\\Quorvel\\",
      "put DLLPATH",
      "put CONFIGFILE01",
      "end",
      "open SOFTWARE\\Halvorn\\ZQW32\\",
      "put ZQAPIPATH",
      "end",
      "open SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT\\",
      "put MAXFILEHANDLES",
      "end",
      "open SOFTWARE\\Halvorn\\Empty\\",
      "end",
      "open SOFTWARE\\Halvorn\\Last\\",
  };
  const struct Case {
    const char* Name;
    std::string FailAt;  // the value whose write fails; empty: none
    std::vector<std::string> Tail;
  } Cases[] = {
      // The last key too is ended by the update, where its failure is reported.
      {"a whole update", "", {"put L", "end", "released"}},
      // A failure stops the update inside the key: its writes stay, committed
      // as the writer is released (there is no rollback).
      {"a failed write", "L", {"released with a key open"}},
  };
  for (const Case& C : Cases) {
    std::vector<std::string> Log;
    SetupServices S;
    S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
    S.NewRegistryWriter = [&]() -> std::unique_ptr<RegistryWriter> {
      return std::make_unique<RecordingWriter>(Log, C.FailAt);
    };
    TSetupKVX Setup(Ini, S, TSetupKVX::NoWorkingCopy{});
    std::string Failure;
    try {
      Setup.UpdateRegistry(true);
    } catch (const Exception& E) {
      Failure = E.Message();
    }
    EXPECT_EQ(Failure, C.FailAt.empty() ? "" : "Failed to set data for '" + C.FailAt + "'") << C.Name;
    std::vector<std::string> Expected = Walk;
    Expected.insert(Expected.end(), C.Tail.begin(), C.Tail.end());
    EXPECT_EQ(Log, Expected) << C.Name;
  }
}
