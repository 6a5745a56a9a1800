// What the undo costs an apply: 100,000 entries in 250 sections applied
// three ways, each into a fresh store and then, with every value changed,
// into the full one (whose undo holds all 100,000 previous values):
// - the update alone;
// - the plan and the update, as `apply --json` ran before every update took
//   an undo;
// - the update as every program runs it now (changes::UpdateWithUndo): the
//   plan, the undo written into the history, the update.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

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

std::string MakeIni(int Sections, int EntriesPerSection, const char* Edition) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx/bin\nCONFIGFILE01=/opt/kvx/kvx.cfg\n"
      << "[ZQW32]\nZQAPIPATH=/opt/kvx/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int I = 0; I < Sections; ++I) {
    Out << "[Quorvel\\Bulk\\Section" << I << "]\n";
    for (int J = 0; J < EntriesPerSection; ++J)
      Out << "ENTRY" << J << "=value " << I << "." << J << " of a typical length, " << Edition << "\n";
  }
  return Out.str();
}

double CpuMs() {
  rusage Usage;
  getrusage(RUSAGE_SELF, &Usage);
  return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1e3 +
         (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e3;
}

void Time(const std::string& Label, int Entries, const std::function<void()>& Work) {
  const double CpuBefore = CpuMs();
  const auto Start = std::chrono::steady_clock::now();
  Work();
  const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  const double Cpu = CpuMs() - CpuBefore;
  std::printf("%-44s %7d entries %8.1f ms wall %7.1f ms cpu %5.2f us/entry cpu\n", Label.c_str(), Entries, Ms, Cpu,
              Cpu * 1000.0 / Entries);
}

}  // namespace

int main() {
  char Pattern[] = "/tmp/ombrine-bench-XXXXXX";
  if (!mkdtemp(Pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string Dir = Pattern;
  constexpr int Sections = 250, PerSection = 400, Entries = Sections * PerSection + 4;
  const std::string First = Dir + "/first.ini", Second = Dir + "/second.ini";
  std::ofstream(First, std::ios::binary) << MakeIni(Sections, PerSection, "first");
  std::ofstream(Second, std::ios::binary) << MakeIni(Sections, PerSection, "second");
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
    std::filesystem::remove_all(Dir);
    return 1;
  }
  std::filesystem::remove_all(Dir);
  return 0;
}
