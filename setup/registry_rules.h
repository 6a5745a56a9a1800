// The registry's rules for what an update writes through the registry
// functions for ANSI text: which key paths, value names and string data the
// system takes, and why it refuses the others. Every limit is counted in the
// characters the system counts, the UTF-16 units of the text after it
// converts it from the ANSI code page (a double-byte character is one, not
// two). The dry run, `check` and both writers ask here, so a plan and the
// write it stands for never disagree.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace registry {

// The longest key path below HKEY_LOCAL_MACHINE that Windows' registry
// functions for ANSI text take: they convert it into a buffer of this many
// characters before the registry sees it.
constexpr size_t MaxAnsiKeyPathLength = 260;

// How the system refuses a key path, a value name or string data: its error
// code and the English text Windows gives for it, so a refusal off Windows
// reads as it would there.
struct Refusal {
  unsigned long Code;
  const char* Text;
};

// A key path the update passes (below HKEY_LOCAL_MACHINE, ANSI text, exactly
// as passed, a trailing backslash included), measured as the system measures
// it once it has converted the text.
struct KeyPathMeasure {
  size_t Characters = 0;   // the whole path
  size_t LongestName = 0;  // its longest component
  size_t Depth = 0;        // its components, empty ones skipped
  bool LeadingBackslash = false;
  bool ZeroByte = false;  // the functions take C strings: the path would end there
  bool ValidText = true;  // IsValidAnsi
};
KeyPathMeasure MeasureKeyPath(std::string_view Path);

// Why RegCreateKeyExA and RegOpenKeyExA refuse Path, or would write another
// key than it names; nullopt when they take it. In this order: text not valid
// in the ANSI code page "No mapping for the Unicode character exists in the
// target multi-byte code page." (ERROR_NO_UNICODE_TRANSLATION; the system
// would put its default character in its place); a zero byte "The parameter
// is incorrect." (ERROR_INVALID_PARAMETER); over MaxAnsiKeyPathLength
// characters "More data is available." (ERROR_MORE_DATA); a leading backslash
// "The specified path is invalid." (ERROR_BAD_PATHNAME); a key name over
// MaxKeyNameLength characters or a path deeper than MaxKeyDepth levels "The
// parameter is incorrect.". (Every path from the root with such a name, or
// that deep, is also over MaxAnsiKeyPathLength.)
std::optional<Refusal> KeyPathRefusal(std::string_view Path);
// Why RegSetValueExA refuses the value name Name, or would write another
// name: text not valid in the code page, a zero byte, or over
// MaxValueNameLength characters (ERROR_INVALID_PARAMETER).
std::optional<Refusal> ValueNameRefusal(std::string_view Name);
// Why RegSetValueExA refuses the string value Name=Data, or would write
// another one: its name's refusal, else string data not valid in the code
// page (the system would put its default character in its place).
std::optional<Refusal> StringValueRefusal(std::string_view Name, std::string_view Data);

}  // namespace registry
