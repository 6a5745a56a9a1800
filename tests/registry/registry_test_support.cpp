#include "registry_test_support.h"

#include <grp.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>

namespace registry_test {

namespace {
constexpr uid_t Nobody = 65534;

int WriteError = 0;

ssize_t FailingPwrite(int, const void*, size_t, off_t) {
  errno = WriteError;
  return -1;
}

ssize_t FailingWrite(int, const void*, size_t) {
  errno = WriteError;
  return -1;
}

// The system calls SQLite writes files with, by the names its table uses.
void SetWriteCalls(sqlite3_syscall_ptr Pwrite, sqlite3_syscall_ptr Write) {
  sqlite3_initialize();
  sqlite3_vfs* Vfs = sqlite3_vfs_find(nullptr);
  if (Vfs->iVersion < 3 || Vfs->xSetSystemCall(Vfs, "pwrite64", Pwrite) != SQLITE_OK ||
      Vfs->xSetSystemCall(Vfs, "write", Write) != SQLITE_OK)
    throw std::runtime_error("SQLite's system calls cannot be replaced here");
}
}  // namespace

FailingWrites::FailingWrites(int Code) {
  WriteError = Code;
  SetWriteCalls(reinterpret_cast<sqlite3_syscall_ptr>(&FailingPwrite),
                reinterpret_cast<sqlite3_syscall_ptr>(&FailingWrite));
}

FailingWrites::~FailingWrites() { SetWriteCalls(nullptr, nullptr); }

std::string RunUnprivileged(const std::function<std::string()>& Check) {
  if (geteuid() != 0) return Check();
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
    if (write(Pipe[1], Result.data(), Result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(Pipe[1]);
  std::string Result;
  char Buffer[512];
  ssize_t Got;
  while ((Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0) Result.append(Buffer, static_cast<size_t>(Got));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return "the unprivileged check crashed: " + Result;
  return Result;
}

void MakeReadOnlyForAll(const std::string& Folder) {
  namespace fs = std::filesystem;
  const auto Folders = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;
  const auto Files = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // Files first: a folder without write or search rights cannot be walked.
  for (const auto& Entry : fs::recursive_directory_iterator(Folder))
    if (!Entry.is_directory()) fs::permissions(Entry.path(), Files);
  for (const auto& Entry : fs::recursive_directory_iterator(Folder))
    if (Entry.is_directory()) fs::permissions(Entry.path(), Folders);
  fs::permissions(Folder, Folders);
}

}  // namespace registry_test
