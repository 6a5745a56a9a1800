#include "platform/registry_host.h"

#include <windows.h>

#include "registry_win.h"
#include "setup/exceptions.h"
#include "setup/registry_access.h"
#include "system/win32/win_text.h"

namespace {

// One name for every session of the machine: the registry below
// HKEY_LOCAL_MACHINE is the machine's, whoever updates it from where (a
// desktop, a remote session, a fleet tool's service session).
const wchar_t* const MutexName = L"Global\\OmbrineRegistryUpdate";

std::string ViewText(RegistryView View) { return View == RegistryView::Bits32 ? "32-bit view" : "64-bit view"; }

class MutexUpdateUnit final : public RegistryUpdateUnit {
 public:
  explicit MutexUpdateUnit(HANDLE Mutex) : FMutex(Mutex) {}
  ~MutexUpdateUnit() override {
    ReleaseMutex(FMutex);
    CloseHandle(FMutex);
  }
  MutexUpdateUnit(const MutexUpdateUnit&) = delete;
  MutexUpdateUnit& operator=(const MutexUpdateUnit&) = delete;

 private:
  HANDLE FMutex;
};

}  // namespace

const char* RegistryHelp() {
  return "The registry is this machine's, in its 32-bit view (where the 32-bit KVX\n"
         "engine reads its settings) unless --registry-view 64 says otherwise.\n";
}

std::optional<RegistryView> RegistryViewOfBits(int Bits) {
  if (Bits == 32) return RegistryView::Bits32;
  if (Bits == 64) return RegistryView::Bits64;
  return std::nullopt;
}

std::optional<std::string> RegistryNotWritable(RegistryView View) {
  // The update's own test: SOFTWARE opened as the update opens keys, in the view it writes.
  HKEY Key = nullptr;
  const LONG Rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KeyUpdateAccess | ViewFlag(View), &Key);
  if (Rc == ERROR_SUCCESS) {
    RegCloseKey(Key);
    return std::nullopt;
  }
  return "HKEY_LOCAL_MACHINE\\SOFTWARE (" + ViewText(View) +
         ") is not writable for this user: " + win::ErrorMessage(static_cast<DWORD>(Rc));
}

bool RegistryHasViews() {
#ifdef _WIN64
  return true;  // a 64-bit program runs on a 64-bit system only
#else
  BOOL Emulated = FALSE;
  return IsWow64Process(GetCurrentProcess(), &Emulated) && Emulated;
#endif
}

std::vector<std::string> RegistryFiles() { return {}; }

std::unique_ptr<RegistryUpdateUnit> HoldRegistryForUpdate(RegistryView View) {
  if (RegistryNotWritable(View)) return nullptr;
  const HANDLE Mutex = CreateMutexW(nullptr, FALSE, MutexName);
  if (!Mutex)
    throw ERegistryException("cannot open the registry's update lock " + win::Utf8(MutexName) + ": " +
                             win::ErrorMessage(GetLastError()));
  // A mutex is held per thread and counts its waits: the same thread takes it
  // again at once. One whose holder ended without releasing it is abandoned
  // and passes to the next waiter, as a lock on a file does when its process ends.
  const DWORD Waited = WaitForSingleObject(Mutex, static_cast<DWORD>(RegistryBusyTimeoutMs));
  if (Waited == WAIT_OBJECT_0 || Waited == WAIT_ABANDONED) return std::make_unique<MutexUpdateUnit>(Mutex);
  const DWORD Code = GetLastError();
  CloseHandle(Mutex);
  if (Waited == WAIT_TIMEOUT)
    throw ERegistryException(
        "HKEY_LOCAL_MACHINE\\SOFTWARE is busy: another update of the registry (ombrine or ombrine-cli) has been "
        "running for more than " +
        std::string(RegistryBusyTimeoutText));
  throw ERegistryException("cannot take the registry's update lock " + win::Utf8(MutexName) + ": " +
                           win::ErrorMessage(Code));
}
