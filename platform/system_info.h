// What `apply --log` records about where and by whom it ran, through the
// platform's own services (system_info_posix.cpp, system_info_win.cpp).
#pragma once

#include <string>

namespace host {

// This machine's name and the user running the program, as UTF-8; "" when
// the system cannot say.
std::string MachineName();
std::string UserName();

// The SHA-256 of Bytes as 64 lowercase hex digits: OpenSSL's libcrypto off
// Windows, the system's BCrypt on Windows. Raises Exception when the system
// refuses.
std::string Sha256Hex(const std::string& Bytes);

// Now, in UTC, as ISO 8601 to the second: "2026-12-15T21:10:05Z".
std::string UtcTimestamp();

}  // namespace host
