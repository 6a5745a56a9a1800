// The test helpers that differ off Windows: the temporary registry store,
// child processes and running a check as an unprivileged user.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "test_support.h"

namespace testing_support {

namespace {

void BecomeUser(const std::optional<ChildUser>& As) {
  if (!As) return;
  if (setgroups(As->Groups.size(), As->Groups.data()) != 0 || setgid(As->Gid) != 0 || setuid(As->Uid) != 0) _exit(120);
}

void WriteAll(int Fd, const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0) _exit(121);
    Done += static_cast<size_t>(N);
  }
}

// Reads both pipes until they close or the deadline passes; then reaps Child.
ChildOutcome Collect(pid_t Child, int OutFd, int ErrFd, std::chrono::milliseconds Timeout) {
  ChildOutcome O;
  const auto Start = std::chrono::steady_clock::now();
  const auto Deadline = Start + Timeout;
  pollfd Fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
  int Open = ErrFd >= 0 ? 2 : 1;
  std::string* Into[2] = {&O.Text, &O.Err};
  bool TimedOut = false;
  while (Open > 0) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      TimedOut = true;
      break;
    }
    const int Ready = poll(Fds, ErrFd >= 0 ? 2 : 1, static_cast<int>(Left.count()));
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready <= 0) continue;
    for (int I = 0; I < 2; ++I) {
      if (Fds[I].fd < 0 || Fds[I].revents == 0) continue;
      char Buffer[65536];
      const ssize_t N = read(Fds[I].fd, Buffer, sizeof Buffer);
      if (N > 0) {
        Into[I]->append(Buffer, static_cast<size_t>(N));
      } else if (N == 0 || errno != EINTR) {
        close(Fds[I].fd);
        Fds[I].fd = -1;
        --Open;
      }
    }
  }
  if (TimedOut) kill(Child, SIGKILL);
  for (const pollfd& F : Fds)
    if (F.fd >= 0) close(F.fd);
  int Status = 0;
  rusage Usage{};
  while (wait4(Child, &Status, 0, &Usage) < 0 && errno == EINTR) {
  }
  O.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  O.Finished = !TimedOut;
  O.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  O.MaxRssKb = Usage.ru_maxrss;
  return O;
}

// The child's side of RunWatched: runs Work and writes its text to Fd.
[[noreturn]] void RunWork(const std::function<std::string()>& Work, int Fd) {
  std::string Text;
  try {
    Text = Work();
  } catch (const std::exception& E) {
    Text = std::string("failure: ") + E.what();
  }
  WriteAll(Fd, Text);
  // No destructors, no leak report: the parent judges the outcome.
  _exit(0);
}

}  // namespace

ChildOutcome RunWatched(const std::function<std::string()>& Work, std::chrono::milliseconds Timeout,
                        const std::optional<ChildUser>& As) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    close(Pipe[0]);
    BecomeUser(As);
    RunWork(Work, Pipe[1]);
  }
  close(Pipe[1]);
  return Collect(Child, Pipe[0], -1, Timeout);
}

std::vector<ChildOutcome> RunWatchedTogether(const std::vector<std::function<std::string()>>& Works,
                                             std::chrono::milliseconds Timeout) {
  int Gate[2];
  if (pipe2(Gate, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::pair<pid_t, int>> Children;
  for (const auto& Work : Works) {
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t Child = fork();
    if (Child < 0) throw std::runtime_error("fork failed");
    if (Child == 0) {
      close(Pipe[0]);
      close(Gate[1]);
      // The gate opens when the parent closes its end: every child reads its end at once.
      char Byte;
      while (read(Gate[0], &Byte, 1) < 0 && errno == EINTR) {
      }
      RunWork(Work, Pipe[1]);
    }
    close(Pipe[1]);
    Children.emplace_back(Child, Pipe[0]);
  }
  close(Gate[0]);
  close(Gate[1]);
  std::vector<ChildOutcome> Outcomes;
  for (const auto& [Child, Fd] : Children) Outcomes.push_back(Collect(Child, Fd, -1, Timeout));
  return Outcomes;
}

ChildOutcome RunProgramWatched(const std::string& Program, const std::vector<std::string>& Args,
                               std::chrono::milliseconds Timeout, const std::optional<ChildUser>& As) {
  int Out[2], Err[2];
  if (pipe2(Out, O_CLOEXEC) != 0 || pipe2(Err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    dup2(Out[1], 1);
    dup2(Err[1], 2);
    BecomeUser(As);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  close(Out[1]);
  close(Err[1]);
  return Collect(Child, Out[0], Err[0], Timeout);
}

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

std::string PathTooLongText() { return "More data is available."; }
std::string InvalidParameterText() { return "The parameter is incorrect."; }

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
  const ChildOutcome O = RunWatched(Check, std::chrono::minutes(5), ChildUser{65534, 65534, {}});  // nobody, nogroup
  if (!O.Finished || O.ExitCode != 0) return "the unprivileged check failed to report: " + O.Text;
  return O.Text;
}

}  // namespace testing_support
