// Small helpers the POSIX file code shares: a descriptor closed when it goes
// out of scope, and the words for what a name is when it is not a regular file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

namespace posix {

class FileDescriptor {
 public:
  explicit FileDescriptor(int Fd) : FFd(Fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }
  // Closes now; false (errno set) when the close reported a failed write.
  bool Close() {
    if (FFd < 0) return true;
    const int Result = close(FFd);
    FFd = -1;
    return Result == 0;
  }

 private:
  int FFd;
};

// What a name of this mode is, for a message ("a folder", "a socket", ...);
// meant for anything but a regular file.
inline const char* KindOf(mode_t Mode) {
  if (S_ISLNK(Mode)) return "a symbolic link";
  if (S_ISDIR(Mode)) return "a folder";
  if (S_ISFIFO(Mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(Mode)) return "a socket";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  return "a special file";
}

}  // namespace posix
