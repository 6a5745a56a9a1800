// UpdateRegistry with the real INI reader and the platform's real registry
// (the store off Windows, Wine's registry through the Win32 writer), checked
// through the registry access contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/ini_file.h"
#include "platform/platform.h"
#include "setup/ascii.h"
#include "setup/exceptions.h"
#include "setup/setup_kvx.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include "registry_test_support.h"
#endif

using testing_support::PathTooLongText;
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

class NoNotices : public UserNotices {
 public:
  void ShowInformation(const std::string&) override {}
};

SetupServices RealServices() {
  static NoNotices Notices;
  SetupServices S = PlatformServices(Notices, DefaultRegistryView);
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  return S;
}

std::unique_ptr<RegistryAccess> Registry() { return NewRegistryAccess(RegistryMode::Read, DefaultRegistryView); }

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

// Every key below the maker key with its values, one line each, in the
// registry's order.
std::string Dump() {
  const auto R = Registry();
  std::string Out;
  std::function<void(const std::string&)> Walk = [&](const std::string& Path) {
    Out += Path + "\n";
    for (const auto& V : R->Values(Path)) Out += "  " + V.Name + " (" + std::to_string(V.Type) + ") = " + V.Data + "\n";
    for (const std::string& Name : R->SubKeys(Path)) Walk(Path + "\\" + Name);
  };
  Walk("SOFTWARE\\Halvorn");
  return Out;
}

bool HasKey(const std::string& Path) { return Registry()->StoredPath(Path).has_value(); }

// The stored case of Path's levels below SOFTWARE (which Windows spells in
// its own case).
std::string CaseBelowSoftware(const std::string& Path) {
  const std::string Stored = Registry()->StoredPath(Path).value_or("(missing)");
  return Stored.substr(Stored.find('\\') + 1);
}

void SetString(RegistryAccess& R, const std::string& Path, const std::string& Name, const std::string& Data) {
  R.SetValue(Path, RegValue{Name, static_cast<uint32_t>(RegType::String), Data});
}

// Records the update's calls, one line each, and whether a key was still open
// when the update released the writer: what is left to the release is kept
// where no failure can reach the user.
class RecordingWriter final : public RegistryWriter {
 public:
  RecordingWriter(std::vector<std::string>& Log, std::string FailAt, bool FailEnd)
      : FLog(Log), FFailAt(std::move(FailAt)), FFailEnd(FailEnd) {}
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
  void EndUpdate() override {
    FLog.push_back("end update");
    FOpen = false;
    if (FFailEnd) throw ERegistryException("Failed to flush the update\n\rthe disk is full");
  }

 private:
  std::vector<std::string>& FLog;
  std::string FFailAt;
  bool FFailEnd;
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

  const auto R = Registry();
  // Each level of the section's path is a key of its own.
  EXPECT_EQ(CaseBelowSoftware("software\\halvorn\\quorvel\\settings\\system\\init"),
            "Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT");
  const auto Init = R->Values("SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT");
  ASSERT_EQ(Init.size(), 1u);
  EXPECT_EQ(Init[0].Name, "MAXFILEHANDLES");
  EXPECT_EQ(Init[0].Type, TypeCode(RegType::String)) << "the digits as a string, not a number";
  EXPECT_EQ(Init[0].Data, "60");

  const auto Net = R->Values("SOFTWARE\\Halvorn\\Quorvel\\Net");
  ASSERT_EQ(Net.size(), 1u) << "an empty value is not written";
  EXPECT_EQ(Net[0].Data, "a=b==c") << "everything after the first '='";
  ASSERT_TRUE(HasKey("SOFTWARE\\Halvorn\\OnlyEmpty")) << "a section of empty entries still gets its key";
  EXPECT_TRUE(R->Values("SOFTWARE\\Halvorn\\OnlyEmpty").empty());

  // A second update writes everything again and leaves the same registry.
  const std::string First = Dump();
  ASSERT_EQ(Update(Ini, Text), "");
  EXPECT_EQ(Dump(), First);
}

