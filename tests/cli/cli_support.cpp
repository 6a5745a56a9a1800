#include "cli_support.h"

namespace cli_test {

RunResult RunCli(const std::vector<std::string>& Args) {
  std::vector<std::string> Argv{OMBRINE_CLI};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return RunProgram(Argv);
}

std::string WriteNetworkFile(const testing_support::TempDir& Dir, const std::string& Name, const std::string& Extra,
                             const std::string& DllPath) {
  const std::string Config = Dir.File("kvx.cfg");
  testing_support::WriteFile(Config, "configuration\n");
  const std::string Path = Dir.File(Name);
  testing_support::WriteFile(Path,
                             "[Quorvel]\n"
                             "DLLPATH=" +
                                 DllPath +
                                 "\n"
                                 "CONFIGFILE01=" +
                                 Config +
                                 "\n"
                                 "[ZQW32]\n"
                                 "ZQAPIPATH=C:\\ZQ\n"
                                 "[Quorvel\\Settings\\SYSTEM\\INIT]\n"
                                 "MAXFILEHANDLES=60\n" +
                                 Extra);
  return Path;
}

}  // namespace cli_test
