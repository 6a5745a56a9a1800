#include "registry_test_support.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace registry_test {

namespace {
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
