// A file handle closed when it goes out of scope.
#pragma once

#include <windows.h>

namespace win {

class Handle {
 public:
  explicit Handle(HANDLE H) : FHandle(H) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  // Closes now; false when the close failed.
  bool Close() {
    if (!Valid()) return true;
    const BOOL Closed = CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    return Closed != 0;
  }

 private:
  HANDLE FHandle;
};

}  // namespace win
