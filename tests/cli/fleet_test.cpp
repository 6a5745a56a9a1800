// The Ansible playbooks of docs/fleet.md. The Linux one runs against this
// machine: a file with warnings is refused before anything changes, the first
// run changes the registry and leaves a backup, the second reports no change.
// The Windows one can reach no workstation from here: Ansible checks it, and
// its commands and the startup script's are checked against the tool's own.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"

using cli_test::RunCli;
using cli_test::RunProgram;
using cli_test::RunResult;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempRegistry;
using testing_support::WriteFile;

namespace {

// The block of the page that opens with Fence ("```yaml") and holds Marker.
std::string BlockFromDoc(const std::string& Fence, const std::string& Marker) {
  const std::string Doc = ReadFile(OMBRINE_FLEET_DOC);
  const std::string Open = Fence + "\n";
  for (auto Start = Doc.find(Open); Start != std::string::npos; Start = Doc.find(Open, Start + 1)) {
    const auto End = Doc.find("```\n", Start + Open.size());
    if (End == std::string::npos) break;
    const std::string Block = Doc.substr(Start + Open.size(), End - Start - Open.size());
    if (Block.find(Marker) != std::string::npos) return Block;
  }
  return "";
}

// The playbook of the page whose play runs on the group Hosts, exactly as
// documented.
std::string PlaybookFromDoc(const std::string& Hosts) { return BlockFromDoc("```yaml", "  hosts: " + Hosts + "\n"); }

std::vector<std::string> QuotedItems(const std::string& Text) {
  std::vector<std::string> Items;
  const std::regex Quoted(R"re("([^"]*)"|'([^']*)')re");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Quoted), End; It != End; ++It)
    Items.push_back((*It)[1].matched ? (*It)[1].str() : (*It)[2].str());
  return Items;
}

// The argv of every win_command of a playbook, in the flow form
// (argv: ["a", "b"]) or the block form (one "- item" per line).
std::vector<std::vector<std::string>> PlaybookCommands(const std::string& Playbook) {
  std::vector<std::vector<std::string>> Commands;
  const std::string Argv = "argv:";
  for (auto At = Playbook.find(Argv); At != std::string::npos; At = Playbook.find(Argv, At + 1)) {
    const auto Rest = Playbook.find_first_not_of(' ', At + Argv.size());
    if (Rest == std::string::npos) break;
    std::string Items;
    if (Playbook[Rest] == '[') {
      Items = Playbook.substr(Rest, Playbook.find(']', Rest) - Rest);
    } else {
      for (auto Line = Playbook.find('\n', At) + 1; Line < Playbook.size();) {
        const auto Next = Playbook.find('\n', Line);
        const std::string Text = Playbook.substr(Line, Next - Line);
        if (!std::regex_match(Text, std::regex(R"(\s*- .*)"))) break;
        Items += Text + "\n";
        Line = Next + 1;
      }
    }
    Commands.push_back(QuotedItems(Items));
  }
  return Commands;
}

// Every line of a batch file that starts the tool ("%CLI%" ...), split into
// words.
std::vector<std::vector<std::string>> ScriptCommands(const std::string& Script, const std::string& Program) {
  std::vector<std::vector<std::string>> Commands;
  std::istringstream Lines(Script);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind(Program + " ", 0) != 0) continue;
    std::istringstream Words(Line);
    std::vector<std::string> Command;
    for (std::string Word; Words >> Word;) Command.push_back(Word);
    Commands.push_back(Command);
  }
  return Commands;
}

// Each command's options are in the tool's help for it (or in the general
// help, where the options every command takes are). Returns the commands.
std::set<std::string> ExpectOptionsKnown(const std::vector<std::vector<std::string>>& Commands,
                                         const std::string& Where) {
  const std::string General = RunCli({"--help"}).Out;
  std::set<std::string> Names;
  for (const auto& Command : Commands) {
    if (Command.size() < 2) {
      ADD_FAILURE() << Where << ": a command without a name";
      continue;
    }
    const std::string Name = Command[1] == "reg" && Command.size() > 2 ? "reg " + Command[2] : Command[1];
    Names.insert(Name);
    std::vector<std::string> HelpArgs;
    std::istringstream Words(Name);
    for (std::string Word; Words >> Word;) HelpArgs.push_back(Word);
    HelpArgs.push_back("--help");
    const RunResult Help = RunCli(HelpArgs);
    EXPECT_EQ(Help.Status, 0) << Where << ": ombrine-cli has no command '" << Name << "'";
    for (const std::string& Word : Command) {
      if (Word.rfind("--", 0) != 0) continue;
      const std::regex Listed("(^|[^-a-z])" + Word + "([^-a-z]|$)");
      EXPECT_TRUE(std::regex_search(Help.Out, Listed) || std::regex_search(General, Listed))
          << Where << ": ombrine-cli " << Name << " has no option " << Word;
    }
  }
  return Names;
}

bool OnPath(const std::string& Program) {
  const char* Path = std::getenv("PATH");
  std::string Rest = Path ? Path : "";
  size_t Start = 0;
  while (Start <= Rest.size()) {
    const auto End = Rest.find(':', Start);
    const std::string Dir = Rest.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!Dir.empty() && access((Dir + "/" + Program).c_str(), X_OK) == 0) return true;
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return false;
}

int Recap(const std::string& Output, const std::string& Field) {
  std::smatch M;
  if (!std::regex_search(Output, M, std::regex("localhost\\s*:.*\\b" + Field + "=(\\d+)"))) return -1;
  return std::stoi(M[1]);
}

