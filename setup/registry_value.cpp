#include "registry_value.h"

#include <iterator>

#include "ansi_text.h"

namespace registry {

bool IsStringType(uint32_t Type) {
  return Type == TypeCode(RegType::String) || Type == TypeCode(RegType::ExpandString) ||
         Type == TypeCode(RegType::MultiString);
}

bool EndsInItsZero(uint32_t Type) {
  return Type == TypeCode(RegType::String) || Type == TypeCode(RegType::ExpandString);
}

std::string TypeName(uint32_t Type) {
  static const char* const Names[] = {
      "REG_NONE",
      "REG_SZ",
      "REG_EXPAND_SZ",
      "REG_BINARY",
      "REG_DWORD",
      "REG_DWORD_BIG_ENDIAN",
      "REG_LINK",
      "REG_MULTI_SZ",
      "REG_RESOURCE_LIST",
      "REG_FULL_RESOURCE_DESCRIPTOR",
      "REG_RESOURCE_REQUIREMENTS_LIST",
      "REG_QWORD",
  };
  return Type < std::size(Names) ? Names[Type] : "REG_TYPE_" + std::to_string(Type);
}

std::optional<uint64_t> NumberData(const RegValue& Value) {
  const bool Number = (Value.Type == TypeCode(RegType::Dword) && Value.Data.size() == 4) ||
                      (Value.Type == TypeCode(RegType::Qword) && Value.Data.size() == 8);
  if (!Number) return std::nullopt;
  uint64_t N = 0;
  for (size_t I = Value.Data.size(); I-- > 0;) N = N << 8 | static_cast<unsigned char>(Value.Data[I]);
  return N;
}

std::string Utf16LeOfText(uint32_t Type, std::string_view Text) {
  std::u16string Units = Utf16FromUtf8(Text);
  if (EndsInItsZero(Type)) Units.push_back(u'\0');
  return Utf16LeBytes(Units);
}

std::string Utf8FromUtf16Le(std::string_view Bytes) {
  std::u16string Units = Utf16FromBytes(Bytes, false);
  if (Bytes.size() % 2 != 0) Units.push_back(u'\uFFFD');
  return Utf8FromUtf16(Units);
}

RegValue StringValue(std::string Name, uint32_t Type, std::string Bytes) {
  std::string Text = Utf8FromUtf16Le(Bytes);
  // A zero unit is a zero byte of the text.
  if (Bytes.size() % 2 == 0 && EndsInItsZero(Type) && !Text.empty() && Text.back() == '\0') Text.pop_back();
  RegValue Value{std::move(Name), Type, std::move(Text)};
  // Text read from UTF-16 gives its units back (a lone surrogate too), so
  // only data that is not whole text, or a string without its final zero,
  // keeps its bytes beside it.
  if (Utf16LeOfText(Type, Value.Data) != Bytes) Value.Utf16Le = std::move(Bytes);
  return Value;
}

std::string RegistryBytes(const RegValue& Value) {
  if (!IsStringType(Value.Type)) return Value.Data;
  if (Value.Utf16Le) return *Value.Utf16Le;
  return Utf16LeOfText(Value.Type, Value.Data);
}

}  // namespace registry
