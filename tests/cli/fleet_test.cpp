// The Ansible playbooks of docs/fleet.md. The Linux one runs against this
// machine: a file with warnings is refused before anything changes, the first
// run changes the registry and leaves a backup, the second reports no change.
// The Windows one can reach no workstation from here: Ansible checks it.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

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

// The ```yaml block of the page whose play runs on the group Hosts: the
// playbook exactly as documented.
std::string PlaybookFromDoc(const std::string& Hosts) {
  const std::string Doc = ReadFile(OMBRINE_FLEET_DOC);
  const std::string Open = "```yaml\n";
  for (auto Start = Doc.find(Open); Start != std::string::npos; Start = Doc.find(Open, Start + 1)) {
    const auto End = Doc.find("```\n", Start + Open.size());
    if (End == std::string::npos) break;
    const std::string Block = Doc.substr(Start + Open.size(), End - Start - Open.size());
    if (Block.find("  hosts: " + Hosts + "\n") != std::string::npos) return Block;
  }
  return "";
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
