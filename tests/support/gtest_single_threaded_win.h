// Compiled into GoogleTest itself (forced include) where it is built without
// its own threads (GTEST_IS_THREADSAFE=0, cmake/WindowsTests.cmake). Its
// Windows death tests still want the owner of a handle that its threaded
// build alone declares; this is that owner.
#pragma once

#include <windows.h>

namespace testing::internal {

class AutoHandle {
 public:
  using Handle = HANDLE;
  AutoHandle() = default;
  explicit AutoHandle(Handle H) : FHandle(H) {}
  ~AutoHandle() { Reset(); }
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;

  Handle Get() const { return FHandle; }
  void Reset() { Reset(INVALID_HANDLE_VALUE); }
  void Reset(Handle H) {
    if (H == FHandle) return;
    if (FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
    FHandle = H;
  }

 private:
  Handle FHandle = INVALID_HANDLE_VALUE;
};

}  // namespace testing::internal
