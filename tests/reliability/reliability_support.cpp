#include "reliability_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace reliability {

namespace {

void BecomeUser(const std::optional<User>& As) {
  if (!As) return;
  if (setgroups(0, nullptr) != 0 || setgid(As->Gid) != 0 || setuid(As->Uid) != 0) _exit(120);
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
Outcome Collect(pid_t Child, int OutFd, int ErrFd, std::chrono::milliseconds Timeout) {
  Outcome O;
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

// The child's side of Watched: runs Work and writes its text to Fd.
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

std::optional<User> UnprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  return User{65534, 65534};  // nobody / nogroup
}

Outcome Watched(const std::function<std::string()>& Work, std::chrono::milliseconds Timeout, std::optional<User> As) {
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

std::vector<Outcome> WatchedTogether(const std::vector<std::function<std::string()>>& Works,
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
  std::vector<Outcome> Outcomes;
  for (const auto& [Child, Fd] : Children) Outcomes.push_back(Collect(Child, Fd, -1, Timeout));
  return Outcomes;
}

Outcome RunCli(const std::string& Program, const std::vector<std::string>& Args, std::chrono::milliseconds Timeout,
               std::optional<User> As) {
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

Tree::Node ListTree::Add(const std::string& Text, size_t Parent) {
  Items.push_back({Text, Parent});
  return reinterpret_cast<Node>(static_cast<uintptr_t>(Items.size()));
}

Tree::Node ListTree::AddChild(Node Parent, const std::string& Text) {
  return Add(Text, static_cast<size_t>(reinterpret_cast<uintptr_t>(Parent)));
}

std::string ListTree::Text(Node N) const { return Items.at(reinterpret_cast<uintptr_t>(N) - 1).Text; }

Tree::Node ListTree::Parent(Node N) const {
  return reinterpret_cast<Node>(static_cast<uintptr_t>(Items.at(reinterpret_cast<uintptr_t>(N) - 1).Parent));
}

int ListTree::Level(Node N) const { return Items.at(reinterpret_cast<uintptr_t>(N) - 1).Parent ? 1 : 0; }

std::vector<std::string> ListTree::Paths() const {
  std::vector<std::string> Out;
  for (const Item& I : Items) Out.push_back(I.Parent ? Items[I.Parent - 1].Text + "/" + I.Text : I.Text);
  return Out;
}

}  // namespace reliability
