// Runs the built ombrine-cli as a child process and keeps what it printed,
// plus the small network configuration files the cli tests share.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace cli_test {

using testing_support::RunProgram;
using testing_support::RunResult;

// Runs ombrine-cli with Args; the child inherits the environment, so a
// TempRegistry in the test points it at a temporary store (off Windows) or
// is the registry it writes (on Windows).
RunResult RunCli(const std::vector<std::string>& Args);

// A complete network configuration file: the four required entries, and a
// CONFIGFILE01 that names a file in Dir (which it makes), so the engine
// stand-in accepts it. Extra is appended as is.
std::string WriteNetworkFile(const testing_support::TempDir& Dir, const std::string& Name,
                             const std::string& Extra = "", const std::string& DllPath = "C:\\KVX");

// The system's words for a file that is not there.
#ifdef _WIN32
inline const std::string NoSuchFile = "The system cannot find the file specified.";
#else
inline const std::string NoSuchFile = "No such file or directory";
#endif

}  // namespace cli_test
