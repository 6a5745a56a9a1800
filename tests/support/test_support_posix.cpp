// The test helpers that differ off Windows: the temporary registry store,
// child processes and running a check as an unprivileged user.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "test_support.h"

namespace testing_support {

std::string BuildPath(const std::string& Path) { return Path; }

void MakeReadOnly(const std::string& Path) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0 || chmod(Path.c_str(), St.st_mode & ~mode_t{0222}) != 0)
    throw std::runtime_error("cannot make " + Path + " read-only");
}

bool IsReadOnly(const std::string& Path) {
  struct stat St;
  if (stat(Path.c_str(), &St) != 0) throw std::runtime_error("cannot look at " + Path);
  return (St.st_mode & S_IWUSR) == 0;
}

std::string SystemErrorText(int Code) { return std::strerror(Code); }

TempRegistry::TempRegistry() : FStorePath(FDir.File("registry.db")) {
  if (const char* Previous = std::getenv("OMBRINE_REGISTRY")) {
    FHadPrevious = true;
    FPrevious = Previous;
  }
  setenv("OMBRINE_REGISTRY", FStorePath.c_str(), 1);
}

TempRegistry::~TempRegistry() {
  if (FHadPrevious)
    setenv("OMBRINE_REGISTRY", FPrevious.c_str(), 1);
  else
    unsetenv("OMBRINE_REGISTRY");
}

RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& WorkDir,
                     const std::map<std::string, std::string>& Environment) {
  TempDir Capture;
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
  R.Out = ReadFile(OutPath);
  R.Err = ReadFile(ErrPath);
  return R;
}

std::string RunUnprivileged(const std::function<std::string()>& Check) {
  if (geteuid() != 0) return Check();
  constexpr uid_t Nobody = 65534;  // and its group, nogroup
  int Pipe[2];
  if (pipe(Pipe) != 0) return "pipe failed";
  const pid_t Child = fork();
  if (Child < 0) return "fork failed";
  if (Child == 0) {
    close(Pipe[0]);
    std::string Result;
    if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) {
      Result = "cannot become an unprivileged user";
    } else {
      try {
        Result = Check();
      } catch (const std::exception& E) {
        Result = std::string("raised: ") + E.what();
      }
    }
    const bool Written = write(Pipe[1], Result.data(), Result.size()) == static_cast<ssize_t>(Result.size());
    // No destructors and no leak report in the child: the parent judges.
    _exit(Written ? 0 : 2);
  }
  close(Pipe[1]);
  std::string Result;
  char Buffer[512];
  ssize_t Got;
  while ((Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0) Result.append(Buffer, static_cast<size_t>(Got));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return "the unprivileged check failed to report: " + Result;
  return Result;
}

}  // namespace testing_support