// Ansible keeps its temporary files and settings in Dir, not in the user's
// home; the variables are the playbook's alone, not this process's.
std::map<std::string, std::string> AnsibleEnvironment(const TempDir& Dir) {
  WriteFile(Dir.File("ansible.cfg"), "[defaults]\n");
  return {
      {"ANSIBLE_CONFIG", Dir.File("ansible.cfg")},
      {"ANSIBLE_HOME", Dir.File("ansible-home")},
      {"ANSIBLE_LOCAL_TEMP", Dir.File("ansible-tmp")},
      {"ANSIBLE_REMOTE_TEMP", Dir.File("ansible-tmp")},
      {"ANSIBLE_NOCOLOR", "1"},
  };
}

size_t FilesIn(const std::string& Dir) {
  if (!std::filesystem::exists(Dir)) return 0;
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()));
}

}  // namespace

TEST(CliFleet, PlaybookRefusesWarningsThenChangesOnceThenReportsNoChange) {
  if (!OnPath("ansible-playbook")) GTEST_SKIP() << "ansible-playbook is not installed (scripts/deps.sh installs it)";
  const std::string Playbook = PlaybookFromDoc("kvx_workstations");
  ASSERT_FALSE(Playbook.empty()) << "no playbook for kvx_workstations in " << OMBRINE_FLEET_DOC;

  TempRegistry Registry;
  TempDir Dir;
  const std::string File = cli_test::WriteNetworkFile(Dir, "net.ini");
  WriteFile(Dir.File("ombrine.yml"), Playbook);
  WriteFile(Dir.File("inventory"),
            "[kvx_workstations]\nlocalhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n");
  const std::map<std::string, std::string> Ansible = AnsibleEnvironment(Dir);
  const std::string Backups = Dir.File("backups");
  const auto RunPlaybook = [&](const std::string& Network) {
    const std::string Vars = "{\"ombrine_cli\": \"" + std::string(OMBRINE_CLI) + "\", \"network_file\": \"" + Network +
                             "\", \"backup_dir\": \"" + Backups + "\"}";
    return RunProgram({"ansible-playbook", "-i", Dir.File("inventory"), "-e", Vars, Dir.File("ombrine.yml")},
                      Dir.Path(), Ansible);
  };

  // A file with a warning stops at the strict check, before anything is touched.
  const std::string Noisy = cli_test::WriteNetworkFile(Dir, "noisy.ini", "[Quorvel]\nDLLPATH=elsewhere\n");
  RunResult R = RunPlaybook(Noisy);
  EXPECT_NE(R.Status, 0);
  EXPECT_EQ(Recap(R.Out, "failed"), 1) << R.Out;
  EXPECT_NE(R.Out.find("[repeated-section]"), std::string::npos) << R.Out;
  EXPECT_EQ(RunCli({"diff", Noisy}).Status, 2);
  EXPECT_EQ(FilesIn(Backups), 0u);

  R = RunPlaybook(File);
  ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_EQ(Recap(R.Out, "failed"), 0) << R.Out;
  EXPECT_GE(Recap(R.Out, "changed"), 1) << R.Out;
  EXPECT_EQ(FilesIn(Backups), 1u);
  EXPECT_EQ(RunCli({"diff", File}).Status, 0);

  R = RunPlaybook(File);
  ASSERT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_EQ(Recap(R.Out, "failed"), 0) << R.Out;
  EXPECT_EQ(Recap(R.Out, "changed"), 0) << R.Out;
  EXPECT_EQ(FilesIn(Backups), 1u);
}

// What Ansible can tell without a Windows host: the playbook parses as a
// playbook and every module it names exists in the installed collections
// (ansible.windows comes with Debian's ansible package, not with ansible-core).
TEST(CliFleet, WindowsPlaybookPassesAnsiblesSyntaxCheck) {
  if (!OnPath("ansible-playbook")) GTEST_SKIP() << "ansible-playbook is not installed (scripts/deps.sh installs it)";
  const std::string Playbook = PlaybookFromDoc("kvx_windows_workstations");
  ASSERT_FALSE(Playbook.empty()) << "no playbook for kvx_windows_workstations in " << OMBRINE_FLEET_DOC;

  TempDir Dir;
  WriteFile(Dir.File("ombrine-windows.yml"), Playbook);
  WriteFile(Dir.File("inventory"), "[kvx_windows_workstations]\nws01 ansible_connection=winrm\n");
  const RunResult R =
      RunProgram({"ansible-playbook", "--syntax-check", "-i", Dir.File("inventory"), Dir.File("ombrine-windows.yml")},
                 Dir.Path(), AnsibleEnvironment(Dir));
  EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
  EXPECT_EQ(R.Err.find("WARNING"), std::string::npos) << R.Err;
}

// The commands the Windows playbook and the startup script run are the
// tool's: each command exists and takes every option they give it.
TEST(CliFleet, WindowsCommandsOfThePageAreTheTools) {
  const std::string Playbook = PlaybookFromDoc("kvx_windows_workstations");
  const std::string Script = BlockFromDoc("```bat", "\"%CLI%\" apply");
  ASSERT_FALSE(Playbook.empty()) << "no playbook for kvx_windows_workstations in " << OMBRINE_FLEET_DOC;
  ASSERT_FALSE(Script.empty()) << "no startup script in " << OMBRINE_FLEET_DOC;

  std::vector<std::vector<std::string>> Tool;
  for (const auto& Argv : PlaybookCommands(Playbook))
    if (!Argv.empty() && Argv[0] == "{{ ombrine_cli }}") Tool.push_back(Argv);
  const std::set<std::string> Expected = {"check", "diff", "apply"};
  EXPECT_EQ(ExpectOptionsKnown(Tool, "the Windows playbook"), Expected);
  EXPECT_EQ(ExpectOptionsKnown(ScriptCommands(Script, "\"%CLI%\""), "the startup script"), Expected);
}
