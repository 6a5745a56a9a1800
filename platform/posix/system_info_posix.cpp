#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/system_info.h"
#include "setup/exceptions.h"

namespace host {

std::string MachineName() {
  std::array<char, 256> Name{};
  if (gethostname(Name.data(), Name.size() - 1) != 0) return "";
  return Name.data();
}

std::string UserName() {
  const long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buffer(Size > 0 ? static_cast<size_t>(Size) : 16384);
  passwd Entry{};
  passwd* Found = nullptr;
  if (getpwuid_r(geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found) return "";
  return Found->pw_name;
}

std::string Sha256Hex(const std::string& Bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> Digest{};
  unsigned int Length = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Digest.data(), &Length, EVP_sha256(), nullptr) != 1 || Length != 32)
    throw Exception("cannot compute a SHA-256");
  std::string Out;
  std::array<char, 3> Hex{};
  for (unsigned int I = 0; I < Length; ++I) {
    std::snprintf(Hex.data(), Hex.size(), "%02x", Digest[I]);
    Out += Hex.data();
  }
  return Out;
}

std::string UtcTimestamp() {
  const std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  std::array<char, 32> Text{};
  std::strftime(Text.data(), Text.size(), "%Y-%m-%dT%H:%M:%SZ", &Utc);
  return Text.data();
}

}  // namespace host
