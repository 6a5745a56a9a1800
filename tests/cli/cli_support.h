// Runs the built ombrine-cli as a child process and keeps what it printed,
// plus the small network configuration files the cli tests share.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/raw_registry.h"
#include "tests/support/test_support.h"

namespace cli_test {

using testing_support::RunProgram;
using testing_support::RunResult;

// Runs ombrine-cli with Args; the child inherits the environment, so a
// ChildProcessRegistry in the test points it at a temporary store (off
// Windows) or is the registry it writes (on Windows).
RunResult RunCli(const std::vector<std::string>& Args);
// The same, started in the folder WorkDir (where relative names point).
RunResult RunCliIn(const std::string& WorkDir, const std::vector<std::string>& Args);

// A complete network configuration file: the four required entries, and a
// CONFIGFILE01 that names a file in Dir (which it makes), so the engine
// stand-in accepts it. Extra is appended as is.
std::string WriteNetworkFile(const testing_support::TempDir& Dir, const std::string& Name,
                             const std::string& Extra = "", const std::string& DllPath = "C:\\KVX");

// The --registry-view arguments that make an apply write where the built
// engine stand-in reads: none but on 64-bit Windows, whose x64 stand-in reads
// the 64-bit view while every command writes the 32-bit one by default.
std::vector<std::string> EngineViewArguments();

// The system's words for a file that is not there.
std::string NoSuchFile();

// The key SOFTWARE below HKEY_LOCAL_MACHINE as the registry in use keeps its
// name: "SOFTWARE" in the store, on Windows and in a TempRegistry there,
// "Software" in Wine's own registry.
std::string Software();

// A registry name (ANSI text, Windows-1252 here) as a command line passes it:
// off Windows its bytes; on Windows, whose command lines are Unicode, in UTF-8
// (which RunProgram turns into UTF-16).
std::string Arg(const std::string& AnsiText);

// A key as `reg query` and `diff` show it ("HKEY_LOCAL_MACHINE\" + Software()
// + "\..."), as a registry file (a backup, an export) names it: below
// SOFTWARE\WOW6432Node where this build writes the 32-bit view of a 64-bit
// Windows, as Windows' own editor names that view; unchanged elsewhere.
std::string InRegFile(const std::string& ShownKey);

// The output of `reg query` with the value lines of each key in name order:
// the registry keeps no order a program may rely on (Wine's lists values by
// name, the store and Windows as they were first written).
std::string ValuesInNameOrder(const std::string& QueryOutput);

// String data as the registry in use keeps it, in the forms that do not come
// back through text, and well-formed beside them: on Windows UTF-16LE of an
// odd count, without its final zero, empty, a multi-string of odd size; in
// the store Windows-1252 bytes with zeros inside, at the end or alone, and
// the bytes Windows-1252 leaves undefined. Each has a name of its own.
struct StringBytes {
  const char* Name;
  testing_support::RawValue Raw;
};
std::vector<StringBytes> StringBytePatterns();

// Text with \ and " escaped, as a registry file's quoted string and a JSON
// string hold it.
std::string Escaped(const std::string& Text);

// The one JSON object and line feed a --json run printed, parsed; a value
// that is discarded() (and a failed expectation) when it is not exactly that.
nlohmann::json ParseJson(const std::string& Out);

}  // namespace cli_test
