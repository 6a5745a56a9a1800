// A file handle closed when it goes out of scope.
#pragma once

#include <windows.h>

namespace win {

class Handle {
 public:
  explicit Handle(HANDLE H) : FHandle(H) {}
  ~Handle() {
    if (Valid()) CloseHandle(FHandle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE FHandle;
};

}  // namespace win
