#include "arguments.h"

#include <CLI/CLI.hpp>

#include "platform/file_io.h"
#include "platform/registry_host.h"

namespace cli {

namespace {

const char* const MainHelpStart =
    "Usage: ombrine-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Sets a workstation up for a network installation of the KVX engine, as the\n"
    "Ombrine window does, for scripts and fleets.\n"
    "\n"
    "Commands:\n"
    "  tree FILE                  the file's sections and entries, as the window shows them\n"
    "  check FILE [--strict] [--json]\n"
    "                             the required entries, and what the INI rules would drop\n"
    "  diff FILE [--json]         what apply would change; writes nothing\n"
    "  apply FILE [--backup OUT.reg] [--log FILE] [--test-engine] [--json]\n"
    "                             writes the file into the registry\n"
    "  reg query KEY [-s] [--json]\n"
    "                             a key's values; with -s, every key below it too\n"
    "  reg export KEY FILE [--unicode]\n"
    "                             a key and everything below it as a registry file\n"
    "  reg import FILE            a registry file into the registry, all or nothing\n"
    "  undo list [--json]         the undo history: every update's undo, newest first\n"
    "  undo diff ID               what restoring an undo would change; writes nothing\n"
    "  undo apply ID|--last [--json]\n"
    "                             restores an undo, taking an undo of its own first\n"
    "\n"
    "  --registry-view 32|64      (Windows) the view of the registry every command\n"
    "                             reads and writes; 32, the default, is where the\n"
    "                             32-bit KVX engine reads its settings, 64 where a\n"
    "                             64-bit engine (with the x64 build) reads them\n"
    "\n"
    "KEY is HKEY_LOCAL_MACHINE\\... or HKLM\\...; no other root is kept.\n";

const char* const MainHelpEnd =
    "\n"
    "Results go to standard output, errors to standard error. The tool never makes\n"
    "a working copy of FILE, so FILE may be in a read-only folder.\n"
    "\n"
    "'ombrine-cli COMMAND --help' (or /?) tells more; 'ombrine-cli --version' prints the\n"
    "version.\n";

const std::map<std::string, const char*> CommandHelp = {
    {"tree",
     "Usage: ombrine-cli tree FILE\n"
     "\n"
     "Prints each section of FILE on its own line, in the order the window shows\n"
     "them, and below it each entry with a value as two spaces and identifier=value.\n"
     "\n"
     "Exit status: 0 when every entry was shown, 1 on an error (an entry whose value\n"
     "cannot be looked up is reported on standard error and shown without its value).\n"},
    {"check",
     "Usage: ombrine-cli check FILE [--strict] [--json]\n"
     "\n"
     "Checks that FILE holds the four entries an update requires, and warns, with\n"
     "line numbers, about what the INI rules silently drop or change: repeated\n"
     "sections and identifiers, lines without \"=\", entries above the first section,\n"
     "empty section names and identifiers, empty values (apply leaves the registry\n"
     "value as it is), text after a zero byte, and section names the registry refuses.\n"
     "\n"
     "  --strict   also fail when there are warnings\n"
     "  --json     print one object instead of the texts: file, success, error,\n"
     "             required_missing (section, identifier) and warnings (line,\n"
     "             tag, text)\n"
     "\n"
     "Exit status: 0 when the required entries are there (and, with --strict, there\n"
     "are no warnings), 1 otherwise.\n"},
    {"diff",
     "Usage: ombrine-cli diff FILE [--json]\n"
     "\n"
     "Runs the update of apply against the registry without writing anything, and\n"
     "prints every key it would create and every value it would write, marked new,\n"
     "changed (with the old data) or same. To a user who may not write the\n"
     "registry it shows the same, with a note that this user's apply would fail.\n"
     "\n"
     "  --json  print one object instead of the lines: file, success, error,\n"
     "          changes, keys_created and values (new, changed, same)\n"
     "\n"
     "Exit status: 0 when nothing would change, 2 when something would, 1 on an\n"
     "error (then apply would fail the same way, after the changes listed).\n"},
    {"apply",
     "Usage: ombrine-cli apply FILE [--backup OUT.reg] [--log FILE] [--test-engine]\n"
     "                         [--json]\n"
     "\n"
     "Writes every entry of FILE into the registry below\n"
     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\ (making that key when missing), after\n"
     "checking the required entries, and prints \"Update / create successful\" or the\n"
     "failure's message. Values written before a failure stay written. Another\n"
     "update of the same registry waits for this one (up to 5 seconds) and this\n"
     "one for it: the backup undoes this apply alone.\n"
     "\n"
     "  --backup OUT.reg  first write a registry file that undoes this update (the\n"
     "                    previous data of every value it changes, a deletion of\n"
     "                    every value and key it adds): REGEDIT4, or version 5.00\n"
     "                    (UTF-16) when REGEDIT4, which is ANSI text, cannot hold a\n"
     "                    name or string of it (a line on standard error says\n"
     "                    which); it is complete on disk before the first write.\n"
     "                    'ombrine-cli reg import OUT.reg' restores.\n"
     "                    OUT.reg may be a new or a regular file, or - for standard\n"
     "                    output.\n"
     "  --log FILE        add one JSON line to the end of FILE for this run,\n"
     "                    whatever the outcome: time (UTC), machine, user, file,\n"
     "                    sha256 (of the file as applied), success, result,\n"
     "                    error, keys_created, values and backup. FILE is never\n"
     "                    rewritten: each run adds its whole line under a lock on\n"
     "                    it. A FILE that cannot take it (a missing folder, a link,\n"
     "                    a folder, a device, a file of more than one name, the\n"
     "                    backup or FILE itself) is refused before anything is\n"
     "                    written.\n"
     "  --test-engine     after a successful update, start the KVX engine once and\n"
     "                    print its success message or its failure\n"
     "  --json            print one summary object instead of the texts, whatever\n"
     "                    the outcome (\"success\": false and the message in \"error\"\n"
     "                    on a failure)\n"
     "\n"
     "Exit status: 0 on success, 1 on failure.\n"},
    {"undo",
     "Usage: ombrine-cli undo list [--json]\n"
     "       ombrine-cli undo diff ID\n"
     "       ombrine-cli undo apply ID|--last [--json]\n"
     "\n"
     "Every update of the registry (apply, the window's Apply to Registry, undo\n"
     "apply) first writes its undo into the undo history: the registry file that\n"
     "puts back what it changes, and a record of it. The history keeps the last 50.\n"
     "'ombrine-cli undo SUBCOMMAND --help' tells more.\n"},
    {"undo list",
     "Usage: ombrine-cli undo list [--json]\n"
     "\n"
     "Prints the undo history, newest first, one undo a line: its ID, the time\n"
     "(UTC), the user, the file applied, what the update changed and its result.\n"
     "\n"
     "  --json  print one object instead: folder, success, error and undos (each\n"
     "          with id, time, machine, user, file, sha256, view, restores,\n"
     "          keys_created, keys_deleted, values, success and result)\n"
     "\n"
     "Exit status: 0, or 1 on an error.\n"},
    {"undo diff",
     "Usage: ombrine-cli undo diff ID\n"
     "\n"
     "Prints what restoring the undo ID would change, as diff prints it: keys to\n"
     "create or delete, and values new, changed (with the old data), deleted or\n"
     "the same. Writes nothing.\n"
     "\n"
     "Exit status: 0 when nothing would change, 2 when something would, 1 on an\n"
     "error.\n"},
    {"undo apply",
     "Usage: ombrine-cli undo apply ID|--last [--json]\n"
     "\n"
     "Restores the undo ID (or, with --last, the newest), as reg import imports a\n"
     "file: all or nothing, under the update lock, in the registry view the undo\n"
     "was taken in. It first writes an undo of its own into the history, so the\n"
     "restore can be undone in turn.\n"
     "\n"
     "  --last  the newest undo in the history\n"
     "  --json  print one summary object instead of the texts, whatever the\n"
     "          outcome: restores, file, success, result, error, keys_created,\n"
     "          keys_deleted, values, undo (the undo it took) and seconds\n"
     "\n"
     "Exit status: 0 on success, 1 on failure.\n"},
    {"reg",
     "Usage: ombrine-cli reg query KEY [-s] [--json]\n"
     "       ombrine-cli reg export KEY FILE [--unicode]\n"
     "       ombrine-cli reg import FILE\n"
     "\n"
     "Reads and writes the registry directly. 'ombrine-cli reg SUBCOMMAND\n"
     "--help' tells more.\n"},
    {"reg query",
     "Usage: ombrine-cli reg query KEY [-s] [--json]\n"
     "\n"
     "Prints KEY's full name and its values (name, type, data), then the full names\n"
     "of the keys directly below it. With -s (or /s), prints every key below KEY\n"
     "the same way instead. Strings show as text (the strings of a REG_MULTI_SZ\n"
     "joined by \\0), REG_DWORD and REG_QWORD as numbers, 0x12345678 (305419896),\n"
     "other data as hex bytes.\n"
     "\n"
     "  --json  print one object instead: key, success, error, values (name,\n"
     "          type, data: text, a number, a list for REG_MULTI_SZ) and\n"
     "          subkeys (their names; with -s, objects of the same form)\n"
     "\n"
     "Exit status: 0, or 1 when the key does not exist.\n"},
    {"reg export",
     "Usage: ombrine-cli reg export KEY FILE [--unicode]\n"
     "\n"
     "Writes KEY and everything below it to FILE in the REGEDIT4 format: CR LF line\n"
     "ends, \\ and \" escaped, other bytes of names and data as they are. Strings\n"
     "holding a line break or a zero byte, and values of other types, are written\n"
     "in the hex(type): form. FILE is replaced as a whole; it may be a new or a\n"
     "regular file (never a link, folder, device, pipe or socket), or - for\n"
     "standard output.\n"
     "\n"
     "  --unicode  write the \"Windows Registry Editor Version 5.00\" format instead:\n"
     "             UTF-16LE with a byte-order mark, names and strings as the\n"
     "             registry holds them (off Windows, the store's Windows-1252\n"
     "             text converted); without it, a key that REGEDIT4, ANSI text,\n"
     "             cannot hold makes the file version 5.00 all the same\n"
     "\n"
     "Exit status: 0, or 1 on an error.\n"},
    {"reg import",
     "Usage: ombrine-cli reg import FILE\n"
     "\n"
     "Reads a REGEDIT4 file (ANSI text), or a \"Windows Registry Editor Version 5.00\"\n"
     "file in UTF-16LE or UTF-8. On Windows every name and string is written as the\n"
     "file holds it, through the registry's Unicode functions; the store off Windows\n"
     "holds Windows-1252 text, so there one with a character Windows-1252 lacks is\n"
     "refused, naming its key, and nothing is imported. It takes\n"
     "[key] lines (made when missing), [-key] key deletions (never of\n"
     "HKEY_LOCAL_MACHINE, a key directly below it, SOFTWARE or\n"
     "SOFTWARE\\WOW6432Node; a link is deleted, not what it points to),\n"
     "\"name\"=\"data\" string values (with the escapes \\\\, \\\", \\r, \\n and \\0),\n"
     "\"name\"=- value deletions, and the hex:, hex(type): and dword: forms. The\n"
     "whole file is read first: a line that cannot be read is reported with its\n"
     "line number, and nothing is applied.\n"
     "Then it is applied all or nothing: in one transaction where the registry has\n"
     "them; on Windows, whose registry has none, each change is recorded before it\n"
     "is made, and when a later one fails what was changed is put back.\n"
     "On 64-bit Windows each key goes to the view its path names, whatever view\n"
     "the run uses: below SOFTWARE\\WOW6432Node the 32-bit view, any other path\n"
     "below SOFTWARE the 64-bit view. A --registry-view that a key contradicts is\n"
     "refused, naming the key and its view, before anything is written.\n"
     "On success it prints \"Imported N values in M keys.\": N counts the values\n"
     "set or deleted, M the [key] and [-key] lines (keys made or opened, keys\n"
     "deleted).\n"
     "\n"
     "Exit status: 0, or 1 on an error.\n"},
};

// The commands that read or write the registry, whose help lists the view.
const std::set<std::string> RegistryCommands = {"diff",       "apply",     "reg query", "reg export",
                                                "reg import", "undo diff", "undo apply"};

// The line breaks at both ends matter: HelpText inserts this between the last option's line and
// the empty line above "Exit status:", which leaves one empty line on each side of it.
const char* const ViewHelp =
    "\n"
    "  --registry-view 32|64  (Windows) the view of the registry to read and write,\n"
    "                         before or after the command; 32 by default\n";

// The options of each command: flags, and options that take a value.
struct CommandOptions {
  // Both the key into CommandHelp and the words that select the command; a leading "reg " makes it
  // a subcommand of reg.
  const char* Topic;
  // Spelled with the dashes. The same spelling is the key in the parsed result, so ApplyRequestOf
  // has to look up "--json" and not "json".
  std::vector<const char*> Flags;
  std::vector<const char*> Valued;
};

const CommandOptions Options[] = {
    {"tree", {}, {}},
    {"check", {"--strict", "--json"}, {}},
    {"diff", {"--json"}, {}},
    {"apply", {"--json", "--test-engine"}, {"--backup", "--log"}},
    {"reg query", {"-s", "--json"}, {}},
    {"reg export", {"--unicode"}, {}},
    {"reg import", {}, {}},
    {"undo list", {"--json"}, {}},
    {"undo diff", {}, {}},
    {"undo apply", {"--json", "--last"}, {}},
};

// The commands that gather subcommands: "reg query", "undo list", ...
const char* const Groups[] = {"reg", "undo"};

// A command or subcommand of the library's parser, with what it fills in.
struct Parsed {
  // Owned by the parent parser, so it is valid only as long as Program in ParseCommandLine.
  CLI::App* App = nullptr;
  const char* Topic = nullptr;
  // The parser keeps references to this vector and to the elements of the two maps and writes
  // through them while parsing, so a Parsed must not be moved or copied elsewhere once AddCommand
  // has filled it.
  std::vector<std::string> Positional;
  // Has an entry for each flag the command knows, false until the flag is given; presence alone
  // does not mean it was typed.
  std::map<std::string, bool> Flags;
  // Filled with empty strings beforehand, so the text alone cannot tell an option left out from
  // one given an empty value; the parser's count does.
  std::map<std::string, std::string> Values;
};

// Indexing the maps with [] creates the elements the parser is bound to, and later insertions into
// a std::map do not move them. The positional option is a vector, so it collects the loose words
// whatever their number.
void AddCommand(CLI::App& Parent, const std::string& Name, const CommandOptions& O, Parsed& Into) {
  Into.App = Parent.add_subcommand(Name);
  Into.Topic = O.Topic;
  Into.App->add_option("arguments", Into.Positional);
  for (const char* Flag : O.Flags) Into.App->add_flag(Flag, Into.Flags[Flag]);
  for (const char* Option : O.Valued) Into.App->add_option(Option, Into.Values[Option]);
}

// The options that take a value, whichever command they belong to.
const std::set<std::string> ValuedOptions = {"--backup", "--log", "--registry-view"};

// The name of the option Word is ("--backup" for "--backup=x"; on Windows
// also for "/backup:x", and "--json" for "/json"), or "" for a word that is
// no option: an argument, or "-" (standard output).
std::string OptionName(const std::string& Word) {
  if (Word.size() > 1 && Word[0] == '-') return Word.substr(0, Word.find('='));
#ifdef _WIN32
  if (Word.size() > 1 && Word[0] == '/') return "--" + Word.substr(1, Word.find(':') - 1);
#endif
  return "";
}

// The command (a topic of the help) that Words name, as far as they name one.
std::string TopicOf(const std::vector<std::string>& Words) {
  std::string Topic;
  for (size_t I = 0; I < Words.size(); ++I) {
    const std::string Name = OptionName(Words[I]);
    if (Name.empty()) {
      const std::string Longer = Topic.empty() ? Words[I] : Topic + " " + Words[I];
      if (!HasHelp(Longer)) break;
      Topic = Longer;
    } else if (ValuedOptions.count(Name) && Name.size() == Words[I].size()) {
      ++I;
    }
  }
  return Topic;
}

// What the command line library would otherwise guess at: "--" ends the
// options, so every word after it (After) is an argument; an option that
// takes a value takes the next word only when that is no option (a value that
// starts with "-" is written --backup=-x; "-" alone is a value, standard
// output), and is handed on as one word; no option may be given twice. "/?"
// is the help on every system and "/s" reg query's -s, as Windows' reg takes it.
std::vector<std::string> OptionWords(const std::vector<std::string>& Args, std::vector<std::string>& After) {
  std::vector<std::string> Words;
  std::set<std::string> Seen;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Word = Args[I] == "/?" ? "--help" : Args[I] == "/s" ? "-s" : Args[I];
    if (Word == "--") {
      After.assign(Args.begin() + static_cast<std::ptrdiff_t>(I) + 1, Args.end());
      break;
    }
    const std::string Name = OptionName(Word);
    if (Name.empty() || Name == "--help" || Name == "-h") {
      Words.push_back(Word);
      continue;
    }
    if (!Seen.insert(Name).second) throw UsageError(Name + " is repeated; give it once", TopicOf(Args));
    const size_t Inline = Word.find(Word[0] == '-' ? '=' : ':');  // --backup=x, /backup:x
    if (!ValuedOptions.count(Name)) {
      Words.push_back(Word);
    } else if (Inline != std::string::npos) {
      if (Inline + 1 == Word.size()) throw UsageError(Name + " needs a value", TopicOf(Args));
      Words.push_back(Word);
    } else if (I + 1 < Args.size() && OptionName(Args[I + 1]).empty() && Args[I + 1] != "/?") {
      Words.push_back(Name + "=" + Args[++I]);
    } else {
      throw UsageError(Name + " needs a value (a value that starts with - is written " + Name + "=-VALUE)",
                       TopicOf(Args));
    }
  }
  return Words;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& Args) {
  CLI::App Program{"", cli::Program};
  // The help texts are ours (HelpText): the library's own help flag is off.
  Program.set_help_flag();
  // The program's options (--registry-view, --help) also after the command.
  Program.fallthrough();
  // Unknown words are reported below in the tool's own terms.
  Program.allow_extras();
#ifdef _WIN32
  // "/json", "/backup:OUT.reg" as Windows' own tools take them. Only on
  // Windows: elsewhere "/tmp/x.ini" is a file.
  Program.allow_windows_style_options();
#endif
  bool Help = false;
  std::string View;
  Program.add_flag("-h,--help", Help);
  Program.add_option("--registry-view", View);

  std::vector<Parsed> Commands(std::size(Options));
  std::map<std::string, CLI::App*> Group;
  for (const char* Name : Groups) Group[Name] = Program.add_subcommand(Name);
  for (size_t I = 0; I < std::size(Options); ++I) {
    const std::string Topic = Options[I].Topic;
    const auto Space = Topic.find(' ');
    if (Space != std::string::npos)
      AddCommand(*Group.at(Topic.substr(0, Space)), Topic.substr(Space + 1), Options[I], Commands[I]);
    else
      AddCommand(Program, Topic, Options[I], Commands[I]);
  }
  // The group a line named without its subcommand, if any.
  const auto GroupParsed = [&Group]() -> std::string {
    for (const auto& [Name, App] : Group)
      if (App->parsed()) return Name;
    return "";
  };

  // The library reads the arguments from the back.
  std::vector<std::string> AfterOptions;
  const std::vector<std::string> Words = OptionWords(Args, AfterOptions);
  std::vector<std::string> Reversed(Words.rbegin(), Words.rend());

  CommandLine Out;
  try {
    Program.parse(Reversed);
  } catch (const CLI::ParseError& E) {
    std::string Topic;
    for (const Parsed& P : Commands)
      if (P.App->parsed()) Topic = P.Topic;
    if (Topic.empty()) Topic = GroupParsed();
    // The library says "--backup: 1 required TEXT missing".
    const std::string Message = E.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&E) && Message.find(':') != std::string::npos)
      throw UsageError(Message.substr(0, Message.find(':')) + " needs a value", Topic);
    throw UsageError(Message, Topic);
  }
  for (const Parsed& P : Commands) {
    if (!P.App->parsed()) continue;
    Out.Topic = P.Topic;
    Out.Args.Positional = P.Positional;
    for (const auto& [Name, Set] : P.Flags)
      if (Set) Out.Args.Flags.insert(Name);
    for (const auto& [Name, Value] : P.Values)
      if (P.App->count(Name)) Out.Args.Values[Name] = Value;
  }
  if (Out.Topic.empty()) Out.Topic = GroupParsed();
  if (!AfterOptions.empty() && (Out.Topic.empty() || Group.count(Out.Topic)))
    throw UsageError("-- ends the options: the command comes before it", Out.Topic);
  Out.Args.Positional.insert(Out.Args.Positional.end(), AfterOptions.begin(), AfterOptions.end());
  Out.Args.Help = Help;
  if (Program.count("--registry-view")) Out.RegistryView = View;

  // What no command took: an unknown command, option or argument.
  const std::vector<std::string> Extra = Program.remaining(true);
  if (!Extra.empty() && !Help) {
    const std::string& First = Extra.front();
    const bool Option = First.size() > 1 && (First[0] == '-' || (First[0] == '/' && Out.Topic.size()));
    if (Option) throw UsageError("unknown option " + First, Out.Topic);
    if (Out.Topic.empty() || Group.count(Out.Topic))
      throw UsageError("unknown command '" + (Out.Topic.empty() ? First : Out.Topic + " " + First) + "'", Out.Topic);
    throw UsageError("unexpected argument " + First, Out.Topic);
  }
  if (Out.Topic == "reg" && !Help) throw UsageError("reg needs a subcommand: query, export or import", "reg");
  if (Out.Topic == "undo" && !Help) throw UsageError("undo needs a subcommand: list, diff or apply", "undo");
  return Out;
}

