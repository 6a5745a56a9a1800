#include "platform.h"

#include "registry_win.h"

std::unique_ptr<RegistryAccess> NewRegistryAccess(RegistryMode) {
  // Each call opens its key with the rights it needs: a read-only user fails
  // at the first write with the system's "Access is denied.".
  return NewWin32RegistryAccess(CurrentRegistryView());
}