TEST(Update, KeepsWhatTheRegistryHeldAndTheCaseOfExistingNames) {
  TempRegistry Reg;
  TempDir Dir;
  {
    const auto W = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
    W->CreateKey("software\\halvorn\\QUORVEL");
    SetString(*W, "software\\halvorn\\QUORVEL", "dllpath", "/old");
    SetString(*W, "software\\halvorn\\QUORVEL", "Other", "stays");
  }
  ASSERT_EQ(Update(Dir.File("net.ini"), Required + "[quorvel\\settings]\nA=1\n"), "");
  const auto R = Registry();
  const auto Software = R->SubKeys("SOFTWARE");
  EXPECT_EQ(std::count_if(Software.begin(), Software.end(),
                          [](const std::string& Name) { return AsciiLower(Name) == "halvorn"; }),
            1)
      << "one maker key, whatever the case";
  EXPECT_EQ(CaseBelowSoftware("SOFTWARE\\Halvorn\\Quorvel"), "halvorn\\QUORVEL");
  // Whatever order the registry lists them in (Wine's is by name).
  std::map<std::string, std::string> Values;
  for (const RegValue& V : R->Values("SOFTWARE\\Halvorn\\Quorvel")) Values[V.Name] = V.Data;
  EXPECT_EQ(Values, (std::map<std::string, std::string>{
                        {"dllpath", "/opt/kvx/bin"}, {"Other", "stays"}, {"CONFIGFILE01", "/opt/kvx/kvx.cfg"}}));
  EXPECT_EQ(R->SubKeys("SOFTWARE\\Halvorn\\Quorvel"), std::vector<std::string>{"Settings"})
      << "Settings and settings are one key";
  EXPECT_EQ(R->GetValue("SOFTWARE\\Halvorn\\Quorvel\\Settings", "A")->Data, "1");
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
    if (C.VendorKeyBefore) NewRegistryAccess(RegistryMode::Write, DefaultRegistryView)->CreateKey("SOFTWARE\\Halvorn");
    const std::string Message = Update(Ini, C.Text, C.CreateVendorKey);
    EXPECT_EQ(Message, C.Message == MissingEntries ? C.Message + Ini : C.Message) << C.Name;
    EXPECT_EQ(HasKey("SOFTWARE\\Halvorn"), C.VendorKeyAfter) << C.Name;
    if (!Message.empty()) {
      EXPECT_FALSE(HasKey("SOFTWARE\\Halvorn\\Quorvel")) << C.Name;
    }
  }
}

TEST(Update, ASectionKeyThatCannotBeMadeStopsTheUpdateKeepingEarlierSections) {
  TempRegistry Reg;
  TempDir Dir;
  const std::string Long(256, 'L');
  const std::string Text = Required + "[Before]\nB=1\n[Quorvel\\" + Long + "]\nFirst=1\nSecond=2\n" + "[After]\nC=1\n";
  EXPECT_EQ(Update(Dir.File("net.ini"), Text), "Failed to set data for 'First'\n\r" + PathTooLongText());
  EXPECT_TRUE(HasKey("SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT"));
  EXPECT_TRUE(HasKey("SOFTWARE\\Halvorn\\Before"));
  EXPECT_FALSE(HasKey("SOFTWARE\\Halvorn\\After"));

  // Without entries the same section passes without notice.
  EXPECT_EQ(Update(Dir.File("net.ini"), Required + "[Quorvel\\" + Long + "]\nEmpty=\n[After]\nC=1\n"), "");
  EXPECT_TRUE(HasKey("SOFTWARE\\Halvorn\\After"));
}

#ifndef _WIN32
// A store this user may read but not write, and a damaged one, belong to the
// store off Windows. Wine runs every program as an administrator, so a key
// this user may not write cannot be shown under Wine.
TEST(Update, AStoreTheUserCannotWriteHasNoSoftwareKey) {
  TempRegistry Reg;
  TempDir Dir;
  NewRegistryAccess(RegistryMode::Write, DefaultRegistryView)->CreateKey("SOFTWARE");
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
#endif

TEST(Update, EndsEveryKeyAndThenTheUpdateBeforeReleasingTheWriter) {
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
  const std::string FlushFailed = "Failed to flush the update\n\rthe disk is full";
  const struct Case {
    const char* Name;
    std::string FailAt;  // the value whose write fails; empty: none
    bool FailEnd;        // EndUpdate fails
    std::vector<std::string> Tail;
    std::string Failure;
  } Cases[] = {
      {"a whole update", "", false, {"put L", "end", "end update", "released"}, ""},
      // A failure stops the update inside the key; the update is ended all
      // the same, so what came before stays (there is no rollback).
      {"a failed write", "L", false, {"end update", "released"}, "Failed to set data for 'L'"},
      // The end of the update is where a commit that did not happen is told.
      {"a whole update whose end fails", "", true, {"put L", "end", "end update", "released"}, FlushFailed},
      {"a failed write, then a failed end",
       "L",
       true,
       {"end update", "released"},
       "Failed to set data for 'L'\n\r" + FlushFailed},
  };
  for (const Case& C : Cases) {
    std::vector<std::string> Log;
    SetupServices S;
    S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
    S.NewRegistryWriter = [&]() -> std::unique_ptr<RegistryWriter> {
      return std::make_unique<RecordingWriter>(Log, C.FailAt, C.FailEnd);
    };
    TSetupKVX Setup(Ini, S, TSetupKVX::NoWorkingCopy{});
    EXPECT_EQ(testing_support::MessageOf<ERegistryException>([&] { Setup.UpdateRegistry(true); }),
              C.Failure.empty() ? "(no failure)" : C.Failure)
        << C.Name;
    std::vector<std::string> Expected = Walk;
    Expected.insert(Expected.end(), C.Tail.begin(), C.Tail.end());
    EXPECT_EQ(Log, Expected) << C.Name;
  }
}
