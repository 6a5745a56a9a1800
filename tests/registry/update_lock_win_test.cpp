// The machine-wide lock of registry updates: made so that only the
// administrators and the system may take it, and refused when someone else
// made it first. Each test uses a lock name of its own, never the real one.
#include <windows.h>
// Need the types windows.h declares.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/win32/registry_win.h"
#include "system/win32/win_handle.h"
#include "system/win32/win_text.h"
#include "tests/support/test_support.h"

namespace {

std::wstring LockName(const wchar_t* What) {
  return L"Local\\OmbrineTestLock-" + std::wstring(What) + L"-" + std::to_wstring(GetCurrentProcessId());
}

// The lock's owner and access list, in the system's text for them.
std::wstring SecurityText(HANDLE Object) {
  PSECURITY_DESCRIPTOR Found = nullptr;
  if (GetSecurityInfo(Object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &Found) != ERROR_SUCCESS)
    return L"(unreadable)";
  LPWSTR Text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(
      Found, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &Text, nullptr);
  std::wstring Out = Text ? Text : L"(none)";
  LocalFree(Text);
  LocalFree(Found);
  return Out;
}

// This process's user, as a SID string.
std::wstring UserSid() {
  HANDLE Token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token);
  const win::Handle Held(Token);
  char Buffer[256];
  DWORD Size = 0;
  if (!GetTokenInformation(Token, TokenUser, Buffer, sizeof Buffer, &Size)) return L"";
  LPWSTR Text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(Buffer)->User.Sid, &Text);
  std::wstring Out = Text ? Text : L"";
  LocalFree(Text);
  return Out;
}

}  // namespace

TEST(UpdateLockWin, MadeForTheAdministratorsAndTheSystemOnly) {
  const std::wstring Name = LockName(L"made");
  const win::Handle Lock(OpenUpdateMutex(Name.c_str()));
  ASSERT_TRUE(Lock.Valid());
  const std::wstring Security = SecurityText(Lock.Get());
  // Owned by the administrators; a protected list of two entries, both full
  // access to the lock, for the system and the administrators.
  EXPECT_EQ(Security.rfind(L"O:BAD:P(A;;", 0), 0u) << win::Utf8(Security);
  EXPECT_NE(Security.find(L";;;SY)(A;;"), std::wstring::npos) << win::Utf8(Security);
  EXPECT_EQ(Security.substr(Security.size() - 6), L";;;BA)") << win::Utf8(Security);
  // Taken again, the one that exists is the same lock and still accepted.
  const win::Handle Again(OpenUpdateMutex(Name.c_str()));
  EXPECT_TRUE(Again.Valid());
}

TEST(UpdateLockWin, ALockSomeoneElseMadeFirstIsRefused) {
  const std::wstring Name = LockName(L"planted");
  // Made first by a user other than the administrators (here this process's
  // own user), open to everyone.
  const std::wstring Planted = L"O:" + UserSid() + L"D:(A;;GA;;;WD)";
  PSECURITY_DESCRIPTOR Security = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(Planted.c_str(), SDDL_REVISION_1, &Security, nullptr))
      << GetLastError();
  SECURITY_ATTRIBUTES Attributes = {sizeof Attributes, Security, FALSE};
  const win::Handle Theirs(CreateMutexW(&Attributes, FALSE, Name.c_str()));
  LocalFree(Security);
  ASSERT_TRUE(Theirs.Valid()) << GetLastError();
  ASSERT_EQ(SecurityText(Theirs.Get()).rfind(L"O:" + UserSid(), 0), 0u) << win::Utf8(SecurityText(Theirs.Get()));

  const std::string Message = testing_support::MessageOf([&] { CloseHandle(OpenUpdateMutex(Name.c_str())); });
  EXPECT_EQ(Message, "cannot open the registry's update lock " + win::Utf8(Name) + ": it belongs to " +
                         win::Utf8(UserSid()) +
                         ", not to the administrators or the system, so another user may hold every update off");
}
