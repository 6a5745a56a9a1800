// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "platform/system_info.h"
#include "setup/exceptions.h"
#include "system/win32/win_text.h"

namespace host {

std::string MachineName() {
  std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> Name{};
  DWORD Size = static_cast<DWORD>(Name.size());
  if (!GetComputerNameW(Name.data(), &Size)) return "";
  return win::Utf8(std::wstring(Name.data(), Size));
}

std::string UserName() {
  std::array<wchar_t, 257> Name{};  // UNLEN + 1
  DWORD Size = static_cast<DWORD>(Name.size());
  if (!GetUserNameW(Name.data(), &Size)) return "";
  return win::Utf8(Name.data());
}

std::string Sha256Hex(const std::string& Bytes) {
  std::array<UCHAR, 32> Digest{};
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  NTSTATUS Status = BCryptOpenAlgorithmProvider(&Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (Status >= 0) {
    // BCryptHashData takes the input through a non-const pointer, and its
    // size as a ULONG: a copy, in pieces of at most 1 GiB.
    std::string Copy = Bytes;
    BCRYPT_HASH_HANDLE Hash = nullptr;
    Status = BCryptCreateHash(Algorithm, &Hash, nullptr, 0, nullptr, 0, 0);
    for (size_t At = 0; Status >= 0 && At < Copy.size();) {
      const ULONG Piece = static_cast<ULONG>(std::min<size_t>(Copy.size() - At, size_t{1} << 30));
      Status = BCryptHashData(Hash, reinterpret_cast<PUCHAR>(Copy.data() + At), Piece, 0);
      At += Piece;
    }
    if (Status >= 0) Status = BCryptFinishHash(Hash, Digest.data(), static_cast<ULONG>(Digest.size()), 0);
    if (Hash) BCryptDestroyHash(Hash);
    BCryptCloseAlgorithmProvider(Algorithm, 0);
  }
  if (Status < 0) throw Exception("cannot compute a SHA-256 (BCrypt status " + std::to_string(Status) + ")");
  std::string Out;
  std::array<char, 3> Hex{};
  for (const UCHAR B : Digest) {
    std::snprintf(Hex.data(), Hex.size(), "%02x", B);
    Out += Hex.data();
  }
  return Out;
}

std::string UtcTimestamp() {
  SYSTEMTIME Now{};
  GetSystemTime(&Now);
  std::array<char, 32> Text{};
  std::snprintf(Text.data(), Text.size(), "%04u-%02u-%02uT%02u:%02u:%02uZ", Now.wYear, Now.wMonth, Now.wDay, Now.wHour,
                Now.wMinute, Now.wSecond);
  return Text.data();
}

}  // namespace host
