// Registry values: the types the registry numbers, which of them hold text,
// their names, and the one conversion between a string type's data as the
// registry keeps it (UTF-16LE bytes) and the UTF-8 text the program works
// with. Every reader and writer of values (both registries, the registry
// files, the dry run, the query) asks here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Value types as the registry numbers them. Named apart from the Windows
// headers' macros (REG_SZ, ...), which would replace these names.
enum class RegType : uint32_t {
  None = 0,
  String = 1,
  ExpandString = 2,
  Binary = 3,
  Dword = 4,
  DwordBigEndian = 5,
  Link = 6,
  MultiString = 7,
  Qword = 11,
};

// The number the registry keeps for Type, as RegValue::Type holds it.
constexpr uint32_t TypeCode(RegType Type) { return static_cast<uint32_t>(Type); }

// Text in a value is UTF-8: its name, and the data of the string types
// (String, ExpandString, MultiString). Windows keeps that text as UTF-16 (a
// surrogate without its partner is carried in UTF-8's three-byte pattern, so
// it is written back as it was read); the store off Windows keeps
// Windows-1252 and refuses to write a character it lacks. The data of every
// other type is the stored bytes as they are.
struct RegValue {
  std::string Name;  // as the registry keeps it; empty for the default value
  uint32_t Type = TypeCode(RegType::String);
  // The bytes as stored, or for a string type its text: a String's or
  // ExpandString's without the final zero; a MultiString's whole, its zeros
  // included.
  std::string Data;
  // A string type's data exactly as Windows keeps it (UTF-16LE bytes, its
  // zeros included), present only when Data would not give these bytes back:
  // an odd number of bytes, a String without its final zero, no bytes at
  // all. Every writer of the value writes these bytes instead of Data's, or
  // refuses the value where it keeps no such bytes (the store off Windows).
  std::optional<std::string> Utf16Le = std::nullopt;
};

namespace registry {

// String, ExpandString and MultiString: their data is text.
bool IsStringType(uint32_t Type);
// String and ExpandString, which hold one string: the registry keeps it with
// a final zero that RegValue::Data leaves out. A MultiString's data is kept
// whole, its zeros included.
bool EndsInItsZero(uint32_t Type);
// The type's name as Windows' tools show it (REG_SZ, REG_MULTI_SZ, ...);
// REG_TYPE_<number> for a number the registry gives no name.
std::string TypeName(uint32_t Type);
// The number a REG_DWORD of four bytes or a REG_QWORD of eight holds
// (little-endian); nullopt for any other type or size.
std::optional<uint64_t> NumberData(const RegValue& Value);

// The UTF-16LE bytes the registry keeps for Text, a string type's UTF-8
// data (RegValue::Data): a String's and an ExpandString's with their final
// zero.
std::string Utf16LeOfText(uint32_t Type, std::string_view Text);
// UTF-16LE bytes (no byte-order mark) as UTF-8, a lone surrogate kept as
// Utf8FromUtf16 keeps it; an odd last byte, which holds part of a
// character, shows as U+FFFD, never dropped silently.
std::string Utf8FromUtf16Le(std::string_view Bytes);
// A value of a string type from the bytes the registry keeps for it
// (UTF-16LE): Data is their text (without a String's final zero; an odd last
// byte, which holds no whole character, shows as U+FFFD), and Utf16Le holds
// the bytes themselves when that text does not give them back.
RegValue StringValue(std::string Name, uint32_t Type, std::string Bytes);
// The bytes the registry keeps for Value: Utf16Le when it is there, a string
// type's text as Utf16LeOfText gives it, and any other type's Data.
std::string RegistryBytes(const RegValue& Value);

}  // namespace registry
