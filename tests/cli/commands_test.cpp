// The commands of ombrine-cli through the built program: what they print, to
// which stream, and their exit status.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "cli_support.h"
#include "platform/system_info.h"

using cli_test::Escaped;
using cli_test::InRegFile;
using cli_test::NoSuchFile;
using cli_test::ParseJson;
using cli_test::RunCli;
using cli_test::RunResult;
using cli_test::Software;
using cli_test::ValuesInNameOrder;
using cli_test::WriteNetworkFile;
using testing_support::ChildProcessRegistry;
using testing_support::Exists;
using testing_support::InvalidParameterText;
using testing_support::PathTooLongText;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Utf16File;
using testing_support::WriteFile;

namespace {

// The maker's key and the keys the network file makes, as they are shown.
const std::string Halvorn = "HKEY_LOCAL_MACHINE\\" + Software() + "\\Halvorn";
const std::string Q = Halvorn + "\\Quorvel";
const std::string Z = Halvorn + "\\ZQW32";
const std::string Init = Halvorn + "\\Quorvel\\Settings\\SYSTEM\\INIT";

// The maker's key and all below it, exported to Name in Dir.
std::string ExportHalvorn(const TempDir& Dir, const std::string& Name) {
  const RunResult R = RunCli({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", Dir.File(Name)});
  EXPECT_EQ(R.Status, 0) << R.Err;
  return ReadFile(Dir.File(Name));
}

}  // namespace

TEST(CliGeneral, VersionHelpAndUsageErrors) {
  ChildProcessRegistry Registry;  // none of these may reach a store, least of all the real one
  RunResult R = RunCli({"--version"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out, "ombrine-cli 0.1.0\n");

  const std::vector<std::vector<std::string>> HelpCalls = {
      {"--help"},
      {"tree", "--help"},
      {"check", "--help"},
      {"diff", "--help"},
      {"apply", "--help"},
      {"reg", "--help"},
      {"reg", "query", "--help"},
      {"reg", "export", "-h"},
      {"reg", "import", "--help"},
      {"undo", "--help"},
      {"undo", "list", "--help"},
      {"undo", "diff", "--help"},
      {"undo", "apply", "--help"},
  };
  for (const auto& Call : HelpCalls) {
    R = RunCli(Call);
    EXPECT_EQ(R.Status, 0) << Call[0];
    EXPECT_EQ(R.Out.rfind("Usage: ombrine-cli", 0), 0u) << R.Out;
    EXPECT_EQ(R.Err, "");
  }
  // Each command's help is its own, not the general one.
  EXPECT_NE(RunCli({"apply", "--help"}).Out.find("--backup OUT.reg"), std::string::npos);
  EXPECT_NE(RunCli({"reg", "import", "--help"}).Out.find("applied all or nothing"), std::string::npos);

  const std::vector<std::vector<std::string>> Wrong = {
      {},
      {"frobnicate"},
      {"tree"},
      {"tree", "a.ini", "b.ini"},
      {"apply", "x.ini", "--bogus"},
      {"apply", "x.ini", "--backup"},
      {"reg"},
      {"reg", "list", "HKLM"},
      {"reg", "query", "HKLM", "--registry-view", "16"},
      {"undo"},
      {"undo", "redo"},
      {"undo", "apply"},
      {"undo", "apply", "20270103-055002.169052", "--last"},
      {"undo", "list", "extra"},
  };
  for (const auto& Call : Wrong) {
    R = RunCli(Call);
    EXPECT_EQ(R.Status, 1) << (Call.empty() ? "" : Call[0]);
    EXPECT_EQ(R.Out, "");
    EXPECT_FALSE(R.Err.empty());
  }
}

// "/?" is the help as Windows' own tools take it, for the program and each
// command; the commands that use the registry list its view.
TEST(CliGeneral, SlashQuestionMarkIsTheHelp) {
  ChildProcessRegistry Registry;
  const struct {
    std::vector<std::string> Command;
    bool ListsView;
  } Topics[] = {
      {{}, true},
      {{"tree"}, false},
      {{"check"}, false},
      {{"diff"}, true},
      {{"apply"}, true},
      {{"reg"}, false},
      {{"reg", "query"}, true},
      {{"reg", "export"}, true},
      {{"reg", "import"}, true},
      {{"undo"}, false},
      {{"undo", "list"}, false},
      {{"undo", "diff"}, true},
      {{"undo", "apply"}, true},
  };
  for (const auto& T : Topics) {
    SCOPED_TRACE(T.Command.empty() ? "(program)" : T.Command.back());
    std::vector<std::string> Help = T.Command, Slash = T.Command;
    Help.push_back("--help");
    Slash.push_back("/?");
    const RunResult ByHelp = RunCli(Help);
    const RunResult BySlash = RunCli(Slash);
    EXPECT_EQ(BySlash.Status, 0);
    EXPECT_EQ(BySlash.Err, "");
    EXPECT_EQ(BySlash.Out, ByHelp.Out);
    EXPECT_EQ(BySlash.Out.find("--registry-view 32|64") != std::string::npos, T.ListsView) << BySlash.Out;
    // Among the options, before the exit status.
    if (T.ListsView && !T.Command.empty()) {
      ASSERT_NE(BySlash.Out.find("\nExit status:"), std::string::npos) << BySlash.Out;
      EXPECT_LT(BySlash.Out.find("--registry-view 32|64"), BySlash.Out.find("\nExit status:")) << BySlash.Out;
    }
  }
  // Anywhere among the arguments, as --help.
  EXPECT_EQ(RunCli({"apply", "net.ini", "/?"}).Out, RunCli({"apply", "--help"}).Out);
}

#ifndef _WIN32
// --registry-view before or after the command means the same: off Windows,
// where the store has no views, the same refusal; a value other than 32 or
// 64 is refused everywhere.
TEST(CliGeneral, RegistryViewBeforeOrAfterTheCommand) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  const std::vector<std::vector<std::string>> Calls = {
      {"--registry-view", "64", "apply", File},
      {"apply", File, "--registry-view", "64"},
      {"apply", "--registry-view=32", File},
      {"--registry-view=64", "reg", "query", "HKLM"},
      {"reg", "query", "HKLM", "--registry-view", "64"},
  };
  for (const auto& Call : Calls) {
    const RunResult R = RunCli(Call);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_NE(R.Err.find("--registry-view: only the Windows registry has views"), std::string::npos) << R.Err;
  }
  const RunResult R = RunCli({"--registry-view", "16", "diff", File});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "ombrine-cli: --registry-view takes 32 or 64, not 16\nTry 'ombrine-cli diff --help'.\n");
  // Nothing was written by any of them.
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1);
}
#endif

