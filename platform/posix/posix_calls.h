// The system calls the file operations make (file_ops_posix.cpp, and the
// appends of file_io_posix.cpp), reached
// through one table so that a test can make any one of them fail with the
// error of its choice: a full disk on fsync, a failed close on a network
// share, a rename refused by the file system. The real calls are the
// default; nothing but a test ever changes an entry, and a test puts them
// back with ScopedPosixCalls.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

// open() takes its mode only with O_CREAT, through "...": a fixed third
// argument keeps the entry a plain function pointer a test can stand in for.
inline int RealOpen(const char* Path, int Flags, mode_t Mode) { return open(Path, Flags, Mode); }

struct PosixCalls {
  int (*Open)(const char* Path, int Flags, mode_t Mode) = RealOpen;
  ssize_t (*Read)(int Fd, void* Buffer, size_t Size) = read;
  ssize_t (*Write)(int Fd, const void* Data, size_t Size) = write;
  ssize_t (*Pread)(int Fd, void* Buffer, size_t Size, off_t At) = pread;
  int (*Ftruncate)(int Fd, off_t Size) = ftruncate;
  int (*Flock)(int Fd, int Operation) = flock;
  int (*Fsync)(int Fd) = fsync;
  int (*Fchmod)(int Fd, mode_t Mode) = fchmod;
  int (*Fchmodat)(int Dir, const char* Path, mode_t Mode, int Flags) = fchmodat;
  int (*Fchown)(int Fd, uid_t User, gid_t Group) = fchown;
  int (*Close)(int Fd) = close;
  int (*Rename)(const char* From, const char* To) = rename;
  int (*Renameat2)(int FromDir, const char* From, int ToDir, const char* To, unsigned Flags) = renameat2;
  int (*Link)(const char* From, const char* To) = link;
  int (*Unlink)(const char* Path) = unlink;
  int (*Fstat)(int Fd, struct stat* Found) = fstat;
  int (*Lstat)(const char* Path, struct stat* Found) = lstat;
  int (*Stat)(const char* Path, struct stat* Found) = stat;

  bool operator==(const PosixCalls&) const = default;
};

// The table the file operations call through.
inline PosixCalls Calls;

// Keeps the table as it is on construction and puts it back on destruction,
// so a test that replaces an entry never leaves its fake to the next.
class ScopedPosixCalls {
 public:
  ScopedPosixCalls() : FSaved(Calls) {}
  ~ScopedPosixCalls() { Calls = FSaved; }
  ScopedPosixCalls(const ScopedPosixCalls&) = delete;
  ScopedPosixCalls& operator=(const ScopedPosixCalls&) = delete;

 private:
  PosixCalls FSaved;
};

}  // namespace posix
