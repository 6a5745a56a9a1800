// Registry files: REGEDIT4, written by `reg export` and by the backup of
// `apply`, and version 5.00 (UTF-16LE with a byte-order mark, as Windows'
// registry editor writes it), written by `reg export --unicode`; `reg import`
// reads both. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "registry_access.h"

namespace cli {

// REGEDIT4 is ANSI text and keeps every data byte as it is. Version 5.00 is
// Unicode text, and the data of string types written in the hex(1):, hex(2):
// and hex(7): forms is UTF-16LE; the store holds ANSI, so both are converted
// between the two (Windows-1252 off Windows).
enum class RegFormat { Regedit4, Version5 };

inline constexpr const char* RegFileHeader = "REGEDIT4\r\n";

// The header line of Format, with its CR LF.
std::string RegHeader(RegFormat Format);
// The bytes of a file whose text (in ANSI, header included) is Text: as it is
// for REGEDIT4, UTF-16LE after a byte-order mark for version 5.00.
std::string EncodeRegFile(const std::string& Text, RegFormat Format);

// "\r\n[HKEY_LOCAL_MACHINE\...]\r\n": the blank line that opens a key block,
// then the key's header. Path is below the root, in this process's view; the
// line names it as Windows' own editor does (FileKeyPath), so that a file
// restored with that editor lands in the same view.
std::string RegKeyLine(const std::string& Path);
// "\r\n[-HKEY_LOCAL_MACHINE\...]\r\n": deletes the key and all below it.
std::string RegDeleteKeyLine(const std::string& Path);
// "name"="data" (with \ and " escaped), or the hex/dword form for other types
// and for strings holding a line break or a zero byte, which REGEDIT4 readers
// may not take in a quoted string. An empty name is written as @; a line
// break or a zero byte in a name is written as \r, \n or \0.
std::string RegValueLine(const RegValue& Value, RegFormat Format = RegFormat::Regedit4);
// The two halves of a value line: the name as written (quoted and escaped,
// or @) and the data as written.
std::string RegNameText(const std::string& Name);
std::string RegDataText(const RegValue& Value, RegFormat Format = RegFormat::Regedit4);
// "name"=-: deletes the value.
std::string RegDeleteValueLine(const std::string& Name);

// One change read from a registry file, in file order.
struct RegOperation {
  enum class Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
  Kind What = Kind::OpenKey;
  int Line = 0;         // where it was read, from 1
  std::string KeyPath;  // below HKEY_LOCAL_MACHINE; for values, their key
  std::string Name;     // values only
  uint32_t Type = TypeCode(RegType::String);
  std::string Data;
};

// A line the reader cannot take; Line counts from 1.
class RegFileError : public std::runtime_error {
 public:
  RegFileError(int Line, const std::string& What) : std::runtime_error(What), FLine(Line) {}
  int Line() const { return FLine; }

 private:
  int FLine;
};

// Reads a whole registry file: REGEDIT4 (its bytes as they are, after a UTF-8
// byte-order mark if there is one), or version 5.00 in UTF-16LE with its mark
// or in UTF-8 with or without one, its text and its UTF-16 string data
// converted to ANSI. Quoted strings take the escapes \\, \", \r, \n and \0.
// Key paths below SOFTWARE\WOW6432Node name the 32-bit view where
// RegistryFilesNameThe32BitView() (ViewKeyPath). Raises RegFileError at the
// first line it cannot read, before anything is applied.
std::vector<RegOperation> ParseRegFile(const std::string& Bytes);

}  // namespace cli