// A value is the word after its option only when that word is no option:
// one that starts with "-" is given as --backup=-x, or, for FILE, after "--",
// which ends the options. An option given twice says so.
TEST(CliGeneral, OptionsAndTheirValues) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  const auto Run = [&](const std::vector<std::string>& Args) { return cli_test::RunCliIn(Dir.Path(), Args); };
  const std::string NeedsBackup =
      "ombrine-cli: --backup needs a value (a value that starts with - is written --backup=-VALUE)\n"
      "Try 'ombrine-cli apply --help'.\n";
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } Refused[] = {
      {{"apply", File, "--backup", "--json"}, NeedsBackup},
      {{"apply", File, "--backup", "-x"}, NeedsBackup},
      {{"apply", File, "--backup", "--"}, NeedsBackup},
      {{"apply", File, "--backup="}, "ombrine-cli: --backup needs a value\nTry 'ombrine-cli apply --help'.\n"},
      {{"apply", File, "--log", "a.log", "--log", "b.log"},
       "ombrine-cli: --log is repeated; give it once\nTry 'ombrine-cli apply --help'.\n"},
      {{"apply", File, "--json", "--json"},
       "ombrine-cli: --json is repeated; give it once\nTry 'ombrine-cli apply --help'.\n"},
      {{"--registry-view", "32", "diff", File, "--registry-view=32"},
       "ombrine-cli: --registry-view is repeated; give it once\nTry 'ombrine-cli diff --help'.\n"},
      {{"--", "apply", File},
       "ombrine-cli: -- ends the options: the command comes before it\nTry 'ombrine-cli --help'.\n"},
  };
  for (const auto& C : Refused) {
    SCOPED_TRACE(C.Args[0] + " " + C.Args.back());
    const RunResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, C.Err);
  }
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"kvx.cfg", "net.ini"})) << "a refused line wrote a file";
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1) << "a refused line applied";

  // Such names taken as they are meant.
  RunResult R = Run({"apply", File, "--backup=-undo.reg"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Exists(Dir.File("-undo.reg")));
  WriteFile(Dir.File("-net.ini"), ReadFile(File));
  R = Run({"apply", "--json", "--", "-net.ini"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ParseJson(R.Out)["file"], "-net.ini");
}

TEST(CliGeneral, KeyArgumentsTakeOnlyTheLocalMachineRoot) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  for (const std::string Key : {"HKEY_LOCAL_MACHINE\\SOFTWARE", "HKLM\\SOFTWARE", "hklm\\software\\"}) {
    const RunResult R = RunCli({"reg", "query", Key});
    EXPECT_EQ(R.Status, 0) << Key << R.Err;
    // Off Windows a new store holds SOFTWARE alone; Windows has keys below it.
    EXPECT_EQ(R.Out.rfind("\nHKEY_LOCAL_MACHINE\\" + Software() + "\n", 0), 0u) << Key << R.Out;
  }
  for (const std::string Key : {"HKCU\\Software", "HKEY_CURRENT_USER\\Software", "HKEY_USERS"}) {
    const RunResult R = RunCli({"reg", "query", Key});
    EXPECT_EQ(R.Status, 1) << Key;
    EXPECT_NE(R.Err.find("only HKEY_LOCAL_MACHINE (HKLM)"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  const RunResult R = RunCli({"reg", "export", "SOFTWARE\\Halvorn", Dir.File("x.reg")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("must start with HKEY_LOCAL_MACHINE"), std::string::npos) << R.Err;
  EXPECT_FALSE(Exists(Dir.File("x.reg")));
}

TEST(CliTree, ShowsSectionsAndEntriesAsTheWindowDoes) {
  ChildProcessRegistry Registry;  // none of these may reach a store, least of all the real one
  TempDir Dir;
  WriteFile(Dir.File("t.ini"),
            "[Quorvel]\nDLLPATH=C:\\KVX\nEMPTY=\nPath=C:\\A=B\n[Other]\n[quorvel]\nDLLPATH=unread\n");
  RunResult R = RunCli({"tree", Dir.File("t.ini")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  // A repeated section is listed again, with the entries of its first occurrence.
  EXPECT_EQ(R.Out, "Quorvel\n  DLLPATH=C:\\KVX\n  Path=C:\\A=B\nOther\nquorvel\n  DLLPATH=C:\\KVX\n  Path=C:\\A=B\n");

  // A value that reads like the lookup's own default is shown like any other.
  WriteFile(Dir.File("e.ini"), "[S]\nX=ERROR\nLOGLEVEL=error\n");
  R = RunCli({"tree", Dir.File("e.ini")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "S\n  X=ERROR\n  LOGLEVEL=error\n");
  EXPECT_EQ(R.Err, "");

  R = RunCli({"tree", Dir.File("missing.ini")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "ombrine-cli: cannot read " + Dir.File("missing.ini") + ": " + NoSuchFile() + "\n");
  R = RunCli({"check", Dir.Path()});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("not a regular file"), std::string::npos);
}

TEST(CliCheck, RequiredEntriesAndStrictness) {
  ChildProcessRegistry Registry;  // none of these may reach a store, least of all the real one
  TempDir Dir;
  const std::string Good = WriteNetworkFile(Dir, "good.ini");
  RunResult R = RunCli({"check", Good});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "The required entries are present.\n");
  EXPECT_EQ(RunCli({"check", Good, "--strict"}).Status, 0);

  const std::string Noisy = WriteNetworkFile(Dir, "noisy.ini", "no equals here\n");
  R = RunCli({"check", Noisy});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out, Noisy +
                       ":8: warning: line without \"=\": not an entry, ignored [line-without-equals]\n"
                       "The required entries are present; 1 warning.\n");
  R = RunCli({"check", "--strict", Noisy});
  EXPECT_EQ(R.Status, 1);

  // A file saved as UTF-16 is checked as the reader reads it, line numbers included.
  const std::string Unicode = Dir.File("unicode.ini");
  WriteFile(Unicode, Utf16File(u"[Quorvel]\r\nDLLPATH=C:\\K\u00e4se\r\nCONFIGFILE01=c\r\nLOGLEVEL=\r\n[ZQW32]\r\n"
                               u"ZQAPIPATH=z\r\n[Quorvel\\Settings\\SYSTEM\\INIT]\r\nMAXFILEHANDLES=60\r\n",
                               false));
  R = RunCli({"check", Unicode});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, Unicode +
                       ":4: warning: entry LOGLEVEL of section [Quorvel] has an empty value: it is not written, so "
                       "apply leaves the registry value as it is [empty-value]\n"
                       "The required entries are present; 1 warning.\n");

  // The first missing entry, in the system's own words, naming the file.
  WriteFile(Dir.File("bad.ini"), "[Quorvel]\nDLLPATH=x\n[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=OOPS\n");
  R = RunCli({"check", Dir.File("bad.ini")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "Could not find KVX entries in open INI file.\n\r   FILE: " + Dir.File("bad.ini") + "\n");
}

TEST(CliDiffApply, DiffReportsThenApplyWritesThenNothingIsLeft) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  const std::string Config = Dir.File("kvx.cfg");

  RunResult R = RunCli({"diff", File});
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(R.Out, "create   " + Halvorn +
                       "\n"
                       "create   " +
                       Q +
                       "\n"
                       "create   " +
                       Z +
                       "\n"
                       "create   " +
                       Q +
                       "\\Settings\n"
                       "create   " +
                       Q +
                       "\\Settings\\SYSTEM\n"
                       "create   " +
                       Init +
                       "\n"
                       "new      " +
                       Q +
                       "  \"DLLPATH\"=\"C:\\\\KVX\"\n"
                       "new      " +
                       Q + "  \"CONFIGFILE01\"=\"" + Escaped(Config) +
                       "\"\n"
                       "new      " +
                       Z +
                       "  \"ZQAPIPATH\"=\"C:\\\\ZQ\"\n"
                       "new      " +
                       Init +
                       "  \"MAXFILEHANDLES\"=\"60\"\n"
                       "6 keys to create, 4 new values, 0 changed, 0 the same.\n");
  // A dry run writes nothing (off Windows, not even a new store).
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1);
#ifndef _WIN32
  EXPECT_FALSE(Exists(Registry.StorePath()));
#endif

  R = RunCli({"apply", File});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "Update / create successful\n");
  EXPECT_EQ(R.Err, "");

  R = RunCli({"diff", File});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.substr(R.Out.rfind("No changes")), "No changes: 4 values are the same.\n");
  EXPECT_NE(R.Out.find("same     " + Init + "  \"MAXFILEHANDLES\"=\"60\"\n"), std::string::npos);

  // Changed and new values against what the store now holds; the diff leaves it as it was.
  WriteFile(File, "[Quorvel]\nDLLPATH=C:\\KVX\nCONFIGFILE01=" + Config +
                      "\n[ZQW32]\nZQAPIPATH=C:\\ZQ\nNEW=a\"b\n[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=80\n");
  const std::string Before = ExportHalvorn(Dir, "before.reg");
  R = RunCli({"diff", File});
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_NE(R.Out.find("changed  " + Init + "  \"MAXFILEHANDLES\"=\"80\"  (was \"60\")\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("new      " + Z + "  \"NEW\"=\"a\\\"b\"\n"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.substr(R.Out.rfind('\n', R.Out.size() - 2) + 1),
            "0 keys to create, 1 new values, 1 changed, 3 the same.\n");
  EXPECT_EQ(ExportHalvorn(Dir, "after-diff.reg"), Before);
  EXPECT_EQ(RunCli({"apply", File}).Status, 0);
  EXPECT_EQ(RunCli({"diff", File}).Status, 0);
}

TEST(CliDiffApply, FailuresCarryTheSystemsMessage) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  WriteFile(Dir.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");
  const std::string Message =
      "Could not find KVX entries in open INI file.\n\r   FILE: " + Dir.File("partial.ini") + "\n";

  // The dry run fails where the update would, after making the maker key.
  RunResult R = RunCli({"diff", Dir.File("partial.ini")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "create   " + Halvorn + "\n");
  EXPECT_EQ(R.Err, Message);

  R = RunCli({"apply", Dir.File("partial.ini")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, Message);
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 0);

  R = RunCli({"apply", Dir.File("partial.ini"), "--json"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, Message);
  const auto Summary = ParseJson(R.Out);
  EXPECT_EQ(Summary.value("success", true), false) << R.Out;
  EXPECT_EQ(Summary.value("result", "") + "\n", Message) << R.Out;

  // A section the registry refuses as a key fails at its first entry, in the
  // dry run exactly as in the update, after the sections before it.
  const std::string Refused = WriteNetworkFile(Dir, "refused.ini", "[Bad\\" + std::string(300, 'k') + "]\nFIRST=1\n");
  R = RunCli({"diff", Refused});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "Failed to set data for 'FIRST'\n\r" + PathTooLongText() + "\n");
  EXPECT_NE(R.Out.find("new      " + Init + "  \"MAXFILEHANDLES\"=\"60\"\n"), std::string::npos) << R.Out;
  R = RunCli({"apply", Refused});
  EXPECT_EQ(R.Status, 1);
  // The update gives the registry's own reason after its message.
  EXPECT_EQ(R.Err, "Failed to set data for 'FIRST'\n\r" + PathTooLongText() + "\n");
  EXPECT_EQ(RunCli({"diff", Refused}).Out.find("new "), std::string::npos);

  // SOFTWARE\Halvorn\, the section and its closing backslash: 260 characters
  // are written, 261 fail with the system's reason.
  const std::string Longest = WriteNetworkFile(Dir, "longest.ini", "[" + std::string(242, 'p') + "]\nFIRST=1\n");
  R = RunCli({"apply", Longest});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(RunCli({"diff", Longest}).Status, 0);
  const std::string TooLong = WriteNetworkFile(Dir, "too-long.ini", "[" + std::string(243, 'p') + "]\nFIRST=1\n");
  R = RunCli({"diff", TooLong});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "Failed to set data for 'FIRST'\n\r" + PathTooLongText() + "\n");
  R = RunCli({"apply", TooLong});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "Failed to set data for 'FIRST'\n\r" + PathTooLongText() + "\n");

  // A value name the registry refuses: the dry run and the update alike.
  const std::string LongName(16384, 'v');
  const std::string NameRefused = WriteNetworkFile(Dir, "long-name.ini", "[Names]\n" + LongName + "=1\n");
  for (const char* Command : {"diff", "apply"}) {
    R = RunCli({Command, NameRefused});
    EXPECT_EQ(R.Status, 1) << Command;
    EXPECT_EQ(R.Err, "Failed to set data for '" + LongName + "'\n\r" + InvalidParameterText() + "\n") << Command;
  }
}

TEST(CliDiffApply, JsonSummarisesTheUpdate) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  RunResult R = RunCli({"apply", File, "--json"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  auto Summary = ParseJson(R.Out);
  ASSERT_FALSE(Summary.is_discarded());
  std::vector<std::string> Fields;
  for (const auto& Field : Summary.items()) Fields.push_back(Field.key());
  // The documented fields, and no others (the parser lists them in name order).
  EXPECT_EQ(Fields, (std::vector<std::string>{"backup", "engine_test", "error", "file", "keys_created", "result",
                                              "seconds", "success", "undo", "values"}));
  EXPECT_EQ(Summary["file"], File);
  EXPECT_EQ(Summary["success"], true);
  EXPECT_EQ(Summary["result"], "Update / create successful");
  EXPECT_TRUE(Summary["error"].is_null());
  EXPECT_EQ(Summary["keys_created"].size(), 6u);
  EXPECT_EQ(Summary["keys_created"][0], Halvorn);
  EXPECT_EQ(Summary["values"], nlohmann::json::parse(R"({"new": 4, "changed": 0, "same": 0})"));
  EXPECT_TRUE(Summary["backup"].is_null());
  EXPECT_TRUE(Summary["engine_test"].is_null());
  EXPECT_TRUE(Summary["seconds"].is_number());

  Summary = ParseJson(RunCli({"apply", "--json", File}).Out);
  EXPECT_EQ(Summary["keys_created"], nlohmann::json::array());
  EXPECT_EQ(Summary["values"], nlohmann::json::parse(R"({"new": 0, "changed": 0, "same": 4})"));

  // Key names are the code page's characters: C3 A9 is two of them, 80 the euro sign.
  const std::string Named = WriteNetworkFile(Dir, "named.ini", "[Caf\xC3\xA9 \x80]\nX=1\n");
  Summary = ParseJson(RunCli({"apply", "--json", Named}).Out);
  EXPECT_EQ(Summary["keys_created"], nlohmann::json::array({Halvorn + "\\Caf\xC3\x83\xC2\xA9 \xE2\x82\xAC"}));
}

// The object apply --json printed, read back: success, error, the count of
// new values, engine_test and result, in Python's words as a playbook would
// read them, or why it is not one JSON object.
std::string ParsedSummary(const TempDir&, const std::string& Out) {
  const auto Object = ParseJson(Out);
  if (Object.is_discarded()) return "not one JSON object: " + Out;
  const auto Text = [](const nlohmann::json& V) {
    return V.is_null()      ? std::string("None")
           : V.is_boolean() ? std::string(V.get<bool>() ? "True" : "False")
           : V.is_string()  ? V.get<std::string>()
                            : V.dump();
  };
  return Text(Object["success"]) + "|" + Text(Object["error"]) + "|" +
         Text(Object["values"].is_null() ? Object["values"] : Object["values"]["new"]) + "|" +
         Text(Object["engine_test"]) + "|" + Text(Object["result"]);
}

// diff, check and reg query with --json: one object on every outcome, the
// exit status as without it, and the error also on standard error.
TEST(CliJson, DiffCheckAndQueryPrintOneObject) {
  TempDir Dir;
  const std::string Good = WriteNetworkFile(Dir, "net.ini");
  const std::string Noisy = WriteNetworkFile(Dir, "noisy.ini", "no equals here\n");
  WriteFile(Dir.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");
  const std::string Partial = Dir.File("partial.ini");
  // A name outside ASCII: the error names it as given, not as ANSI text.
  const std::string Missing = Dir.File("Caf\xC3\xA9 missing.ini");
  const std::string Unreadable = "cannot read " + Missing + ": " + NoSuchFile();
  const std::string Required = "Could not find KVX entries in open INI file.\n\r   FILE: " + Partial;
  const std::string Given = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn";  // a missing key is named as it was given
  const nlohmann::json NoWarnings = nlohmann::json::array();
  const auto Warning = [](int Line, const char* Tag, const char* Text) {
    return nlohmann::json::array({{{"line", Line}, {"tag", Tag}, {"text", Text}}});
  };
  const auto Entry = [](const char* Section, const char* Identifier) {
    return nlohmann::json{{"section", Section}, {"identifier", Identifier}};
  };
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool ApplyFirst;
    int Status;
    nlohmann::json Expected;  // these fields, exactly
    std::string Err;
  } Cases[] = {
      {"diff: changes",
       {"diff", Good, "--json"},
       false,
       2,
       {{"file", Good},
        {"success", true},
        {"error", nullptr},
        {"changes", true},
        {"values", {{"new", 4}, {"changed", 0}, {"same", 0}}}},
       ""},
      {"diff: nothing to change",
       {"diff", "--json", Good},
       true,
       0,
       {{"changes", false},
        {"keys_created", nlohmann::json::array()},
        {"values", {{"new", 0}, {"changed", 0}, {"same", 4}}}},
       ""},
      {"diff: the update would fail",
       {"diff", Partial, "--json"},
       false,
       1,
       {{"success", false}, {"error", Required}, {"keys_created", {Halvorn}}},
       Required + "\n"},
      {"diff: no file",
       {"diff", Missing, "--json"},
       false,
       1,
       {{"success", false},
        {"error", Unreadable},
        {"changes", nullptr},
        {"keys_created", nullptr},
        {"values", nullptr}},
       "ombrine-cli: " + Unreadable + "\n"},
      {"check: clean",
       {"check", Good, "--json", "--strict"},
       false,
       0,
       {{"file", Good},
        {"success", true},
        {"error", nullptr},
        {"required_missing", nlohmann::json::array()},
        {"warnings", NoWarnings}},
       ""},
      {"check: a warning",
       {"check", Noisy, "--json"},
       false,
       0,
       {{"success", true},
        {"warnings", Warning(8, "line-without-equals", "line without \"=\": not an entry, ignored")}},
       ""},
      {"check: a warning, strict",
       {"check", Noisy, "--json", "--strict"},
       false,
       1,
       {{"success", false}, {"error", "1 warnings, and --strict fails on them"}},
       ""},
      {"check: entries missing",
       {"check", Partial, "--json"},
       false,
       1,
       {{"success", false},
        {"error", Required},
        {"required_missing",
         {Entry("Quorvel", "CONFIGFILE01"), Entry("ZQW32", "ZQAPIPATH"),
          Entry("Quorvel\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES")}}},
       Required + "\n"},
      {"check: no file",
       {"check", Missing, "--json"},
       false,
       1,
       {{"success", false}, {"error", Unreadable}, {"required_missing", nullptr}, {"warnings", NoWarnings}},
       "ombrine-cli: " + Unreadable + "\n"},
      {"reg query",
       {"reg", "query", "hklm\\software\\halvorn\\zqw32", "--json"},
       true,
       0,
       {{"key", Z},
        {"success", true},
        {"error", nullptr},
        {"values", {{{"name", "ZQAPIPATH"}, {"type", "REG_SZ"}, {"data", "C:\\ZQ"}}}},
        {"subkeys", nlohmann::json::array()}},
       ""},
      {"reg query: below",
       {"reg", "query", "HKLM\\SOFTWARE\\Halvorn", "--json"},
       true,
       0,
       {{"key", Halvorn}, {"values", nlohmann::json::array()}, {"subkeys", {Q, Z}}},
       ""},
      {"reg query: no such key",
       {"reg", "query", "HKLM\\SOFTWARE\\Halvorn", "--json"},
       false,
       1,
       {{"success", false}, {"error", "key not found: " + Given}, {"values", nullptr}, {"subkeys", nullptr}},
       "ombrine-cli: key not found: " + Given + "\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ChildProcessRegistry Fresh;
    if (C.ApplyFirst) {
      ASSERT_EQ(RunCli({"apply", Good}).Status, 0);
    }
    const RunResult R = RunCli(C.Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_EQ(R.Err, C.Err);
    const auto Object = ParseJson(R.Out);
    for (const auto& [Field, Value] : C.Expected.items())
      EXPECT_EQ(Object.value(Field, nlohmann::json("(none)")), Value) << Field;
  }

  // With -s every key below is an object of the same form.
  ChildProcessRegistry Registry;  // never the user's store
  ASSERT_EQ(RunCli({"apply", Good}).Status, 0);
  const auto Tree = ParseJson(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn", "-s", "--json"}).Out);
  ASSERT_EQ(Tree["subkeys"].size(), 2u) << Tree;
  EXPECT_EQ(Tree["subkeys"][1]["key"], Z);
  EXPECT_EQ(Tree["subkeys"][1]["values"][0]["data"], "C:\\ZQ");
  EXPECT_EQ(Tree["subkeys"][0]["subkeys"][0]["key"], Q + "\\Settings");
}

TEST(CliDiffApply, JsonIsPrintedOnEveryOutcome) {
  TempDir Inputs;
  const std::string Good = WriteNetworkFile(Inputs, "net.ini");
  TempDir NoEngineDir;
  const std::string NoEngine = WriteNetworkFile(Inputs, "no-engine.ini", "", NoEngineDir.Path());
  WriteFile(Inputs.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");
  const std::string Missing = Inputs.File("Caf\xC3\xA9 missing.ini");  // named as given, not as ANSI text
  const std::string Folder = Inputs.Path();
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool DamagedStore;
    std::string Summary;  // success|error|new values|engine_test, without the result
    bool Prefixed;        // the error is on standard error as the tool's own
    std::string Result;   // empty: the result is the error itself
  } Cases[] = {
      {"success", {"apply", Good, "--json"}, false, "True|None|4|None", false, "Update / create successful"},
      {"file missing",
       {"apply", Missing, "--json"},
       false,
       "False|cannot read " + Missing + ": " + NoSuchFile() + "|None|None",
       true,
       ""},
      {"required entries missing",
       {"apply", Inputs.File("partial.ini"), "--json"},
       false,
       "False|Could not find KVX entries in open INI file.\n\r   FILE: " + Inputs.File("partial.ini") + "|0|None",
       false,
       ""},
      {"backup refused",
       {"apply", Good, "--json", "--backup", Folder},
       false,
       "False|will not write " + Folder + ": it is a folder, not a regular file; nothing was written|4|None",
       true,
       ""},
      // The update itself succeeded; only the engine test failed.
      {"engine test fails",
       {"apply", NoEngine, "--json", "--test-engine"},
       false,
       "",
       false,
       "Update / create successful"},
#ifndef _WIN32
      // No undo can be made of a store that cannot be read: stopped before the update.
      {"damaged store", {"apply", Good, "--json"}, true, "", true, ""},
#endif
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ChildProcessRegistry Registry;
    TempDir Dir;
#ifndef _WIN32
    if (C.DamagedStore) WriteFile(Registry.StorePath(), std::string(4096, 'x'));
#endif
    const RunResult R = RunCli(C.Args);
    std::string Summary = ParsedSummary(Dir, R.Out);
    const size_t ResultAt = Summary.rfind('|');
    ASSERT_NE(ResultAt, std::string::npos) << Summary;
    const std::string Result = Summary.substr(ResultAt + 1);
    Summary.erase(ResultAt);
    const std::string Error = Summary.substr(6, Summary.find('|', 6) - 6);
    // What the update (or the step before it that stopped it) ended with.
    EXPECT_EQ(Result, C.Result.empty() ? Error : C.Result);
    if (!C.Summary.empty()) {
      EXPECT_EQ(Summary, C.Summary);
    } else {
      EXPECT_EQ(Summary.rfind("False|", 0), 0u) << Summary;
    }
    if (Summary.rfind("True|", 0) == 0) {
      EXPECT_EQ(R.Status, 0);
      EXPECT_EQ(R.Err, "");
      continue;
    }
    EXPECT_EQ(R.Status, 1);
    // The error of the object is the one on standard error.
    EXPECT_FALSE(Error.empty() || Error == "None") << Summary;
    EXPECT_EQ(R.Err, (C.Prefixed ? "ombrine-cli: " : "") + Error + "\n");
  }
}

TEST(CliBackup, UndoesTheUpdateExactly) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  // A machine that already holds some of the values, and one the file lacks.
  WriteFile(Dir.File("existing.reg"),
            "REGEDIT4\r\n\r\n[" + InRegFile(Q) + "]\r\n\"DLLPATH\"=\"D:\\\\OLD\"\r\n\"Keep\"=\"kept\"\r\n\r\n");
  ASSERT_EQ(RunCli({"reg", "import", Dir.File("existing.reg")}).Status, 0);
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  const std::string Before = ExportHalvorn(Dir, "before.reg");

  RunResult R = RunCli({"apply", File, "--backup", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "Update / create successful\n");
  EXPECT_EQ(ReadFile(Dir.File("undo.reg")),
            "REGEDIT4\r\n"
            "\r\n[" +
                InRegFile(Q) +
                "]\r\n\"DLLPATH\"=\"D:\\\\OLD\"\r\n\"CONFIGFILE01\"=-\r\n"
                "\r\n[-" +
                InRegFile(Z) +
                "]\r\n"
                "\r\n[-" +
                InRegFile(Q) +
                "\\Settings]\r\n"
                "\r\n");
  EXPECT_NE(ExportHalvorn(Dir, "applied.reg"), Before);

  R = RunCli({"reg", "import", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ExportHalvorn(Dir, "restored.reg"), Before);
}

// The same text stored as an expandable string is not the value the update
// writes: diff, the summary and the backup see the type change, and the
// backup gives the type back.
TEST(CliBackup, ATypeChangeIsAChangeAndIsUndone) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  ASSERT_EQ(RunCli({"apply", File}).Status, 0);
  // Without a terminating zero, so the data is byte for byte the text the
  // update writes: only the type tells them apart.
  WriteFile(Dir.File("expand.reg"),
            "REGEDIT4\r\n\r\n[" + InRegFile(Init) + "]\r\n\"MAXFILEHANDLES\"=hex(2):36,30\r\n\r\n");
  ASSERT_EQ(RunCli({"reg", "import", Dir.File("expand.reg")}).Status, 0);
  const std::string Before = ExportHalvorn(Dir, "before.reg");
  ASSERT_NE(Before.find("\"MAXFILEHANDLES\"=hex(2):"), std::string::npos) << Before;

  RunResult R = RunCli({"diff", File});
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_NE(R.Out.find("changed  " + Init + "  \"MAXFILEHANDLES\"=\"60\"  (was hex(2):36,30"), std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("0 keys to create, 0 new values, 1 changed, 3 the same.\n"), std::string::npos) << R.Out;

  R = RunCli({"apply", File, "--json", "--backup", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ParseJson(R.Out)["values"], nlohmann::json::parse(R"({"new": 0, "changed": 1, "same": 3})")) << R.Out;
  const std::string Applied = ExportHalvorn(Dir, "applied.reg");
  EXPECT_NE(Applied.find("\"MAXFILEHANDLES\"=\"60\""), std::string::npos) << Applied;

  R = RunCli({"reg", "import", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ExportHalvorn(Dir, "restored.reg"), Before) << ReadFile(Dir.File("undo.reg"));
}

// The file changes on disk after the plan and its backup were made (another
// program saves it): the update writes the document the plan was made from,
// so the summary is true and the backup undoes exactly what was written.
TEST(CliBackup, TheUpdateWritesTheDocumentThePlanWasMadeFrom) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  ASSERT_EQ(RunCli({"apply", File}).Status, 0);
  const std::string Before = ExportHalvorn(Dir, "before.reg");
  const std::string Changed = ReadFile(File) + "[Quorvel\\Added]\nX=y\n";

  std::ostringstream Out, Err;
  cli::Commands Commands(Out, Err, DefaultRegistryView);
  Commands.AfterPlan = [&] { WriteFile(File, Changed); };
  cli::ApplyRequest Request;
  Request.File = File;
  Request.Json = true;
  Request.Backup = Dir.File("undo.reg");
  EXPECT_EQ(Commands.Apply(Request), 0) << Err.str();
  ASSERT_EQ(ReadFile(File), Changed) << "the file changed between the plan and the update";
  const auto Summary = ParseJson(Out.str());
  EXPECT_EQ(Summary["keys_created"], nlohmann::json::array());
  EXPECT_EQ(Summary["values"], nlohmann::json::parse(R"({"new": 0, "changed": 0, "same": 4})")) << Out.str();
  EXPECT_EQ(ExportHalvorn(Dir, "applied.reg"), Before) << "the update wrote what the plan never saw";
  ASSERT_EQ(RunCli({"reg", "import", Dir.File("undo.reg")}).Status, 0);
  EXPECT_EQ(ExportHalvorn(Dir, "restored.reg"), Before);
}

TEST(CliBackup, NamesThatDifferOnlyInTheCaseOfAccentedLettersAreOneName) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  // Z\xFCrich and Z\xDCRICH are one key, L\xE4nge and L\xC4NGE one value, as the
  // registry compares them (Windows-1252 text).
  const std::string First = WriteNetworkFile(
      Dir, "first.ini",
      "[Quorvel\\Settings\\Z\xFCrich]\nKeep=precious\nL\xE4nge=10\n[Quorvel\\Settings\\Z\xFCrich\\Sub]\nX=y\n");
  const std::string Second =
      WriteNetworkFile(Dir, "second.ini", "[Quorvel\\Settings\\Z\xDCRICH]\nNEW=1\nL\xC4NGE=20\n");
  ASSERT_EQ(RunCli({"apply", First}).Status, 0);
  const std::string Key = Q + "\\Settings\\Z\xFCrich";

  RunResult R = RunCli({"diff", Second});
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_EQ(R.Out.find("create   "), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("new      " + Key + "  \"NEW\"=\"1\"\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("changed  " + Key + "  \"L\xE4nge\"=\"20\"  (was \"10\")\n"), std::string::npos) << R.Out;

  const std::string Before = ExportHalvorn(Dir, "before.reg");
  R = RunCli({"apply", Second, "--backup", Dir.File("undo.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Dir.File("undo.reg")),
            "REGEDIT4\r\n\r\n[" + InRegFile(Key) + "]\r\n\"NEW\"=-\r\n\"L\xE4nge\"=\"10\"\r\n\r\n");
  R = RunCli({"reg", "import", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ExportHalvorn(Dir, "restored.reg"), Before) << "Keep, Sub\\X and L\xE4nge=10 are back";
}

TEST(CliBackup, WrittenBeforeTheFirstWriteEvenWhenTheUpdateFails) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  WriteFile(Dir.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");
  // The update makes the maker key, then fails the required-entries check.
  RunResult R = RunCli({"apply", Dir.File("partial.ini"), "--backup=" + Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(ReadFile(Dir.File("undo.reg")), "REGEDIT4\r\n\r\n[-" + InRegFile(Halvorn) + "]\r\n\r\n");
  ASSERT_EQ(RunCli({"reg", "import", Dir.File("undo.reg")}).Status, 0);
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1);

  // A backup that cannot be written stops the command before the store is touched.
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  R = RunCli({"apply", File, "--backup", Dir.File("no-such-folder/undo.reg")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err.rfind("ombrine-cli: cannot write " + Dir.File("no-such-folder/undo.reg"), 0), 0u) << R.Err;
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1);

  // Nor may the backup land on the file being applied, under any of its
  // names, or (off Windows) on the store.
  const std::string Text = ReadFile(File);
  std::vector<std::pair<std::string, std::string>> Needed = {
      // a name, and the file it names
      {File, File},
      {Dir.Path() + testing_support::Sep + "." + testing_support::Sep + "net.ini", File}};
#ifndef _WIN32
  ASSERT_TRUE(Exists(Registry.StorePath()));
  Needed.emplace_back(Registry.StorePath(), Registry.StorePath());
#endif
  for (const auto& [Target, It] : Needed) {
    R = RunCli({"apply", File, "--backup", Target});
    EXPECT_EQ(R.Status, 1) << Target;
    EXPECT_EQ(R.Err, "ombrine-cli: will not write " + Target + ": it is " + It + ", which this command reads\n");
  }
  EXPECT_EQ(ReadFile(File), Text);
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1);
#ifndef _WIN32
  R = RunCli({"reg", "export", "HKLM", Registry.StorePath()});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err.rfind("ombrine-cli: will not write", 0), 0u) << R.Err;
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE"}).Status, 0);
#endif
}

TEST(CliReadOnlyFolder, EveryCommandWorksWithoutAWorkingCopy) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string Share = Dir.File("share");
  std::filesystem::create_directory(Share);
  TempDir Other;
  const std::string Source = WriteNetworkFile(Other, "net.ini");
  const std::string File = Share + testing_support::Sep + "net.ini";
  std::filesystem::copy_file(Source, File);
  // On Windows the file becomes read-only; a folder's read-only mark does
  // not keep files out of it, so there the names left behind tell.
  using std::filesystem::perms;
  const perms Readable = perms::owner_read | perms::group_read | perms::others_read;
  std::filesystem::permissions(File, Readable);
  std::filesystem::permissions(Share, Readable | perms::owner_exec | perms::group_exec | perms::others_exec);

  EXPECT_EQ(RunCli({"tree", File}).Status, 0);
  EXPECT_EQ(RunCli({"check", File}).Status, 0);
  EXPECT_EQ(RunCli({"diff", File}).Status, 2);
  EXPECT_EQ(RunCli({"apply", File}).Status, 0);
  EXPECT_EQ(RunCli({"diff", File}).Status, 0);
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Share)) Names.push_back(E.path().filename().string());
  EXPECT_EQ(Names, std::vector<std::string>{"net.ini"});
}

TEST(CliRegQuery, ValuesAndKeysBelow) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  ASSERT_EQ(RunCli({"apply", File}).Status, 0);
  const std::string Config = Dir.File("kvx.cfg");

  RunResult R = RunCli({"reg", "query", "hklm\\software\\halvorn\\quorvel"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ValuesInNameOrder(R.Out),
            ValuesInNameOrder("\n" + Q + "\n    DLLPATH    REG_SZ    C:\\KVX\n    CONFIGFILE01    REG_SZ    " + Config +
                              "\n\n" + Q + "\\Settings\n"));

  R = RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn", "-s"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ValuesInNameOrder(R.Out),
            ValuesInNameOrder("\n" + Halvorn +
                              "\n"
                              "\n" +
                              Q + "\n    DLLPATH    REG_SZ    C:\\KVX\n    CONFIGFILE01    REG_SZ    " + Config +
                              "\n"
                              "\n" +
                              Q +
                              "\\Settings\n"
                              "\n" +
                              Q +
                              "\\Settings\\SYSTEM\n"
                              "\n" +
                              Init +
                              "\n    MAXFILEHANDLES    REG_SZ    60\n"
                              "\n" +
                              Z + "\n    ZQAPIPATH    REG_SZ    C:\\ZQ\n"));

  R = RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\Nope"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "ombrine-cli: key not found: HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Nope\n");
}

TEST(CliRegQuery, EachTypeAsWindowsShowsIt) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  WriteFile(Dir.File("types.reg"), "REGEDIT4\r\n\r\n[" + InRegFile(Halvorn + "\\Types") +
                                       "]\r\n"
                                       "\"sz\"=\"text\"\r\n"
                                       "\"sz with its zero\"=hex(1):61,00\r\n"
                                       "\"expand\"=hex(2):25,50,41,54,48,25,00\r\n"
                                       "\"multi\"=hex(7):61,00,00,62,63,00,00\r\n"
                                       "\"dword\"=dword:12345678\r\n"
                                       "\"one\"=dword:00000001\r\n"
                                       "\"qword\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff\r\n"
                                       "\"binary\"=hex:00,ab\r\n"
                                       "\"short dword\"=hex(4):01,02\r\n"
                                       "\"none\"=hex(0):\r\n"
                                       "\"big endian\"=hex(5):00,00,00,01\r\n"
                                       "\"unknown\"=hex(20):01\r\n");
  ASSERT_EQ(RunCli({"reg", "import", Dir.File("types.reg")}).Status, 0);
  const RunResult R = RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\Types"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ValuesInNameOrder(R.Out),
            ValuesInNameOrder("\n" + Halvorn +
                              "\\Types\n"
                              "    sz    REG_SZ    text\n"
                              "    sz with its zero    REG_SZ    a\n"
                              "    expand    REG_EXPAND_SZ    %PATH%\n"
                              "    multi    REG_MULTI_SZ    a\\0\\0bc\n"
                              "    dword    REG_DWORD    0x12345678 (305419896)\n"
                              "    one    REG_DWORD    0x1 (1)\n"
                              "    qword    REG_QWORD    0xffffffffffffffff (18446744073709551615)\n"
                              "    binary    REG_BINARY    00AB\n"
                              "    short dword    REG_DWORD    0102\n"
                              "    none    REG_NONE    \n"
                              "    big endian    REG_DWORD_BIG_ENDIAN    00000001\n"
                              "    unknown    REG_TYPE_32    01\n"));

  // As JSON: numbers for the number types, a list for a multi-string, text
  // as the query shows it for the rest.
  const auto Object = ParseJson(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\Types", "--json"}).Out);
  ASSERT_TRUE(Object.contains("values")) << Object;
  std::map<std::string, nlohmann::json> Data;
  for (const auto& V : Object["values"]) Data[V["name"]] = {V["type"], V["data"]};
  EXPECT_EQ(Data["sz with its zero"], nlohmann::json::parse(R"(["REG_SZ", "a"])"));
  EXPECT_EQ(Data["multi"], nlohmann::json::parse(R"(["REG_MULTI_SZ", ["a", "", "bc"]])"));
  EXPECT_EQ(Data["dword"], nlohmann::json::parse(R"(["REG_DWORD", 305419896])"));
  EXPECT_EQ(Data["qword"], nlohmann::json::parse(R"(["REG_QWORD", 18446744073709551615])"));
  EXPECT_EQ(Data["short dword"], nlohmann::json::parse(R"(["REG_DWORD", "0102"])"));
  EXPECT_EQ(Data["none"], nlohmann::json::parse(R"(["REG_NONE", ""])"));
  EXPECT_EQ(Data.size(), 12u);
}

// apply --log: one line per run, whatever the outcome, added to the lines
// already there; a target that can never be written fails the command
// before anything is.
TEST(CliLog, OneLinePerRun) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string Good = WriteNetworkFile(Dir, "net.ini");
  WriteFile(Dir.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");
  const std::string Log = Dir.File("runs.log");
  RunResult R = RunCli({"apply", Good, "--log", Log, "--backup", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "Update / create successful\n");
  const std::string First = ReadFile(Log);
  R = RunCli({"apply", Dir.File("partial.ini"), "--log", Log, "--json"});
  EXPECT_EQ(R.Status, 1);
  R = RunCli({"apply", Dir.File("missing.ini"), "--log", Log});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "ombrine-cli: cannot read " + Dir.File("missing.ini") + ": " + NoSuchFile() + "\n");

  const std::string Text = ReadFile(Log);
  ASSERT_EQ(Text.rfind(First, 0), 0u) << "the earlier line is kept as it was";
  std::vector<nlohmann::json> Lines;
  for (size_t At = 0; At < Text.size();) {
    const size_t End = Text.find('\n', At);
    ASSERT_NE(End, std::string::npos) << "every line ends in a line feed";
    Lines.push_back(ParseJson(Text.substr(At, End + 1 - At)));
    At = End + 1;
  }
  ASSERT_EQ(Lines.size(), 3u) << Text;
  for (const auto& L : Lines) {
    const std::string Time = L.value("time", "");
    EXPECT_EQ(Time.size(), 20u) << Time;
    EXPECT_TRUE(Time.size() == 20 && Time[4] == '-' && Time[10] == 'T' && Time[19] == 'Z') << Time;
    EXPECT_FALSE(L.value("machine", "").empty());
    EXPECT_FALSE(L.value("user", "").empty());
  }
  EXPECT_EQ(Lines[0]["file"], Good);
  EXPECT_EQ(Lines[0]["sha256"], host::Sha256Hex(ReadFile(Good)));
  EXPECT_EQ(Lines[0]["success"], true);
  EXPECT_EQ(Lines[0]["result"], "Update / create successful");
  EXPECT_TRUE(Lines[0]["error"].is_null());
  EXPECT_EQ(Lines[0]["keys_created"], 6);
  EXPECT_EQ(Lines[0]["values"], nlohmann::json::parse(R"({"new": 4, "changed": 0, "same": 0})"));
  EXPECT_EQ(Lines[0]["backup"], Dir.File("undo.reg"));
  const auto Undos = ParseJson(RunCli({"undo", "list", "--json"}).Out)["undos"];
  ASSERT_FALSE(Undos.empty());
  EXPECT_EQ(Lines[0]["undo"], Undos[0]["id"]) << "the undo the apply took";

  EXPECT_EQ(Lines[1]["success"], false);
  EXPECT_EQ(Lines[1]["error"], "Could not find KVX entries in open INI file.\n\r   FILE: " + Dir.File("partial.ini"));
  EXPECT_EQ(Lines[1]["sha256"], host::Sha256Hex(ReadFile(Dir.File("partial.ini"))));
  EXPECT_TRUE(Lines[1]["backup"].is_null());
  EXPECT_TRUE(Lines[1]["undo"].is_null()) << "an update that stopped at its check changed nothing to undo";

  EXPECT_EQ(Lines[2]["success"], false);
  EXPECT_TRUE(Lines[2]["sha256"].is_null());
  EXPECT_TRUE(Lines[2]["values"].is_null());
}

// Runs at the same time each add their line, never replace the log: one
// apply holds the update while another waits for it and gives up as busy, and
// a third fails before it would wait (its file is missing). Each line is
// added under the log's own lock, so none is lost, whichever ends first.
TEST(CliLog, ConcurrentAppliesKeepEveryLine) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string Good = WriteNetworkFile(Dir, "net.ini");
  const std::string Missing = Dir.File("missing.ini");
  const std::string Log = Dir.File("runs.log");
  std::string Earlier;
  for (int I = 0; I < 1000; ++I) Earlier += "{\"earlier\": " + std::to_string(I) + "}\n";
  WriteFile(Log, Earlier);

  std::ostringstream Out, Err;
  cli::Commands Holder(Out, Err, DefaultRegistryView);
  RunResult Busy, Early;
  // After its plan this apply holds the update until the other runs have ended.
  Holder.AfterPlan = [&] {
    std::thread Waiting([&] { Busy = RunCli({"apply", Good, "--log", Log}); });
    std::thread Stopped([&] { Early = RunCli({"apply", Missing, "--log", Log}); });
    Waiting.join();
    Stopped.join();
  };
  cli::ApplyRequest Request;
  Request.File = Good;
  Request.Log = Log;
  EXPECT_EQ(Holder.Apply(Request), 0) << Err.str();
  EXPECT_EQ(Busy.Status, 1);
  EXPECT_NE(Busy.Err.find(" is busy: "), std::string::npos) << Busy.Err;
  EXPECT_EQ(Early.Status, 1);
  EXPECT_EQ(Early.Err, "ombrine-cli: cannot read " + Missing + ": " + NoSuchFile() + "\n");

  const std::string Text = ReadFile(Log);
  ASSERT_EQ(Text.rfind(Earlier, 0), 0u) << "an earlier line was lost";
  std::multiset<std::string> Runs;
  for (size_t At = Earlier.size(); At < Text.size();) {
    const size_t End = Text.find('\n', At);
    ASSERT_NE(End, std::string::npos) << "a line cut short: " << Text.substr(At);
    const auto Line = ParseJson(Text.substr(At, End + 1 - At));
    Runs.insert(Line.value("file", "?") + (Line.value("success", false) ? " applied" : " failed"));
    At = End + 1;
  }
  EXPECT_EQ(Runs, (std::multiset<std::string>{Good + " applied", Good + " failed", Missing + " failed"}));
}

TEST(CliLog, ARefusedTargetStopsTheApplyBeforeAnyWrite) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string Good = WriteNetworkFile(Dir, "net.ini");
  std::filesystem::create_directory(Dir.File("folder"));
  const std::string NoFolder = Dir.File("no-such-folder") + testing_support::Sep + "runs.log";
  struct Case {
    const char* Name;
    std::string Target;
    std::string Err;  // the start of standard error
  };
  std::vector<Case> Cases = {
      {"a folder", Dir.File("folder"), "ombrine-cli: will not write " + Dir.File("folder") + ": it is a folder"},
      {"the network file", Good, "ombrine-cli: will not write " + Good + ": it is " + Good},
      {"a missing folder", NoFolder, "ombrine-cli: cannot write " + NoFolder + ": "},
#ifndef _WIN32
      {"a device", "/dev/null", "ombrine-cli: will not write /dev/null: it is a"},
      {"a link", Dir.File("link.log"),
       "ombrine-cli: will not write " + Dir.File("link.log") + ": it is a symbolic link"},
      // A line added would change the other name too.
      {"a hard link", Dir.File("linked.log"),
       "ombrine-cli: will not write " + Dir.File("linked.log") +
           ": it is a file of 2 names (hard links), and a line added to it would change them all; nothing was "
           "written"},
#endif
  };
#ifndef _WIN32
  std::filesystem::create_symlink(Dir.File("elsewhere.log"), Dir.File("link.log"));
  WriteFile(Dir.File("other.log"), "");
  std::filesystem::create_hard_link(Dir.File("other.log"), Dir.File("linked.log"));
  if (geteuid() == 0) {
    // Run as root, a log another user made in a folder that is not theirs
    // stays theirs to change: what root records there could be rewritten.
    WriteFile(Dir.File("theirs.log"), "");
    ASSERT_EQ(chown(Dir.File("theirs.log").c_str(), 65534, 65534), 0);
    Cases.push_back({"another user's", Dir.File("theirs.log"),
                     "ombrine-cli: will not write " + Dir.File("theirs.log") + ": it belongs to user 65534"});
  }
#endif
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const bool AsJson : {false, true}) {
      std::vector<std::string> Args = {"apply", Good, "--log", C.Target, "--backup", Dir.File("undo.reg")};
      if (AsJson) Args.push_back("--json");
      const RunResult R = RunCli(Args);
      EXPECT_EQ(R.Status, 1);
      EXPECT_EQ(R.Err.rfind(C.Err, 0), 0u) << R.Err;
      if (AsJson) {
        EXPECT_EQ(ParseJson(R.Out)["success"], false);
      } else {
        EXPECT_EQ(R.Out, "");
      }
      EXPECT_FALSE(Exists(Dir.File("undo.reg")));
      EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1) << "nothing applied";
    }
  }
  EXPECT_FALSE(Exists(Dir.File("elsewhere.log")));
  EXPECT_FALSE(Exists(NoFolder));
