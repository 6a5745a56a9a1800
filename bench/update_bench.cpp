// Registry update benchmark: writes a file of 100,000 entries in 250 sections
// into a fresh store, then again into the full store, and prints the time,
// the commits forced to disk and the sync calls the disk actually received.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"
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

std::string MakeIni(int Sections, int EntriesPerSection) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx/bin\nCONFIGFILE01=/opt/kvx/kvx.cfg\n"
      << "[ZQW32]\nZQAPIPATH=/opt/kvx/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int I = 0; I < Sections; ++I) {
    Out << "[Quorvel\\Bulk\\Section" << I << "]\n";
    for (int J = 0; J < EntriesPerSection; ++J)
      Out << "ENTRY" << J << "=value " << I << "." << J << " of a typical length\n";
  }
  return Out.str();
}

SetupServices Services() {
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = []() -> std::unique_ptr<RegistryWriter> {
    return std::make_unique<SqliteRegistryWriter>(registry::DefaultStorePath());
  };
  return S;
}

// Processor time of this process: the wall time less this is mostly waiting
// for the disk (and for other processes on a busy machine).
double CpuMs() {
  rusage Usage;
  getrusage(RUSAGE_SELF, &Usage);
  return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1e3 +
         (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e3;
}

void Run(const char* Label, const std::string& Ini, int Entries) {
  TSetupKVX Setup(Ini, Services(), TSetupKVX::NoWorkingCopy{});
  const uint64_t CommitsBefore = registry::Store::TotalDurableCommits();
  const long SyncsBefore = SyncCalls;
  const double CpuBefore = CpuMs();
  const auto Start = std::chrono::steady_clock::now();
  Setup.UpdateRegistry(true);
  const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  std::printf("%-26s %7d entries %8.1f ms wall %7.1f ms cpu %6.2f us/entry %4llu forced commits %4ld syncs\n", Label,
              Entries, Ms, CpuMs() - CpuBefore, Ms * 1000.0 / Entries,
              static_cast<unsigned long long>(registry::Store::TotalDurableCommits() - CommitsBefore),
              SyncCalls - SyncsBefore);
}

}  // namespace

int main() {
  char Pattern[] = "/tmp/ombrine-bench-XXXXXX";
  if (!mkdtemp(Pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string Dir = Pattern;
  try {
    // Sizes at a fixed 400 entries per section: time should grow linearly.
    for (int Sections : {62, 125, 250}) {
      const int PerSection = 400;
      const std::string Store = Dir + "/store" + std::to_string(Sections) + ".db";
      // Never the user's store: this run writes only below the temporary folder.
      setenv("OMBRINE_REGISTRY", Store.c_str(), 1);
      const std::string Ini = Dir + "/net" + std::to_string(Sections) + ".ini";
      std::ofstream(Ini, std::ios::binary) << MakeIni(Sections, PerSection);
      const int Entries = Sections * PerSection + 4;
      Run(("fresh store, " + std::to_string(Sections) + " sections").c_str(), Ini, Entries);
      Run(("full store, " + std::to_string(Sections) + " sections").c_str(), Ini, Entries);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    std::filesystem::remove_all(Dir);
    return 1;
  }
  std::filesystem::remove_all(Dir);
  return 0;
}
