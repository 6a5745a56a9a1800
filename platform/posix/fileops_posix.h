// File operations off Windows, with the working copy's safe form: links are
// never followed and the copy is renamed into place.
#pragma once

#include "file_ops.h"

class PosixFileOps final : public FileOps {
 public:
  bool CopyFile(const std::string& From, const std::string& To, bool FailIfExists) override;
  bool SetNormalAttributes(const std::string& Path) override;
  bool DeleteFile(const std::string& Path) override;
  int LastError() const override { return FLastError; }
  std::optional<std::string> ErrorText(int Code) const override;

 private:
  int FLastError = 0;
};