#ifndef _WIN32
  EXPECT_EQ(ReadFile(Dir.File("other.log")), "");
#endif
  EXPECT_EQ(RunCli({"apply", Good, "--log", "-"}).Status, 1);
}

// The files of one run, compared as the system tells files apart, before
// anything is written: a log and a backup under two names of one file (the
// log's line would be the only undo left), or the log on a file the run
// reads, existing or not yet.
TEST(CliWriteTargets, OneFileUnderTwoNamesIsRefusedBeforeAnythingIsWritten) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  const std::string Same = "ombrine-cli: --log and --backup name the same file\nTry 'ombrine-cli apply --help'.\n";
  const std::string Here = std::string(".") + testing_support::Sep;
  struct Case {
    const char* Name;
    std::string Log, Backup;  // in Dir, where the runs start
    bool Exists;              // whether Log is there before the run
    std::string Err;
  };
  std::vector<Case> Cases = {
      {"a new name, and the same from the current folder", "undo.reg", Here + "undo.reg", false, Same},
      {"an existing file, and the same from the current folder", "undo.reg", Here + "undo.reg", true, Same},
      {"the network file from the current folder", Here + "net.ini", "", true,
       "ombrine-cli: will not write " + Here + "net.ini: it is " + File + ", which this command reads\n"},
#ifdef _WIN32
      // As Windows compares and tidies names.
      {"another case", "UNDO.REG", "undo.reg", false, Same},
      {"a final dot", "undo.reg.", "undo.reg", false, Same},
      {"the full name with forward slashes", Dir.File("undo.reg"), "", false, Same},
#endif
  };
