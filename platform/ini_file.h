// The INI reader over a file: it parses the file with our own parser and keeps
// the parsed content while it lives. The reader is the same on every system;
// each platform supplies only reading a regular file and telling its identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "setup/ini_reader.h"

// A reader on FileName (UTF-8): it parses the file at its first operation and
// keeps the result while it lives, parsing again only when the file itself,
// its size or its modification time has changed.
std::unique_ptr<IniReader> NewIniFile(const std::string& FileName);

namespace ini {

// The text of FileName as the reader parses it (a UTF-16 file, or a UTF-8
// one with its byte-order mark, converted: see IniTextOf): a missing or unreadable file, a folder, a pipe or a device
// reads as empty (and is never read from, so nothing blocks). Raises Exception, naming the file, for a regular file
// larger than MaxFileSize.
std::string ReadIniBytes(const std::string& FileName);

// One version of one file: which file (off Windows its device and number; on
// Windows its creation time, which a look at the attributes gives without
// opening the file) with its size and modification time.
struct FileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  uint64_t Size = 0;
  int64_t Modified = 0;  // in the system's own unit and epoch
  bool operator==(const FileIdentity&) const = default;
};

enum class FileRead { Read, NotRead, TooLarge };

// The platform's part, one file per system.
//
// Reads the regular file FileName whole into Bytes, with its Identity taken
// from the open file. Anything else (missing, unreadable, a folder, a pipe, a
// device) gives NotRead without being read from and without blocking; a file
// larger than Limit, or one that grows past it while it is read, gives
// TooLarge. Bytes and Identity are meaningful only for Read.
FileRead ReadRegularFile(const std::string& FileName, uint64_t Limit, std::string& Bytes, FileIdentity& Identity);
// The identity of the regular file FileName; nullopt for anything else.
std::optional<FileIdentity> RegularFileIdentity(const std::string& FileName);

}  // namespace ini
