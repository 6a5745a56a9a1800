// The registry's limits just under and just over them, as the update meets
// them: key paths as it passes them (from HKEY_LOCAL_MACHINE, with a trailing
// backslash) and value names. The writer's tests on both systems run the same
// cases, so the same input is seen to fail the same way on each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "setup/ansi_text.h"

namespace registry_limits {

struct Case {
  std::string Name;
  std::string KeyPath;
  std::string ValueName;
  bool KeyOpens;
  // 0 when the value is written, else the system error code the refusal
  // gives on Windows: 234 (ERROR_MORE_DATA) for a key path too long for the
  // registry functions for ANSI text, 87 (ERROR_INVALID_PARAMETER) for a value
  // name over 16,383 characters, 1113 (ERROR_NO_UNICODE_TRANSLATION) for
  // text that is not valid in the ANSI code page.
  unsigned long Code;
  std::string Data = "x";
};

// Base, a key path without a trailing backslash, and one more level that
// makes the whole path Length characters long with its trailing backslash.
inline std::string PathOfLength(const std::string& Base, size_t Length) {
  return Base + "\\" + std::string(Length - Base.size() - 2, 'p') + "\\";
}

// Base and levels of one character below it down to Depth levels from the root.
inline std::string PathOfDepth(const std::string& Base, size_t Depth) {
  size_t Levels = 1;
  for (const char C : Base) Levels += C == '\\';
  std::string Path = Base + "\\";
  for (; Levels < Depth; ++Levels) Path += "d\\";
  return Path;
}

// The cases below Base (at most 40 characters). A key name of 255 characters
// or a tree 512 levels deep is within the registry's own limits, but no path
// from the root that holds one is short enough for the ANSI functions.
// Lengths are characters as the system counts them after converting the ANSI
// text: the bytes 93 FA are one character in code page 932 (the sun) and two
// in a single-byte code page, and 83 is a lead byte there that needs a second.
inline std::vector<Case> Cases(const std::string& Base) {
  const std::string ValueKey = Base + "\\Names\\";
  const bool DoubleByte = AnsiCodePage() == 932;
  std::string Sun130;
  for (int I = 0; I < 130; ++I) Sun130 += "\x93\xFA";
  const unsigned long NotText = DoubleByte ? 1113 : 0;
  return {
      {"key name of 130 double-byte characters, 260 bytes", Base + "\\" + Sun130 + "\\", "A", DoubleByte,
       DoubleByte ? 0ul : 234ul},
      {"value name of 8,192 double-byte characters, 16,384 bytes", ValueKey,
       [] {
         std::string Name;
         for (int I = 0; I < 8192; ++I) Name += "\x93\xFA";
         return Name;
       }(),
       true, DoubleByte ? 0ul : 87ul},
      {"key name ending in a lead byte", Base + "\\Lead\x83", "A", !DoubleByte, NotText},
      {"value name ending in a lead byte", ValueKey, "A\x83", true, NotText},
      {"string data ending in a lead byte", ValueKey, "B", true, NotText, "x\x83"},
      {"key path of 260 characters", PathOfLength(Base, 260), "A", true, 0},
      {"key path of 261 characters", PathOfLength(Base, 261), "A", false, 234},
      {"key name of 255 characters", Base + "\\" + std::string(255, 'k') + "\\", "A", false, 234},
      {"key name of 256 characters", Base + "\\" + std::string(256, 'k') + "\\", "A", false, 234},
      {"512 levels deep", PathOfDepth(Base, 512), "A", false, 234},
      {"513 levels deep", PathOfDepth(Base, 513), "A", false, 234},
      {"value name of 16,383 characters", ValueKey, std::string(16383, 'n'), true, 0},
      {"value name of 16,384 characters", ValueKey, std::string(16384, 'n'), true, 87},
  };
}

}  // namespace registry_limits