#ifdef _WIN32
  std::string Forward = Dir.File("undo.reg");
  std::replace(Forward.begin(), Forward.end(), '\\', '/');
  Cases.back().Backup = Forward;
#else
  // The store's files count, also those that are not there yet.
  const std::string Journal = Registry.StorePath() + "-journal";
  const std::string Folder = Registry.StorePath().substr(0, Registry.StorePath().rfind('/'));
  const std::string Name = Folder + "/./" + Journal.substr(Folder.size() + 1);
  Cases.push_back({"the store's journal, not there", Name, "", false,
                   "ombrine-cli: will not write " + Name + ": it is " + Journal + ", which this command reads\n"});
#endif
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Exists && C.Backup.size()) WriteFile(Dir.File("undo.reg"), "precious\n");
    std::vector<std::string> Args = {"apply", File, "--log", C.Log, "--json"};
    if (!C.Backup.empty()) Args.insert(Args.end(), {"--backup", C.Backup});
    const RunResult R = cli_test::RunCliIn(Dir.Path(), Args);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, C.Err);
    EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1) << "applied";
    if (C.Exists && C.Backup.size()) {
      EXPECT_EQ(ReadFile(Dir.File("undo.reg")), "precious\n");
      std::filesystem::remove(testing_support::FsPath(Dir.File("undo.reg")));
    }
    EXPECT_FALSE(Exists(Dir.File("undo.reg")));
  }
  EXPECT_EQ(ReadFile(File).rfind("[Quorvel]", 0), 0u);
