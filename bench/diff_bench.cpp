// Dry run benchmark: `diff` of a small file whose sections lie as deep as a
// key the update writes may lie, on an empty store and after the file was
// applied. The time should grow with the file's size, not with the square or
// cube of a key's depth.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_timing.h"
#include "cli/cli.h"

namespace {

// The required entries, then Sections sections each Depth levels below the
// maker's key.
std::string DeepIni(int Sections, int Depth) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx/bin\nCONFIGFILE01=/opt/kvx/kvx.cfg\n"
      << "[ZQW32]\nZQAPIPATH=/opt/kvx/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int S = 0; S < Sections; ++S) {
    Out << "[D" << S;
    for (int Level = 1; Level < Depth; ++Level) Out << "\\d";
    Out << "]\nX=1\n";
  }
  return Out.str();
}

double DiffMilliseconds(const std::string& Ini) {
  std::vector<double> Runs;
  for (int Run = 0; Run < 5; ++Run) {
    std::ostringstream Out, Err;
    Runs.push_back(bench::Milliseconds([&] { cli::Main({"diff", Ini}, Out, Err); }));
  }
  return bench::Median(Runs);
}

}  // namespace

int main() {
  const bench::TemporaryFolder Temporary;
  const std::string& Dir = Temporary.Path();
  // The deepest a section's key can lie: "SOFTWARE\\Halvorn\\", "D0", a "\\d"
  // for each further level and the final "\\" within the 260 characters of a
  // key path that the update's registry functions take (a deeper one is
  // refused, here as on Windows).
  constexpr int Depth = (260 - 17 - 2 - 1) / 2 + 1;
  for (int Sections : {1, 3}) {
    // Never the user's store: this run writes only below the temporary folder.
    const std::string Store = Dir + "/store" + std::to_string(Sections) + ".db";
    setenv("OMBRINE_REGISTRY", Store.c_str(), 1);
    const std::string Ini = Dir + "/deep" + std::to_string(Sections) + ".ini";
    std::ofstream(Ini, std::ios::binary) << DeepIni(Sections, Depth);
    const auto Bytes = std::filesystem::file_size(Ini);
    std::printf("diff, %d section(s) %d levels deep (%5llu bytes), empty store:   %8.1f ms\n", Sections, Depth,
                static_cast<unsigned long long>(Bytes), DiffMilliseconds(Ini));
    std::ostringstream Out, Err;
    if (cli::Main({"apply", Ini}, Out, Err) != 0) {
      std::fprintf(stderr, "apply failed: %s\n", Err.str().c_str());
      return 1;
    }
    std::printf("diff, %d section(s) %d levels deep (%5llu bytes), after apply:   %8.1f ms\n", Sections, Depth,
                static_cast<unsigned long long>(Bytes), DiffMilliseconds(Ini));
  }
  return 0;
}
