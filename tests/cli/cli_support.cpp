#include "cli_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace cli_test {

RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& WorkDir,
                     const std::map<std::string, std::string>& Environment) {
  testing_support::TempDir Capture;
  const std::string OutPath = Capture.File("out"), ErrPath = Capture.File("err");
  // This process's environment with Environment's variables in place, made
  // before the fork: the test's own environment stays as it is.
  std::vector<std::string> Variables;
  for (char** E = environ; *E; ++E) {
    const std::string Entry = *E;
    if (!Environment.count(Entry.substr(0, Entry.find('=')))) Variables.push_back(Entry);
  }
  for (const auto& [Name, Value] : Environment) Variables.push_back(Name + "=" + Value);
  std::vector<char*> Env;
  for (std::string& V : Variables) Env.push_back(V.data());
  Env.push_back(nullptr);
  std::vector<char*> Args;
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  const pid_t Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    const int Out = open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int Err = open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int Null = open("/dev/null", O_RDONLY);
    if (Out < 0 || Err < 0 || Null < 0) _exit(126);
    dup2(Null, 0);
    dup2(Out, 1);
    dup2(Err, 2);
    if (!WorkDir.empty() && chdir(WorkDir.c_str()) != 0) _exit(126);
    execvpe(Args[0], Args.data(), Env.data());
    _exit(127);
  }
  int WaitStatus = 0;
  while (waitpid(Pid, &WaitStatus, 0) < 0) {
  }
  RunResult R;
  R.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
  R.Out = testing_support::ReadFile(OutPath);
  R.Err = testing_support::ReadFile(ErrPath);
  return R;
}

RunResult RunCli(const std::vector<std::string>& Args) {
  std::vector<std::string> Argv{OMBRINE_CLI};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return RunProgram(Argv);
}

std::string WriteNetworkFile(const testing_support::TempDir& Dir, const std::string& Name, const std::string& Extra,
                             const std::string& DllPath) {
  const std::string Config = Dir.File("kvx.cfg");
  testing_support::WriteFile(Config, "configuration\n");
  const std::string Path = Dir.File(Name);
  testing_support::WriteFile(Path,
                             "[Quorvel]\n"
                             "DLLPATH=" +
                                 DllPath +
                                 "\n"
                                 "CONFIGFILE01=" +
                                 Config +
                                 "\n"
                                 "[ZQW32]\n"
                                 "ZQAPIPATH=C:\\ZQ\n"
                                 "[Quorvel\\Settings\\SYSTEM\\INIT]\n"
                                 "MAXFILEHANDLES=60\n" +
                                 Extra);
  return Path;
}

}  // namespace cli_test
