#include "cli.h"

#include <map>
#include <set>

#include "arguments.h"
#include "commands.h"
#include "registry_host.h"

#ifndef OMBRINE_VERSION
#define OMBRINE_VERSION "unknown"
#endif

namespace cli {

namespace {

int ShowHelp(std::ostream& Out, const std::string& Topic) {
  Out << HelpText(Topic);
  return 0;
}

// --registry-view, which every command takes: the registry's view for the
// rest of the run.
void ChooseView(const Arguments& A) {
  const auto View = A.Values.find("--registry-view");
  if (View == A.Values.end()) return;
  if (View->second != "32" && View->second != "64")
    throw UsageError("--registry-view takes 32 or 64, not " + View->second);
  if (!ChooseRegistryView(std::stoi(View->second)))
    throw UsageError("--registry-view: only the Windows registry has views; this registry has none");
}

}  // namespace

int Main(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  if (Args.empty()) {
    Err << HelpText("");
    return 1;
  }
  const std::string& Command = Args[0];
  if (Command == "--help" || Command == "-h" || Command == "help")
    return ShowHelp(Out, Args.size() > 1 ? Args[1] + (Args.size() > 2 ? " " + Args[2] : "") : "");
  if (Command == "--version") {
    Out << Program << ' ' << OMBRINE_VERSION << '\n';
    return 0;
  }

  std::string Topic = Command;
  Commands Run(Out, Err);
  try {
    using Handler = int (Commands::*)(const Arguments&);
    struct Entry {
      Handler Run;
      std::set<std::string> Flags;
      std::set<std::string> Valued;
    };
    const std::map<std::string, Entry> Table = {
        {"tree", {&Commands::Tree, {}, {}}},
        {"check", {&Commands::Check, {"--strict"}, {}}},
        {"diff", {&Commands::Diff, {}, {}}},
        {"apply", {&Commands::Apply, {"--json", "--test-engine"}, {"--backup"}}},
        {"reg query", {&Commands::RegQuery, {"-s", "/s"}, {}}},
        {"reg export", {&Commands::RegExport, {"--unicode"}, {}}},
        {"reg import", {&Commands::RegImport, {}, {}}},
    };
    size_t From = 1;
    if (Command == "reg") {
      if (Args.size() < 2 || Args[1] == "--help" || Args[1] == "-h") {
        if (Args.size() < 2) throw UsageError("reg needs a subcommand: query, export or import");
        return ShowHelp(Out, "reg");
      }
      Topic = "reg " + Args[1];
      From = 2;
    }
    const auto Found = Table.find(Topic);
    if (Found == Table.end()) {
      Topic.clear();
      throw UsageError("unknown command '" + (Command == "reg" ? "reg " + Args[1] : Command) + "'");
    }
    std::set<std::string> Valued = Found->second.Valued;
    Valued.insert("--registry-view");
    const Arguments A = ParseArguments(Args, From, Found->second.Flags, Valued);
    if (A.Help) return ShowHelp(Out, Topic);
    ChooseView(A);
    return (Run.*(Found->second.Run))(A);
  } catch (const UsageError& E) {
    Err << Program << ": " << E.what() << "\nTry '" << Program << ' '
        << (Topic.empty() || !HasHelp(Topic) ? std::string() : Topic + ' ') << "--help'.\n";
    return 1;
  } catch (const std::exception& E) {
    Err << Program << ": " << E.what() << '\n';
    return 1;
  }
}

}  // namespace cli
