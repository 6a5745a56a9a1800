// Values as the registry itself keeps them, written and read past our own
// registry access, so a test can seed data our access could never write and
// check what it wrote byte for byte: on Windows with RegSetValueExW and
// RegQueryValueExW in the default view (string data as UTF-16LE, its zeros
// as they are), off Windows in the store of OMBRINE_REGISTRY directly (string
// data as Windows-1252 bytes, its final zero implied).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

namespace testing_support {

struct RawValue {
  uint32_t Type = 0;
  std::string Bytes;
  bool operator==(const RawValue&) const = default;
};

// How a failed expectation shows one: its type and its bytes in hex.
inline void PrintTo(const RawValue& Value, std::ostream* Out) {
  *Out << "type " << Value.Type << ", " << Value.Bytes.size() << " bytes:";
  char Hex[4];
  for (const unsigned char C : Value.Bytes) {
    std::snprintf(Hex, sizeof Hex, " %02x", C);
    *Out << Hex;
  }
}

// Key (below HKEY_LOCAL_MACHINE) and Name are UTF-8; the key is made when
// missing. Raises std::runtime_error on a failure.
void SetRawValue(const std::string& Key, const std::string& Name, const RawValue& Value);
// nullopt when the key or the value is not there.
std::optional<RawValue> GetRawValue(const std::string& Key, const std::string& Name);

}  // namespace testing_support
