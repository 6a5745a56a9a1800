// Processes that meet on one registry store: creators of a store that does
// not exist yet, and backed-up applies of two files at once. Each round lets
// the processes start at the same moment; many rounds make the meeting
// likely without any timing in the checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "registry/registry_store.h"
#include "reliability_support.h"
#include "tests/support/test_support.h"

using reliability::Outcome;
using reliability::WatchedTogether;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using namespace std::chrono_literals;

namespace {

constexpr auto Watchdog = 60s;

TEST(StoreConcurrency, CreatorsOfANewStoreAllSucceedAndMakeOneStore) {
  constexpr int Rounds = 30;
  for (int Round = 0; Round < Rounds; ++Round) {
    TempDir Dir;
    const std::string Path = Dir.File("new/registry.db");
    const auto Create = [&]() -> std::string {
      const auto Store = registry::Store::Open(Path, registry::Store::Access::Write);
      return Store->FindKey("SOFTWARE") ? "made" : "no SOFTWARE key";
    };
    const std::vector<Outcome> Outcomes = WatchedTogether({Create, Create, Create}, Watchdog);
    for (const Outcome& O : Outcomes) {
      ASSERT_TRUE(O.Finished) << "round " << Round;
      EXPECT_EQ(O.Text, "made") << "round " << Round;
    }
    const auto Store = registry::Store::Open(Path, registry::Store::Access::Read);
    EXPECT_EQ(Store->SubKeys(registry::Store::Root).size(), 1u) << "round " << Round;
    // Nothing but the store and the files it shares with its readers.
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.File("new")))
      Names.push_back(Entry.path().filename());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"registry.db", "registry.db-shm", "registry.db-wal"}))
        << "round " << Round;
  }
}

// The built tool with Args, its exit status and standard error as one text.
std::string Cli(const std::vector<std::string>& Args) {
  const Outcome O = reliability::RunCli(OMBRINE_CLI, Args, Watchdog);
  return "exit " + std::to_string(O.ExitCode) + "\n" + O.Err;
}

std::string Export(const TempDir& Dir, const std::string& Name) {
  EXPECT_EQ(Cli({"reg", "export", "HKLM\\SOFTWARE", Dir.File(Name)}), "exit 0\n");
  return ReadFile(Dir.File(Name));
}

// The required entries, with DLLPATH naming Tag, and Extra after them.
std::string NetworkFile(const std::string& Tag, const std::string& Extra = "") {
  return "[Quorvel]\nDLLPATH=/opt/" + Tag + "\nCONFIGFILE01=/opt/kvx.cfg\n[ZQW32]\nZQAPIPATH=/opt/zq\n" +
         "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n" + Extra;
}

TEST(StoreConcurrency, TwoBackedUpAppliesEachUndoExactlyTheirOwn) {
  constexpr int Rounds = 8;
  const std::string SharedKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Shared";
  for (int Round = 0; Round < Rounds; ++Round) {
    TempDir Dir;
    const testing_support::TempRegistry Registry;
    WriteFile(Dir.File("base.ini"), NetworkFile("base"));
    ASSERT_EQ(Cli({"apply", Dir.File("base.ini")}), "exit 0\n");
    const std::string Before = Export(Dir, "before.reg");
    // Both files change the same value and add a key below the same new key.
    for (const std::string Tag : {"a", "b"})
      WriteFile(Dir.File(Tag + ".ini"), NetworkFile(Tag, "[Shared\\" + Tag + "]\nOWN=" + Tag + "\n"));

    const auto ApplyWithBackup = [&](const std::string& Tag) {
      return [&, Tag]() { return Cli({"apply", Dir.File(Tag + ".ini"), "--backup", Dir.File(Tag + ".reg")}); };
    };
    const std::vector<Outcome> Outcomes = WatchedTogether({ApplyWithBackup("a"), ApplyWithBackup("b")}, Watchdog);
    for (const Outcome& O : Outcomes) {
      ASSERT_TRUE(O.Finished) << "round " << Round;
      ASSERT_EQ(O.Text, "exit 0\n") << "round " << Round;
    }

    // The apply that ran first made the shared key, and only its backup deletes it.
    const std::string DeleteShared = "[-" + SharedKey + "]\r\n";
    const bool AFirst = ReadFile(Dir.File("a.reg")).find(DeleteShared) != std::string::npos;
    const bool BFirst = ReadFile(Dir.File("b.reg")).find(DeleteShared) != std::string::npos;
    ASSERT_NE(AFirst, BFirst) << "round " << Round << ": both backups (or neither) delete the shared key";
    const std::string First = AFirst ? "a" : "b", Second = AFirst ? "b" : "a";

    // Undoing the second leaves exactly what the first made alone.
    ASSERT_EQ(Cli({"reg", "import", Dir.File(Second + ".reg")}), "exit 0\n") << "round " << Round;
    std::string FirstAlone;
    {
      const testing_support::TempRegistry Alone;
      ASSERT_EQ(Cli({"apply", Dir.File("base.ini")}), "exit 0\n");
      ASSERT_EQ(Cli({"apply", Dir.File(First + ".ini")}), "exit 0\n");
      FirstAlone = Export(Dir, "first-alone.reg");
    }
    EXPECT_EQ(Export(Dir, "after-second.reg"), FirstAlone) << "round " << Round;

    // Undoing the first too gives back the store as it was.
    ASSERT_EQ(Cli({"reg", "import", Dir.File(First + ".reg")}), "exit 0\n") << "round " << Round;
    EXPECT_EQ(Export(Dir, "after-both.reg"), Before) << "round " << Round;
  }
}

}  // namespace
