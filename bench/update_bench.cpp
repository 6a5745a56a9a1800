// Registry update benchmark: writes a file of 100,000 entries in 250 sections
// into a fresh store, again into the full store (nothing changes), then a file
// that changes every value; and the dry run of `diff` and `apply` (what the
// update would do) on a fresh and on a full store. Prints the time, the
// processor time, the commits forced to disk and the sync calls the disk
// actually received.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_files.h"
#include "changes/dry_run_writer.h"
#include "platform/ini_file.h"
#include "platform/platform.h"
#include "registry/registry_store.h"
#include "registry/sqlite_registry_writer.h"
#include "setup/exceptions.h"
#include "setup/setup_kvx.h"

namespace {

std::atomic<long> SyncCalls{0};

template <typename Fn>
Fn RealFunction(const char* Name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, Name));
}

}  // namespace

// Counted stand-ins for the two sync calls: SQLite forces its files to disk
// through them, so their count is the number of disk flushes.
extern "C" int fsync(int Fd) {
  static const auto Real = RealFunction<int (*)(int)>("fsync");
  ++SyncCalls;
  return Real(Fd);
}
extern "C" int fdatasync(int Fd) {
  static const auto Real = RealFunction<int (*)(int)>("fdatasync");
  ++SyncCalls;
  return Real(Fd);
}

namespace {

SetupServices Services() {
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = []() -> std::unique_ptr<RegistryWriter> {
    return std::make_unique<SqliteRegistryWriter>(registry::DefaultStorePath());
  };
  return S;
}

// The dry run as `diff` and `apply` make it: the update through a writer
// that only reads the registry and records what would change.
SetupServices DryRunServices(const std::shared_ptr<changes::UpdatePlan>& Plan) {
  SetupServices S = Services();
  std::shared_ptr<RegistryAccess> Registry = NewRegistryAccess(RegistryMode::Read, DefaultRegistryView);
  S.NewRegistryWriter = [Plan, Registry]() -> std::unique_ptr<RegistryWriter> {
    return std::make_unique<changes::DryRunWriter>(Registry, Plan, true);
  };
  return S;
}

void Run(const std::string& Label, const std::string& Ini, int Entries, bool DryRun = false) {
  auto Plan = std::make_shared<changes::UpdatePlan>();
  TSetupKVX Setup(Ini, DryRun ? DryRunServices(Plan) : Services(), TSetupKVX::NoWorkingCopy{});
  const uint64_t CommitsBefore = registry::Store::TotalDurableCommits();
  const long SyncsBefore = SyncCalls;
  const double CpuBefore = bench::CpuMilliseconds();
  const auto Start = std::chrono::steady_clock::now();
  Setup.UpdateRegistry(true);
  const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  const double Cpu = bench::CpuMilliseconds() - CpuBefore;
  std::printf("%-36s %7d entries %8.1f ms wall %7.1f ms cpu %5.2f us cpu/entry %4llu forced commits %4ld syncs\n",
              Label.c_str(), Entries, Ms, Cpu, Cpu * 1000.0 / Entries,
              static_cast<unsigned long long>(registry::Store::TotalDurableCommits() - CommitsBefore),
              SyncCalls - SyncsBefore);
}

}  // namespace

int main() {
  const bench::TemporaryFolder Temporary;
  const std::string& Dir = Temporary.Path();
  try {
    // Sizes at a fixed 400 entries per section: time should grow linearly.
    for (int Sections : {62, 125, 250}) {
      const int PerSection = 400;
      const std::string Store = Dir + "/store" + std::to_string(Sections) + ".db";
      // Never the user's store: this run writes only below the temporary folder.
      setenv("OMBRINE_REGISTRY", Store.c_str(), 1);
      const std::string Size = ", " + std::to_string(Sections) + " sections";
      const std::string Ini = Dir + "/net" + std::to_string(Sections) + ".ini";
      const std::string Changed = Dir + "/changed" + std::to_string(Sections) + ".ini";
      std::ofstream(Ini, std::ios::binary) << bench::BulkNetworkFile(Sections, PerSection, "");
      std::ofstream(Changed, std::ios::binary) << bench::BulkNetworkFile(Sections, PerSection, ", changed");
      const int Entries = Sections * PerSection + 4;
      Run("dry run, fresh store" + Size, Ini, Entries, true);
      Run("fresh store" + Size, Ini, Entries);
      Run("full store" + Size, Ini, Entries);
      Run("dry run, full store" + Size, Ini, Entries, true);
      Run("full store, every value changed" + Size, Changed, Entries);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
