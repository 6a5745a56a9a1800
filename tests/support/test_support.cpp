#include "test_support.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "ombrine-test-XXXXXX").string();
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed for " + Pattern);
  FPath = Pattern;
}

TempDir::~TempDir() {
  std::error_code Ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto It = std::filesystem::recursive_directory_iterator(FPath, Ignored);
       It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored))
    if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
      std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   Ignored);
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(FPath, Ignored);
}

std::string TempDir::File(const std::string& Name) const { return FPath + "/" + Name; }

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

std::string Utf16File(std::u16string_view Text, bool BigEndian) {
  std::string Out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t Unit : Text) {
    const char High = static_cast<char>(Unit >> 8), Low = static_cast<char>(Unit & 0xFF);
    Out += BigEndian ? std::string{High, Low} : std::string{Low, High};
  }
  return Out;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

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
