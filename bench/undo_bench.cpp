// What the undo costs an apply: 100,000 entries in 250 sections applied
// three ways, each into a fresh store and then, with every value changed,
// into the full one (whose undo holds all 100,000 previous values):
// - the update alone;
// - the plan and the update, as `apply --json` ran before every update took
//   an undo;
// - the update as every program runs it now (changes::UpdateWithUndo): the
//   plan, the undo written into the history, the update.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "bench_files.h"
#include "changes/undoable_update.h"
#include "platform/platform.h"
#include "platform/registry_host.h"
#include "platform/undo_folder.h"
#include "setup/exceptions.h"
#include "setup/setup_kvx.h"

namespace {

class QuietNotices final : public UserNotices {
 public:
  void ShowInformation(const std::string&) override {}
};

void Time(const std::string& Label, int Entries, const std::function<void()>& Work) {
  const double CpuBefore = bench::CpuMilliseconds();
  const auto Start = std::chrono::steady_clock::now();
  Work();
  const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  const double Cpu = bench::CpuMilliseconds() - CpuBefore;
  std::printf("%-44s %7d entries %8.1f ms wall %7.1f ms cpu %5.2f us/entry cpu\n", Label.c_str(), Entries, Ms, Cpu,
              Cpu * 1000.0 / Entries);
}

}  // namespace

int main() {
  const bench::TemporaryFolder Temporary;
  const std::string& Dir = Temporary.Path();
  constexpr int Sections = 250, PerSection = 400, Entries = Sections * PerSection + 4;
  const std::string First = Dir + "/first.ini", Second = Dir + "/second.ini";
  std::ofstream(First, std::ios::binary) << bench::BulkNetworkFile(Sections, PerSection, ", first");
  std::ofstream(Second, std::ios::binary) << bench::BulkNetworkFile(Sections, PerSection, ", second");
  QuietNotices Notices;
  try {
    const struct Way {
      const char* Name;
      std::function<void(const std::string& File, const SetupServices& Services)> Apply;
    } Ways[] = {
        {"update alone",
         [](const std::string& File, const SetupServices& Services) {
           TSetupKVX(File, Services, TSetupKVX::NoWorkingCopy{}).UpdateRegistry(true);
         }},
        {"plan + update",
         [](const std::string& File, const SetupServices& Services) {
           const auto Reading = changes::ReadingOnce(changes::ReadNetworkFile(File), Services);
           const auto Unit = HoldRegistryForUpdate(DefaultRegistryView);
           std::optional<std::string> Error;
           changes::PlanUpdate(File, Reading, DefaultRegistryView, true, Error);
           TSetupKVX(File, Reading, TSetupKVX::NoWorkingCopy{}).UpdateRegistry(true);
         }},
        {"plan + undo + update (every apply)",
         [](const std::string& File, const SetupServices& Services) {
           changes::UpdateWithUndo(File, Services, DefaultRegistryView);
         }},
    };
    int Run = 0;
    for (const Way& W : Ways) {
      // Never the user's store: this run writes only below the temporary folder.
      const std::string Store = Dir + "/store" + std::to_string(Run++) + ".db";
      setenv("OMBRINE_REGISTRY", Store.c_str(), 1);
      const SetupServices Services = PlatformServices(Notices, DefaultRegistryView);
      Time(std::string(W.Name) + ", fresh store", Entries, [&] { W.Apply(First, Services); });
      Time(std::string(W.Name) + ", all changed", Entries, [&] { W.Apply(Second, Services); });
      std::uintmax_t Undos = 0;
      std::error_code Error;
      for (const auto& Entry : std::filesystem::directory_iterator(host::UndoFolderPath(), Error))
        if (Entry.path().extension() == ".reg") Undos += Entry.file_size();
      if (Undos) std::printf("%-44s %7.1f MiB of undo files\n", "", static_cast<double>(Undos) / (1 << 20));
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
