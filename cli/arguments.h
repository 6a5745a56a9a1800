// ombrine-cli's command line: the options each command takes, and the help
// texts.
#pragma once

#include <map>
#include <optional>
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
  explicit UsageError(const std::string& Message, std::string HelpTopic = "")
      : std::runtime_error(Message), Topic(std::move(HelpTopic)) {}
  std::string Topic;  // the command whose help the message points to; empty: the general help
};

// What the command line asks for: the command ("apply", "reg import", ...;
// empty for none), its arguments and options, and whether it asks for help.
struct CommandLine {
  std::string Topic;
  Arguments Args;
  std::string RegistryView;  // --registry-view's value, before or after the command; empty when not given
};

// Reads Args (argv without the program) with the command line library.
// "--help", "-h" and "/?" ask for the help of the command they follow;
// "--" ends the options; on Windows "/json", "/backup:OUT.reg" and the like
// are the options "--json", "--backup OUT.reg". Raises UsageError, with
// Topic set as far as it was understood, for a line the tool cannot take.
CommandLine ParseCommandLine(const std::vector<std::string>& Args);

// Raises UsageError unless there are exactly Count positional arguments;
// What names them for the message.
void ExpectPositional(const Arguments& A, size_t Count, const char* What);

// What `apply` is asked to do, checked against the usage rules.
struct ApplyRequest {
  std::string File;
  std::optional<std::string> Backup;  // "-" is standard output
  std::optional<std::string> Log;
  bool Json = false;
  bool TestEngine = false;
};

// Raises UsageError for an apply line that cannot run as asked (no file, two
// outputs to standard output, a log to standard output or onto the backup).
ApplyRequest ApplyRequestOf(const Arguments& A);

// The help of Topic ("apply", "reg import", ...) or, for an unknown or empty
// topic, the general help.
std::string HelpText(const std::string& Topic);
bool HasHelp(const std::string& Topic);

}  // namespace cli
