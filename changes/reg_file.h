// Registry files: REGEDIT4, written by `reg export` and by the backup of
// `apply`, and version 5.00 (UTF-16LE with a byte-order mark, as Windows'
// registry editor writes it), written by `reg export --unicode`; `reg import`
// reads both. Lines end in CR LF.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry_host.h"
#include "setup/registry_access.h"

namespace changes {

// REGEDIT4 is ANSI text, and the data of string types written in the
// hex(1):, hex(2): and hex(7): forms is ANSI too. Version 5.00 is Unicode
// text, and that data is UTF-16LE. The functions below take and give UTF-8
// text (the registry access's) and convert at the file: exactly, never to
// "?" (RegNotAnsi when REGEDIT4 cannot hold something).
enum class RegFormat { Regedit4, Version5 };

// What REGEDIT4 cannot hold: a key path, name or string data with a character
// the ANSI code page lacks, or string data that is not whole text (RegValue's
// Utf16Le). what() names it (UTF-8), Why() says which of the two.
class RegNotAnsi : public std::runtime_error {
 public:
  RegNotAnsi(const std::string& What, std::string Why) : std::runtime_error(What), FWhy(std::move(Why)) {}
  const std::string& Why() const { return FWhy; }

 private:
  std::string FWhy;
};

inline constexpr const char* RegFileHeader = "REGEDIT4\r\n";

// The header line of Format, with its CR LF.
std::string RegHeader(RegFormat Format);
// The bytes of a file whose text (UTF-8, header included) is Text: ANSI for
// REGEDIT4 (RegNotAnsi naming the first key or value line it cannot hold),
// UTF-16LE after a byte-order mark for version 5.00.
std::string EncodeRegFile(const std::string& Text, RegFormat Format);
// The bytes of a file whose text Build gives for a format: in Format when
// given; otherwise REGEDIT4 when the ANSI code page holds all of it, else
// version 5.00, with *Unfit (when given) naming what REGEDIT4 could not hold
// and why.
std::string BuildRegFile(std::optional<RegFormat> Format, const std::function<std::string(RegFormat)>& Build,
                         std::string* Unfit = nullptr);

// A key and every key below it, each with its values, a key before the keys
// below it: what a file lists for a tree, and what puts a deleted tree back.
using KeyTree = std::vector<std::pair<std::string, std::vector<RegValue>>>;
// Adds the key Path (below the root; empty for the root itself) and every
// key below it to Tree, as Registry holds them.
void CollectTree(RegistryAccess& Registry, const std::string& Path, KeyTree& Tree);

// "\r\n[HKEY_LOCAL_MACHINE\...]\r\n": the blank line that opens a key block,
// then the key's header. Path is below the root, in View; the line names it
// by the rule every reader of a file follows (FileKeyPath, with this
// system's RegistryHasViews()), so that the file is restored into View by
// this program whatever view it runs in, and by Windows' own editor.
std::string RegKeyLine(const std::string& Path, RegistryView View);
// "\r\n[-HKEY_LOCAL_MACHINE\...]\r\n": deletes the key and all below it.
std::string RegDeleteKeyLine(const std::string& Path, RegistryView View);
// "name"="data" (with \ and " escaped), or the hex/dword form for other types
// and for strings holding a line break or a zero byte, which REGEDIT4 readers
// may not take in a quoted string. String data with Utf16Le bytes is written
// as exactly those bytes (hex(1):, hex(2):, hex(7):), in version 5.00 only.
// RegNotAnsi when a string's data in the hex form has a character REGEDIT4's
// ANSI cannot hold, or bytes it cannot carry. An empty name is written as @;
// a line break or a zero byte in a name is written as \r, \n or \0.
std::string RegValueLine(const RegValue& Value, RegFormat Format = RegFormat::Regedit4);
// The two halves of a value line: the name as written (quoted and escaped,
// or @) and the data as written.
std::string RegNameText(const std::string& Name);
std::string RegDataText(const RegValue& Value, RegFormat Format = RegFormat::Regedit4);
// RegValueLine for a value of the key at Path: a RegNotAnsi names the key too.
std::string RegValueLineOf(const std::string& KeyPath, const RegValue& Value, RegFormat Format);
// What says a file was written as version 5.00 because REGEDIT4 could not
// hold Unfit (BuildRegFile), as the program's messages are (ANSI); the
// program's name goes before it.
std::string Version5Note(const std::string& Unfit);
// "name"=-: deletes the value.
std::string RegDeleteValueLine(const std::string& Name);

// One change read from a registry file, in file order.
struct RegOperation {
  enum class Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
  Kind What = Kind::OpenKey;
  int Line = 0;         // where it was read, from 1
  std::string KeyPath;  // below HKEY_LOCAL_MACHINE, in View; for values, their key
  // The view the file's path names (KeyPathOfFile); nullopt for a key that
  // is the same in every view.
  std::optional<RegistryView> View;
  std::string Name;  // values only
  uint32_t Type = TypeCode(RegType::String);
  std::string Data;
  std::optional<std::string> Utf16Le = std::nullopt;  // as RegValue's
};

// A line the reader cannot take; Line counts from 1.
class RegFileError : public std::runtime_error {
 public:
  RegFileError(int Line, const std::string& What) : std::runtime_error(What), FLine(Line) {}
  int Line() const { return FLine; }

 private:
  int FLine;
};

// Reads a whole registry file into UTF-8 operations: REGEDIT4 (ANSI text,
// after a UTF-8 byte-order mark if there is one; its string types' hex data
// ANSI too), or version 5.00 in UTF-16LE with its mark or in UTF-8 with or
// without one (its string types' hex data UTF-16LE, kept as exactly those
// bytes where their text would not give them back). Quoted strings take the
// escapes \\, \", \r, \n and \0.
// Each key path says its view (KeyPathOfFile with TwoViews, which is this
// system's RegistryHasViews()): the operations carry it, whatever view the
// run uses. Deleting HKEY_LOCAL_MACHINE, a key directly below it (a hive) or
// SOFTWARE\WOW6432Node, in either view, is refused. Raises RegFileError at
// the first line it cannot read, before anything is applied.
std::vector<RegOperation> ParseRegFile(const std::string& Bytes, bool TwoViews);

// Raises RegFileError at the first operation whose key lies in the other
// view than View, naming the key as the file names it and both views:
// a view asked for in words (AskedBy, such as "--registry-view 64") that a
// file's paths contradict is refused before anything is written. A key the
// same in every view contradicts none.
void RequireView(const std::vector<RegOperation>& Ops, RegistryView View, const std::string& AskedBy);

}  // namespace changes
