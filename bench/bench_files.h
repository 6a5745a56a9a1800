// What the Linux benchmarks work on: a temporary folder of their own (never
// the user's store or files), a network configuration file of a chosen size,
// and the processor time the work took.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace bench {

// A new folder below /tmp, removed with all it holds when the benchmark is
// done, however it ends. Without one there is nothing to measure, so the
// benchmark ends here.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char Pattern[] = "/tmp/ombrine-bench-XXXXXX";
    if (!mkdtemp(Pattern)) {
      std::perror("cannot make a temporary folder below /tmp");
      std::exit(1);
    }
    FPath = Pattern;
  }
  ~TemporaryFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// A network configuration file with the four required entries and Sections
// sections of EntriesPerSection entries each, of a typical length; Tag tells
// one file's values from another's of the same layout.
inline std::string BulkNetworkFile(int Sections, int EntriesPerSection, const std::string& Tag) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx/bin\nCONFIGFILE01=/opt/kvx/kvx.cfg\n"
      << "[ZQW32]\nZQAPIPATH=/opt/kvx/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int I = 0; I < Sections; ++I) {
    Out << "[Quorvel\\Bulk\\Section" << I << "]\n";
    for (int J = 0; J < EntriesPerSection; ++J)
      Out << "ENTRY" << J << "=value " << I << "." << J << " of a typical length" << Tag << "\n";
  }
  return Out.str();
}

// Processor time of this process, user and system, in milliseconds: the wall
// time less this is mostly waiting for the disk (and for other processes on a
// busy machine).
inline double CpuMilliseconds() {
  rusage Usage;
  getrusage(RUSAGE_SELF, &Usage);
  return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1e3 +
         (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e3;
}

}  // namespace bench
