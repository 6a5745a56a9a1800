// The REGEDIT4 registry file format: written by `reg export` and by the
// backup of `apply`, read by `reg import`. Data bytes are kept as they are;
// lines end in CR LF.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "registry_store.h"

namespace cli {

inline constexpr const char* RegFileHeader = "REGEDIT4\r\n";

// "\r\n[HKEY_LOCAL_MACHINE\...]\r\n": the blank line that opens a key block,
// then the key's header. Path is below the root.
std::string RegKeyLine(const std::string& Path);
// "\r\n[-HKEY_LOCAL_MACHINE\...]\r\n": deletes the key and all below it.
std::string RegDeleteKeyLine(const std::string& Path);
// "name"="data" (with \ and " escaped), or the hex/dword form for other types
// and for strings holding a line break or a zero byte, which a quoted string
// cannot carry. An empty name is written as @. Raises std::runtime_error for
// a name with a line break or a zero byte.
std::string RegValueLine(const registry::Value& Value);
// The two halves of a value line: the name as written (quoted and escaped,
// or @) and the data as written.
std::string RegNameText(const std::string& Name);
std::string RegDataText(const registry::Value& Value);
// "name"=-: deletes the value.
std::string RegDeleteValueLine(const std::string& Name);

// One change read from a registry file, in file order.
struct RegOperation {
  enum class Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
  Kind What = Kind::OpenKey;
  int Line = 0;         // where it was read, from 1
  std::string KeyPath;  // below HKEY_LOCAL_MACHINE; for values, their key
  std::string Name;     // values only
  uint32_t Type = registry::REG_SZ;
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

// Reads a whole REGEDIT4 file. Raises RegFileError at the first line it cannot
// read, before anything is applied.
std::vector<RegOperation> ParseRegFile(const std::string& Bytes);

}  // namespace cli
