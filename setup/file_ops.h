// The file operations the setup object needs for its working copy. Each
// answers like the system call it stands for: a Boolean, and on false the
// error number is kept until the next call.
#pragma once

#include <optional>
#include <string>

// Named apart from the Windows headers' macros CopyFile and DeleteFile, which
// would rename these members in every file that includes those headers.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Copies From to To, overwriting an existing To unless FailIfExists.
  virtual bool Copy(const std::string& From, const std::string& To, bool FailIfExists) = 0;
  // Clears read-only and the like, so the copy can be written and deleted.
  virtual bool SetNormalAttributes(const std::string& Path) = 0;
  virtual bool Delete(const std::string& Path) = 0;
  // The error number of the last failed call, read right after it failed.
  virtual int LastError() const = 0;
  // The system's message for an error number; none when the system has none.
  virtual std::optional<std::string> ErrorText(int Code) const = 0;
};
