// The test helpers that differ off Windows: the temporary registry store and
// running a check as an unprivileged user.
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
