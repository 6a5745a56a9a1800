// Runs the built ombrine-cli as a child process and keeps what it printed,
// plus the small network configuration files the cli tests share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace cli_test {

struct RunResult {
  int Status = -1;  // exit status; -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

// Runs ombrine-cli with Args; the child inherits the environment, so a
// TempRegistry in the test points it at a temporary store.
RunResult RunCli(const std::vector<std::string>& Args);
// Runs any program (found through PATH) the same way, in WorkDir when given,
// with the variables of Environment set for the child alone.
RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& WorkDir = "",
                     const std::map<std::string, std::string>& Environment = {});

// A complete network configuration file: the four required entries, and a
// CONFIGFILE01 that names a file in Dir (which it makes), so the engine
// stand-in accepts it. Extra is appended as is.
std::string WriteNetworkFile(const testing_support::TempDir& Dir, const std::string& Name,
                             const std::string& Extra = "", const std::string& DllPath = "C:\\KVX");

}  // namespace cli_test
