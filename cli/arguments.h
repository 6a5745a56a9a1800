// ombrine-cli's command line: the options each command takes, and the help
// texts.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

inline constexpr const char* Program = "ombrine-cli";

struct Arguments {
  std::vector<std::string> Positional;
  std::set<std::string> Flags;
  std::map<std::string, std::string> Values;
  bool Help = false;
};

// A command line the tool cannot take; shown with a pointer to the help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments from index From on. Flags are the options without a value,
// Valued those with one ("--name value" or "--name=value"); options may come
// anywhere, and "--" ends them. "--help" and "-h" set Help. Raises UsageError
// for an unknown option or a missing value.
Arguments ParseArguments(const std::vector<std::string>& Args, size_t From, const std::set<std::string>& Flags,
                         const std::set<std::string>& Valued);

// Raises UsageError unless there are exactly Count positional arguments;
// What names them for the message.
void ExpectPositional(const Arguments& A, size_t Count, const char* What);

// The help of Topic ("apply", "reg import", ...) or, for an unknown or empty
// topic, the general help.
std::string HelpText(const std::string& Topic);
bool HasHelp(const std::string& Topic);

}  // namespace cli
