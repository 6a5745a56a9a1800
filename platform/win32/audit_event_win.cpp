#include <windows.h>

#include <vector>

#include "platform/audit_event.h"
#include "platform/win32/audit_events.h"  // generated: the event IDs windmc numbered in the message table
#include "setup/exceptions.h"
#include "system/win32/win_handle.h"
#include "system/win32/win_security.h"
#include "system/win32/win_text.h"

namespace audit {

// The message table and the events written must agree on every ID.
static_assert(OMBRINE_EVENT_APPLIED == static_cast<DWORD>(EventId::Applied));
static_assert(OMBRINE_EVENT_FAILED == static_cast<DWORD>(EventId::Failed));
static_assert(OMBRINE_EVENT_UNDONE == static_cast<DWORD>(EventId::Undone));
static_assert(OMBRINE_EVENT_IMPORTED == static_cast<DWORD>(EventId::Imported));

namespace {

constexpr const wchar_t* Source = L"Ombrine";

// The token of this process, for reading only.
HANDLE OpenOwnToken() {
  HANDLE Token = INVALID_HANDLE_VALUE;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) return INVALID_HANDLE_VALUE;
  return Token;
}

class ApplicationLog final : public Sink {
 public:
  void Write(const Event& E) override {
    std::vector<std::wstring> Wide;
    Wide.reserve(E.Strings.size());
    for (const std::string& S : E.Strings) Wide.push_back(win::Wide(S));
    std::vector<LPCWSTR> Strings;
    Strings.reserve(Wide.size());
    for (const std::wstring& S : Wide) Strings.push_back(S.c_str());
    // The log keeps the user with the event (Event Viewer's "User"); without
    // one the event is written all the same.
    std::vector<BYTE> User = win::ProcessUserSid();
    const PSID Sid = User.empty() ? nullptr : User.data();

    // Without the source registered (the MSI registers it) the event is
    // still written; Event Viewer then shows its strings without our text.
    const HANDLE Log = RegisterEventSourceW(nullptr, Source);
    if (!Log) Fail(GetLastError());
    const BOOL Written =
        ReportEventW(Log, E.IsError() ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, static_cast<DWORD>(E.Id),
                     Sid, static_cast<WORD>(Strings.size()), 0, Strings.data(), nullptr);
    const DWORD Error = GetLastError();
    DeregisterEventSource(Log);
    if (!Written) Fail(Error);
  }

 private:
  [[noreturn]] static void Fail(DWORD Error) {
    throw Exception("cannot write to the Application log (event source Ombrine): " + win::ErrorMessage(Error));
  }
};

}  // namespace

std::unique_ptr<Sink> NewSystemSink() { return std::make_unique<ApplicationLog>(); }

std::optional<bool> ProcessElevated() {
  const win::Handle Token(OpenOwnToken());
  TOKEN_ELEVATION Elevation{};
  DWORD Size = 0;
  if (!Token.Valid() || !GetTokenInformation(Token.Get(), TokenElevation, &Elevation, sizeof Elevation, &Size))
    return std::nullopt;
  return Elevation.TokenIsElevated != 0;
}

std::string RegistryPlace(RegistryView View) {
  return std::string("HKEY_LOCAL_MACHINE, ") + (View == RegistryView::Bits32 ? "32-bit" : "64-bit") + " view";
}

}  // namespace audit
