// What every caller that checks or sets security on Windows shares: the user
// this process runs as, the accounts the administrators rely on, a SID as a
// message shows it, and a security descriptor made from its SDDL text.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace win {

// The SID of the user this process runs as (a copy: the token's own lives in
// a buffer); empty when the token cannot say.
std::vector<BYTE> ProcessUserSid();

// True for the SID of SYSTEM or of the Administrators group.
bool IsSystemOrAdministrators(PSID Sid);

// The SID as text ("S-1-5-32-544"); empty when the system cannot convert it.
std::string SidText(PSID Sid);

// A security descriptor made from SDDL text, freed when this goes out of
// scope.
class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const wchar_t* Sddl);
  ~SecurityDescriptor();
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

  // False when the text could not be made into one; Error() says why.
  bool Valid() const { return FDescriptor != nullptr; }
  DWORD Error() const { return FError; }
  // For a call that makes an object with this security; not inherited.
  SECURITY_ATTRIBUTES* Attributes() { return &FAttributes; }

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
  DWORD FError = 0;
  SECURITY_ATTRIBUTES FAttributes{};
};

}  // namespace win
