#include "registry_rules.h"

#include "ansi_text.h"
#include "registry_key_path.h"

namespace registry {

namespace {

// Windows' own codes and English texts for the refusals.
constexpr Refusal InvalidParameter{87, "The parameter is incorrect."};  // ERROR_INVALID_PARAMETER
constexpr Refusal BadPathName{161, "The specified path is invalid."};   // ERROR_BAD_PATHNAME
constexpr Refusal MoreData{234, "More data is available."};             // ERROR_MORE_DATA
constexpr Refusal NotInCodePage{1113,                                   // ERROR_NO_UNICODE_TRANSLATION
                                "No mapping for the Unicode character exists in the target multi-byte code page."};

}  // namespace

KeyPathMeasure MeasureKeyPath(std::string_view Path) {
  KeyPathMeasure M;
  M.ValidText = IsValidAnsi(Path);
  M.ZeroByte = Path.find('\0') != std::string_view::npos;
  M.LeadingBackslash = !Path.empty() && Path.front() == '\\';
  // The system converts the path first and splits what it converted: the
  // second byte of a double-byte character may be 0x5C, and is no backslash.
  const std::u16string Units = Utf16FromAnsi(Path);
  M.Characters = Units.size();
  size_t Length = 0;
  for (size_t I = 0; I <= Units.size(); ++I) {
    if (I < Units.size() && Units[I] != u'\\') {
      ++Length;
      continue;
    }
    if (Length > M.LongestName) M.LongestName = Length;
    if (Length > 0) ++M.Depth;
    Length = 0;
  }
  return M;
}

std::optional<Refusal> KeyPathRefusal(std::string_view Path) {
  const KeyPathMeasure M = MeasureKeyPath(Path);
  if (!M.ValidText) return NotInCodePage;
  if (M.ZeroByte) return InvalidParameter;
  if (M.Characters > MaxAnsiKeyPathLength) return MoreData;
  // Windows documents this refusal; the store names no key by such a path.
  if (M.LeadingBackslash) return BadPathName;
  if (M.LongestName > MaxKeyNameLength || M.Depth > MaxKeyDepth) return InvalidParameter;
  return std::nullopt;
}

std::optional<Refusal> ValueNameRefusal(std::string_view Name) {
  if (!IsValidAnsi(Name)) return NotInCodePage;
  if (Name.find('\0') != std::string_view::npos) return InvalidParameter;
  // Most names are short: no need to convert one that is short in bytes.
  if (Name.size() > MaxValueNameLength && Utf16Length(Name) > MaxValueNameLength) return InvalidParameter;
  return std::nullopt;
}

std::optional<Refusal> StringValueRefusal(std::string_view Name, std::string_view Data) {
  if (const auto Refused = ValueNameRefusal(Name)) return Refused;
  if (!IsValidAnsi(Data)) return NotInCodePage;
  return std::nullopt;
}

}  // namespace registry
