#include "platform/registry_host.h"

#include <windows.h>
// Need the types windows.h declares.
#include <aclapi.h>

#include "registry_win.h"
#include "setup/exceptions.h"
#include "setup/registry_access.h"
#include "system/win32/win_security.h"
#include "system/win32/win_text.h"

namespace {

// One name for every session of the machine: the registry below
// HKEY_LOCAL_MACHINE is the machine's, whoever updates it from where (a
// desktop, a remote session, a fleet tool's service session).
const wchar_t* const MutexName = L"Global\\OmbrineRegistryUpdate";

// The lock's security: only the administrators and the system may take it,
// and they own it. Any user may make a named object, so a lock made with
// the default security could be made first by anyone, who could then hold
// every update off or make it fail.
const wchar_t* const MutexSecurity = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

// The rights the lock is opened with: to wait for it, to release it and to
// read who owns it; nothing more.
constexpr DWORD MutexRights = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;

[[noreturn]] void CannotOpenLock(const wchar_t* Name, const std::string& Cause) {
  throw ERegistryException("cannot open the registry's update lock " + win::Utf8(Name) + ": " + Cause);
}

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

HANDLE OpenUpdateMutex(const wchar_t* Name) {
  win::SecurityDescriptor Security(MutexSecurity);
  if (!Security.Valid()) CannotOpenLock(Name, win::ErrorMessage(Security.Error()));
  const HANDLE Mutex = CreateMutexExW(Security.Attributes(), Name, 0, MutexRights);
  const DWORD Code = GetLastError();
  if (!Mutex)
    CannotOpenLock(
        Name, win::ErrorMessage(Code) + (Code == ERROR_ACCESS_DENIED ? " (another user may have made it first)" : ""));
  // One that existed already was made with the security its maker chose:
  // only one the administrators or the system own is taken.
  PSID Owner = nullptr;
  PSECURITY_DESCRIPTOR Found = nullptr;
  const DWORD Read =
      GetSecurityInfo(Mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &Owner, nullptr, nullptr, nullptr, &Found);
  const bool Trusted = Read == ERROR_SUCCESS && Owner && win::IsSystemOrAdministrators(Owner);
  std::string Whose = Read == ERROR_SUCCESS && Owner ? win::SidText(Owner) : win::ErrorMessage(Read);
  if (Whose.empty()) Whose = "an owner the system cannot name";
  if (Found) LocalFree(Found);
  if (Trusted) return Mutex;
  CloseHandle(Mutex);
  CannotOpenLock(Name, "it belongs to " + Whose +
                           ", not to the administrators or the system, so another user may hold every update off");
}

std::unique_ptr<RegistryUpdateUnit> HoldRegistryForUpdate(RegistryView View) {
  if (RegistryNotWritable(View)) return nullptr;
  const HANDLE Mutex = OpenUpdateMutex(MutexName);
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