// Count is the exact number wanted, and What completes the "missing" message. With Count 1 and the
// words a and b, index 1 is the first surplus word, so the error names b. No topic is passed with
// these errors.
void ExpectPositional(const Arguments& A, size_t Count, const char* What) {
  if (A.Positional.size() < Count) throw UsageError(std::string("missing ") + What);
  if (A.Positional.size() > Count) throw UsageError("unexpected argument " + A.Positional[Count]);
}

ApplyRequest ApplyRequestOf(const Arguments& A) {
  ExpectPositional(A, 1, "FILE");
  const auto ValueOf = [&A](const char* Name) -> std::optional<std::string> {
    const auto It = A.Values.find(Name);
    return It == A.Values.end() ? std::nullopt : std::optional<std::string>(It->second);
  };
  ApplyRequest R;
  R.File = A.Positional[0];
  R.Backup = ValueOf("--backup");
  R.Log = ValueOf("--log");
  R.Json = A.Flags.count("--json") != 0;
  R.TestEngine = A.Flags.count("--test-engine") != 0;
  if (R.Json && R.Backup == "-") throw UsageError("--backup - and --json would both write to standard output");
  if (R.Log == "-") throw UsageError("--log takes a file; standard output keeps no record");
  // By the files the names stand for ("undo.reg" and "./undo.reg" are one),
  // before anything is written: the log's line would take the backup's place.
  if (R.Log && R.Backup && *R.Backup != "-" && host::SameFile(*R.Log, *R.Backup))
    throw UsageError("--log and --backup name the same file");
  return R;
}

// An empty or unknown topic gives the main help, so callers need no check of their own; HasHelp
// tells beforehand whether a topic has its own text.
std::string HelpText(const std::string& Topic) {
  const auto It = CommandHelp.find(Topic);
  if (It != CommandHelp.end()) {
    // A copy, because the view's lines are inserted into it. The insertion point is the line break
    // directly before "Exit status:"; if that were not found, insert would throw
    // std::out_of_range.
    std::string Text = It->second;
    // The view comes last among the options, before the exit status.
    if (RegistryCommands.count(Topic)) Text.insert(Text.rfind("\nExit status:"), ViewHelp);
    return Text;
  }
  return std::string(MainHelpStart) + RegistryHelp() + MainHelpEnd;
}

bool HasHelp(const std::string& Topic) { return CommandHelp.count(Topic) > 0; }

}  // namespace cli
