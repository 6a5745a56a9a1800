/*
 * Wraps the Win32 calls for tokens, SIDs and SDDL, so that callers get plain vectors, strings or
 * an owning object and what the system allocates is released here.
 */
#include "win_security.h"

// Need the types windows.h declares.
#include <sddl.h>

#include "win_handle.h"
#include "win_text.h"

namespace win {

std::vector<BYTE> ProcessUserSid() {
  HANDLE Opened = INVALID_HANDLE_VALUE;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Opened)) return {};
  const Handle Token(Opened);
  DWORD Size = 0;
  // This call is only meant to fail and report the size needed, since a SID varies in length.
  GetTokenInformation(Token.Get(), TokenUser, nullptr, 0, &Size);
  std::vector<BYTE> Info(Size);
  if (Size == 0 || !GetTokenInformation(Token.Get(), TokenUser, Info.data(), Size, &Size)) return {};
  // User points into Info, which is freed on return, hence the copy below.
  const PSID User = reinterpret_cast<const TOKEN_USER*>(Info.data())->User.Sid;
  std::vector<BYTE> Sid(GetLengthSid(User));
  if (!CopySid(static_cast<DWORD>(Sid.size()), Sid.data(), User)) return {};
  return Sid;
}

bool IsSystemOrAdministrators(PSID Sid) {
  return IsWellKnownSid(Sid, WinLocalSystemSid) || IsWellKnownSid(Sid, WinBuiltinAdministratorsSid);
}

std::string SidText(PSID Sid) {
  LPWSTR Text = nullptr;
  if (!ConvertSidToStringSidW(Sid, &Text)) return "";
  std::string Out = Utf8(Text);
  LocalFree(Text);
  return Out;
}

SecurityDescriptor::SecurityDescriptor(const wchar_t* Sddl) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Sddl, SDDL_REVISION_1, &FDescriptor, nullptr)) {
    FError = GetLastError();
    FDescriptor = nullptr;
  }
  // Holds the descriptor's pointer, not a copy, so Attributes() must not outlive this object.
  FAttributes = {sizeof FAttributes, FDescriptor, FALSE};
}

SecurityDescriptor::~SecurityDescriptor() {
  if (FDescriptor) LocalFree(FDescriptor);
}

}  // namespace win