#ifndef _WIN32
  EXPECT_FALSE(Exists(Journal));
#endif
}

TEST(CliWriteTargets, DashIsStandardOutput) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  // Run in Dir: a file named "-" would appear there.
  const auto Run = [&](const std::vector<std::string>& Args) { return cli_test::RunCliIn(Dir.Path(), Args); };
  // The backup comes first, complete, then the result.
  RunResult R = Run({"apply", File, "--backup", "-"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "REGEDIT4\r\n\r\n[-" + InRegFile(Halvorn) + "]\r\n\r\nUpdate / create successful\n");

  R = Run({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", "-"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, ExportHalvorn(Dir, "halvorn.reg"));
  R = Run({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", "-", "--unicode"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(RunCli({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", Dir.File("unicode.reg"), "--unicode"}).Status, 0);
  EXPECT_EQ(R.Out, ReadFile(Dir.File("unicode.reg")));

  // With --json, standard output carries only the object.
  R = Run({"apply", File, "--backup", "-", "--json"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find("--backup - and --json would both write to standard output"), std::string::npos) << R.Err;
  EXPECT_FALSE(Exists(Dir.File("-")));
}

TEST(CliEngine, TestEngineAfterTheUpdate) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini", "", KVX_ENGINE_DIR);
  // The registry the built engine reads (on 64-bit Windows, its own view).
  const std::vector<std::string> View = cli_test::EngineViewArguments();
  std::vector<std::string> Args = {"apply", File, "--test-engine"};
  Args.insert(Args.end(), View.begin(), View.end());
  RunResult R = RunCli(Args);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "Update / create successful\nAll tests completed successfully\n");
  EXPECT_EQ(R.Err, "");

  Args.push_back("--json");
  R = RunCli(Args);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ParseJson(R.Out)["engine_test"], "All tests completed successfully") << R.Out;

  // No engine library in the folder DLLPATH names: the update stands, the test fails.
  TempDir Empty;
  const std::string NoEngine = WriteNetworkFile(Dir, "none.ini", "", Empty.Path());
  R = RunCli({"apply", NoEngine, "--test-engine"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "Update / create successful\n");
  EXPECT_FALSE(R.Err.empty());
}
