#include "cli.h"

#include <functional>
#include <map>
#include <optional>

#include "arguments.h"
#include "commands.h"
#include "platform/registry_host.h"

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
// whole run; nullopt when not given (the build's default then holds).
std::optional<RegistryView> ChooseView(const std::string& View) {
  if (View.empty()) return std::nullopt;
  if (View != "32" && View != "64") throw UsageError("--registry-view takes 32 or 64, not " + View);
  const auto Chosen = RegistryViewOfBits(std::stoi(View));
  if (!Chosen) throw UsageError("--registry-view: only the Windows registry has views; this registry has none");
  return *Chosen;
}

}  // namespace

int Main(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  if (Args.empty()) {
    Err << HelpText("");
    return 1;
  }
  const std::string& Command = Args[0];
  if (Command == "help") return ShowHelp(Out, Args.size() > 1 ? Args[1] + (Args.size() > 2 ? " " + Args[2] : "") : "");
  if (Command == "--version") {
    Out << Program << ' ' << OMBRINE_VERSION << '\n';
    return 0;
  }

  std::string Topic;
  try {
    using Handler = std::function<int(Commands&, const Arguments&)>;
    const std::map<std::string, Handler> Table = {
        {"tree", &Commands::Tree},
        {"check", &Commands::Check},
        {"diff", &Commands::Diff},
        {"apply", [](Commands& C, const Arguments& A) { return C.Apply(ApplyRequestOf(A)); }},
        {"reg query", &Commands::RegQuery},
        {"reg export", &Commands::RegExport},
        {"reg import", &Commands::RegImport},
        {"undo list", &Commands::UndoList},
        {"undo diff", &Commands::UndoDiff},
        {"undo apply", &Commands::UndoApply},
    };
    const CommandLine Line = ParseCommandLine(Args);
    Topic = Line.Topic;
    if (Line.Args.Help) return ShowHelp(Out, Topic);
    const auto Found = Table.find(Topic);
    if (Found == Table.end()) throw UsageError("no command given");
    const auto View = ChooseView(Line.RegistryView);
    Commands Run(Out, Err, View.value_or(DefaultRegistryView), View.has_value());
    return Found->second(Run, Line.Args);
  } catch (const UsageError& E) {
    if (!E.Topic.empty()) Topic = E.Topic;
    Err << Program << ": " << E.what() << "\nTry '" << Program << ' '
        << (Topic.empty() || !HasHelp(Topic) ? std::string() : Topic + ' ') << "--help'.\n";
    return 1;
  } catch (const std::exception& E) {
    Err << Program << ": " << E.what() << '\n';
    return 1;
  }
}

}  // namespace cli
