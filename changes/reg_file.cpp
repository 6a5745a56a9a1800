#include "reg_file.h"

#include <cstdio>
#include <functional>
#include <optional>

#include "platform/registry_host.h"
#include "reg_path.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/registry_value.h"

namespace changes {

namespace {

const char* const Version5Header = "Windows Registry Editor Version 5.00";

// The escapes a quoted string may hold; the data of a quoted value never
// holds the last three (see FitsQuoted).
std::string Escape(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size() + 2);
  for (char C : Text) {
    if (C == '\\' || C == '"') {
      Out += '\\';
      Out += C;
    } else if (C == '\r') {
      Out += "\\r";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\0') {
      Out += "\\0";
    } else {
      Out += C;
    }
  }
  return Out;
}

// Why REGEDIT4 cannot hold a line, as the note on a version 5.00 file says it.
const char* const ForeignCharacter = "a character the ANSI code page lacks, shown as ?";
const char* const NotText =
    "string data whose bytes are not whole text, an odd number or no final zero, which only version 5.00 carries";

bool FitsQuoted(const std::string& Text) { return Text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

std::string HexBytes(const std::string& Data) {
  std::string Out;
  char Buf[4];
  for (size_t I = 0; I < Data.size(); ++I) {
    std::snprintf(Buf, sizeof Buf, I ? ",%02x" : "%02x", static_cast<unsigned char>(Data[I]));
    Out += Buf;
  }
  return Out;
}

std::string QuotedName(const std::string& Name) {
  // A name the registry cannot hold, which no registry file should carry.
  if (Name.find('\0') != std::string::npos)
    throw Exception("the value name \"" + Escape(Name) +
                    "\" holds a zero byte, which the registry's calls take for the end of the name: it cannot be "
                    "written to a registry file");
  return Name.empty() ? "@" : "\"" + Escape(Name) + "\"";
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string Trim(const std::string& Text) {
  size_t B = 0, E = Text.size();
  while (B < E && IsBlank(Text[B])) ++B;
  while (E > B && IsBlank(Text[E - 1])) --E;
  return Text.substr(B, E - B);
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Reads the lines of a registry file and turns them into operations.
class Reader {
 public:
  // The encoding comes from the byte-order mark and the header: UTF-16LE
  // after FF FE; otherwise a version 5.00 file is UTF-8, and a REGEDIT4 file
  // is ANSI. A UTF-8 byte-order mark is not part of the header line. The
  // lines are read as UTF-8, what the registry access takes.
  Reader(const std::string& Bytes, bool TwoViews) : FTwoViews(TwoViews) {
    const bool Utf16 = Bytes.compare(0, 2, "\xFF\xFE") == 0;
    const bool Utf8Mark = Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::string Text =
        Utf16 ? registry::Utf8FromUtf16Le(std::string_view(Bytes).substr(2)) : Bytes.substr(Utf8Mark ? 3 : 0);
    size_t Start = 0;
    while (Start < Text.size()) {
      const auto End = Text.find('\n', Start);
      const auto Stop = End == std::string::npos ? Text.size() : End;
      std::string Line = Text.substr(Start, Stop - Start);
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      FLines.push_back(std::move(Line));
      Start = Stop + 1;
    }
    const std::string Header = FLines.empty() ? std::string() : Trim(FLines[0]);
    if (Header == "REGEDIT4") {
      FFormat = RegFormat::Regedit4;
      // No ANSI code page uses a line break byte inside a character.
      if (!Utf16)
        for (std::string& Line : FLines) Line = Utf8FromAnsi(Line);
    } else if (Header == Version5Header) {
      FFormat = RegFormat::Version5;
      // What is not UTF-8 in a UTF-8 file is read as U+FFFD, once per byte.
      if (!Utf16)
        for (std::string& Line : FLines) Line = Utf8FromUtf16(Utf16FromUtf8(Line));
    }
  }

  std::vector<RegOperation> Read() {
    if (!FFormat)
      throw RegFileError(1,
                         "not a registry file: the first line must be REGEDIT4 or Windows Registry Editor Version "
                         "5.00 (in UTF-16LE with its byte-order mark, or in UTF-8)");
    for (FIndex = 1; FIndex < FLines.size(); ++FIndex) {
      const std::string Line = Trim(FLines[FIndex]);
      if (Line.empty() || Line[0] == ';') continue;
      if (Line[0] == '[')
        ReadKey(Line);
      else if (Line[0] == '"' || Line[0] == '@')
        ReadValue(Line);
      else
        Fail("neither a [key] nor a \"name\"=value line");
    }
    return std::move(FOps);
  }

 private:
  [[noreturn]] void Fail(const std::string& What) const { throw RegFileError(static_cast<int>(FIndex) + 1, What); }

  void ReadKey(const std::string& Line) {
    if (Line.back() != ']') Fail("a key line must end with ]");
    const bool Delete = Line.size() > 1 && Line[1] == '-';
    const std::string Name = Line.substr(Delete ? 2 : 1, Line.size() - (Delete ? 3 : 2));
    std::string Error;
    if (Name.find('\0') != std::string::npos)
      Fail("a key name with a zero byte: the registry would cut the name there");
    const auto Named = ParseKeyArgument(Name, Error);
    if (!Named) Fail(Error);
    // The path says its view, as Windows' own editor reads it.
    const ViewedKeyPath Key = KeyPathOfFile(*Named, FTwoViews);
    if (!registry::SplitUtf8KeyPath(Key.Path))
      Fail(
          "the registry refuses this key name: it starts with a backslash, a part of it is over 255 characters, or "
          "it lies more than 512 levels deep");
    if (Delete) RefuseDeleting(Key, *Named);
    RegOperation Op;
    Op.What = Delete ? RegOperation::Kind::DeleteKey : RegOperation::Kind::OpenKey;
    Op.Line = static_cast<int>(FIndex) + 1;
    Op.KeyPath = Key.Path;
    Op.View = Key.View;
    FOps.push_back(Op);
    FKey = Delete ? std::nullopt : std::optional<ViewedKeyPath>(Key);
    FKeyDeleted = Delete;
  }

  // Keys whose loss no import could undo, or after which every update fails
  // ("SOFTWARE key does not exist."): the root, a hive (a key directly below
  // the root) and the 32-bit view's SOFTWARE, whichever view names them.
  // Windows refuses to delete most of them too. Named is the path as the
  // file gives it.
  void RefuseDeleting(const ViewedKeyPath& Key, const std::string& Named) const {
    const auto Parts = KeyPathComponents(Key.Path);
    // Messages are ANSI text, as the program's others are.
    const std::string Shown = AnsiFromUtf8(FullKeyName(JoinKeyPath(KeyPathComponents(Named))));
    if (Parts.empty()) Fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
    const bool Software = registry::SameName(Parts[0], "SOFTWARE");
    if (Parts.size() == 1 && Software && Key.View == RegistryView::Bits32)
      Fail(
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node, the 32-bit view's SOFTWARE, cannot be deleted: every update "
          "needs it");
    if (Parts.size() == 1 && Software) Fail("HKEY_LOCAL_MACHINE\\SOFTWARE cannot be deleted: every update needs it");
    if (Parts.size() == 1) Fail(Shown + " cannot be deleted: it is a hive of the registry, directly below the root");
    if (Parts.size() == 2 && Software && registry::SameName(Parts[1], "WOW6432Node"))
      Fail(Shown + " cannot be deleted: it holds the 32-bit view's SOFTWARE, which every update needs");
  }

  // Reads a quoted string starting at Text[Pos] == '"'; Pos ends after the
  // closing quote.
  std::string Quoted(const std::string& Text, size_t& Pos) const {
    std::string Out;
    for (++Pos; Pos < Text.size(); ++Pos) {
      const char C = Text[Pos];
      if (C == '"') {
        ++Pos;
        return Out;
      }
      if (C != '\\') {
        Out += C;
        continue;
      }
      if (++Pos == Text.size()) break;
      switch (Text[Pos]) {
        case '\\':
        case '"': Out += Text[Pos]; break;
        case 'r': Out += '\r'; break;
        case 'n': Out += '\n'; break;
        case '0': Out += '\0'; break;
        default: Fail(std::string("unknown escape \\") + Text[Pos] + " (only \\\\, \\\", \\r, \\n and \\0 are known)");
      }
    }
    Fail("missing closing quote");
  }

  // The comma-separated bytes after "hex:" or "hex(N):", taking in the next
  // lines while a line ends with a backslash.
  std::string HexData(std::string Text) {
    std::string Out;
    for (;;) {
      Text = Trim(Text);
      const bool More = !Text.empty() && Text.back() == '\\';
      if (More) Text.pop_back();
      size_t Pos = 0;
      while (Pos < Text.size()) {
        while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
        if (Pos == Text.size()) break;
        if (Pos + 1 >= Text.size() || HexDigit(Text[Pos]) < 0 || HexDigit(Text[Pos + 1]) < 0)
          Fail("bad hex data: bytes are two hex digits separated by commas");
        Out += static_cast<char>(HexDigit(Text[Pos]) * 16 + HexDigit(Text[Pos + 1]));
        Pos += 2;
        while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
        if (Pos < Text.size() && Text[Pos] != ',') Fail("bad hex data: expected a comma");
        ++Pos;
      }
      if (!More) return Out;
      if (FIndex + 1 == FLines.size()) Fail("hex data continues past the end of the file");
      ++FIndex;
      Text = FLines[FIndex];
    }
  }

  void ReadValue(const std::string& Line) {
    const int LineNo = static_cast<int>(FIndex) + 1;
    RegOperation Op;
    Op.Line = LineNo;
    size_t Pos = 0;
    if (Line[0] == '@') {
      Pos = 1;
    } else {
      Op.Name = Quoted(Line, Pos);
      // The registry's calls end a name at its first zero: such a name would
      // write (and on failure delete) another value.
      if (Op.Name.find('\0') != std::string::npos)
        Fail("a value name with a zero byte (\\0): the registry would cut the name there");
    }
    while (Pos < Line.size() && IsBlank(Line[Pos])) ++Pos;
    if (Pos == Line.size() || Line[Pos] != '=') Fail("expected = after the value name");
    const std::string Data = Trim(Line.substr(Pos + 1));
    if (FKeyDeleted) Fail("a value line below a [-key] deletion");
    if (!FKey) Fail("a value line before the first [key] line");
    Op.KeyPath = FKey->Path;
    Op.View = FKey->View;

    if (Data == "-") {
      Op.What = RegOperation::Kind::DeleteValue;
    } else if (!Data.empty() && Data[0] == '"') {
      size_t P = 0;
      Op.Data = Quoted(Data, P);
      if (!Trim(Data.substr(P)).empty()) Fail("text after the closing quote");
      Op.What = RegOperation::Kind::SetValue;
    } else if (Data.compare(0, 6, "dword:") == 0) {
      const std::string Digits = Data.substr(6);
      if (Digits.empty() || Digits.size() > 8) Fail("bad dword: one to eight hex digits");
      uint32_t N = 0;
      for (char C : Digits) {
        if (HexDigit(C) < 0) Fail("bad dword: one to eight hex digits");
        N = N * 16 + static_cast<uint32_t>(HexDigit(C));
      }
      for (int I = 0; I < 4; ++I) Op.Data += static_cast<char>((N >> (8 * I)) & 0xFF);
      Op.Type = TypeCode(RegType::Dword);
      Op.What = RegOperation::Kind::SetValue;
    } else if (Data.compare(0, 3, "hex") == 0) {
      size_t P = 3;
      Op.Type = TypeCode(RegType::Binary);
      if (P < Data.size() && Data[P] == '(') {
        const auto Close = Data.find(')', P);
        if (Close == std::string::npos || Close == P + 1 || Close > P + 9) Fail("bad hex(type)");
        uint32_t N = 0;
        for (size_t I = P + 1; I < Close; ++I) {
          if (HexDigit(Data[I]) < 0) Fail("bad hex(type)");
          N = N * 16 + static_cast<uint32_t>(HexDigit(Data[I]));
        }
        Op.Type = N;
        P = Close + 1;
      }
      if (P >= Data.size() || Data[P] != ':') Fail("expected : after hex");
      Op.Data = HexData(Data.substr(P + 1));
      if (FFormat == RegFormat::Version5 && registry::IsStringType(Op.Type)) {
        // The bytes as the registry keeps them (UTF-16LE): their text, and
        // the bytes themselves where the text would not give them back.
        RegValue Value = registry::StringValue({}, Op.Type, std::move(Op.Data));
        Op.Data = std::move(Value.Data);
        Op.Utf16Le = std::move(Value.Utf16Le);
      } else if (registry::IsStringType(Op.Type)) {
        Op.Data = Utf8FromAnsi(Op.Data);  // REGEDIT4's string data is ANSI
        // A string's hex data carries its terminating zero, as registry
        // editors write it; the registry adds that zero again when the value
        // is set.
        if (registry::EndsInItsZero(Op.Type) && !Op.Data.empty() && Op.Data.back() == '\0') Op.Data.pop_back();
      }
      Op.What = RegOperation::Kind::SetValue;
    } else {
      Fail("unknown value data: expected \"text\", -, hex:, hex(type): or dword:");
    }
    FOps.push_back(std::move(Op));
  }

  std::optional<RegFormat> FFormat;
  bool FTwoViews;  // the paths name two views (KeyPathOfFile)
  std::vector<std::string> FLines;
  size_t FIndex = 0;
  std::vector<RegOperation> FOps;
  std::optional<ViewedKeyPath> FKey;
  bool FKeyDeleted = false;
};

}  // namespace

std::string RegKeyLine(const std::string& Path, RegistryView View) {
  return "\r\n[" + FullKeyName(FileKeyPath(Path, View, RegistryHasViews())) + "]\r\n";
}

std::string RegDeleteKeyLine(const std::string& Path, RegistryView View) {
  return "\r\n[-" + FullKeyName(FileKeyPath(Path, View, RegistryHasViews())) + "]\r\n";
}

std::string RegHeader(RegFormat Format) {
  return Format == RegFormat::Version5 ? std::string(Version5Header) + "\r\n" : RegFileHeader;
}

std::string EncodeRegFile(const std::string& Text, RegFormat Format) {
  if (Format == RegFormat::Version5) return "\xFF\xFE" + Utf16LeBytes(Utf16FromUtf8(Text));
  if (auto Ansi = ExactAnsiFromUtf8(Text)) return std::move(*Ansi);
  // Names the first line that does not fit: a key, or a value of the key above it.
  std::string Key;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Start = End + 1;
    const bool KeyLine = !Line.empty() && Line[0] == '[' && Line.back() == ']';
    if (KeyLine) Key = Line.substr(Line[1] == '-' ? 2 : 1, Line.size() - (Line[1] == '-' ? 3 : 2));
    if (ExactAnsiFromUtf8(Line)) continue;
    if (KeyLine) throw RegNotAnsi(Key, ForeignCharacter);
    // The value's name as written: @, or the quoted name with its escapes.
    size_t NameEnd = 1;
    if (!Line.empty() && Line[0] == '"')
      while (NameEnd < Line.size() && Line[NameEnd] != '"') NameEnd += Line[NameEnd] == '\\' ? 2 : 1;
    throw RegNotAnsi(Key + " " + Line.substr(0, NameEnd + (Line[0] == '"' ? 1 : 0)), ForeignCharacter);
  }
  throw RegNotAnsi("the file", ForeignCharacter);
}

void CollectTree(RegistryAccess& Registry, const std::string& Path, KeyTree& Tree) {
  Tree.emplace_back(Path, Registry.Values(Path));
  for (const std::string& Name : Registry.SubKeys(Path))
    CollectTree(Registry, Path.empty() ? Name : Path + "\\" + Name, Tree);
}

std::string BuildRegFile(std::optional<RegFormat> Format, const std::function<std::string(RegFormat)>& Build,
                         std::string* Unfit) {
  if (Format) return EncodeRegFile(Build(*Format), *Format);
  try {
    return EncodeRegFile(Build(RegFormat::Regedit4), RegFormat::Regedit4);
  } catch (const RegNotAnsi& E) {
    if (Unfit) *Unfit = std::string(E.what()) + " (" + E.Why() + ")";
  }
  return EncodeRegFile(Build(RegFormat::Version5), RegFormat::Version5);
}

std::string RegDataText(const RegValue& Value, RegFormat Format) {
  // String data that is not whole text goes as its bytes, which only
  // version 5.00's UTF-16LE hex data can carry.
  const bool Bytes = registry::IsStringType(Value.Type) && Value.Utf16Le;
  if (Bytes && Format == RegFormat::Regedit4) throw RegNotAnsi(QuotedName(Value.Name), NotText);
  if (Value.Type == TypeCode(RegType::String) && !Bytes && FitsQuoted(Value.Data))
    return "\"" + Escape(Value.Data) + "\"";
  if (Value.Type == TypeCode(RegType::Dword))
    if (const auto N = registry::NumberData(Value)) {
      char Buf[16];
      std::snprintf(Buf, sizeof Buf, "dword:%08x", static_cast<uint32_t>(*N));
      return Buf;
    }
  if (Value.Type == TypeCode(RegType::Binary)) return "hex:" + HexBytes(Value.Data);
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "hex(%x):", Value.Type);
  if (!registry::IsStringType(Value.Type)) return Buf + HexBytes(Value.Data);
  // A string as hex data ends in its terminating zero, as Windows' editor
  // writes it, so that either editor reads back exactly the stored bytes.
  if (Format == RegFormat::Version5) return Buf + HexBytes(registry::RegistryBytes(Value));
  const std::string Data = registry::EndsInItsZero(Value.Type) ? Value.Data + '\0' : Value.Data;
  const auto Ansi = ExactAnsiFromUtf8(Data);
  if (!Ansi) throw RegNotAnsi(QuotedName(Value.Name), ForeignCharacter);
  return Buf + HexBytes(*Ansi);
}

std::string RegNameText(const std::string& Name) { return QuotedName(Name); }

std::string RegValueLine(const RegValue& Value, RegFormat Format) {
  return QuotedName(Value.Name) + "=" + RegDataText(Value, Format) + "\r\n";
}

std::string RegValueLineOf(const std::string& KeyPath, const RegValue& Value, RegFormat Format) {
  try {
    return RegValueLine(Value, Format);
  } catch (const RegNotAnsi& E) {
    throw RegNotAnsi(FullKeyName(KeyPath) + " " + E.what(), E.Why());
  }
}

std::string Version5Note(const std::string& Unfit) {
  return "REGEDIT4 cannot hold " + AnsiFromUtf8(Unfit) + "; wrote the file as version 5.00 (UTF-16)";
}

std::string RegDeleteValueLine(const std::string& Name) { return QuotedName(Name) + "=-\r\n"; }

std::vector<RegOperation> ParseRegFile(const std::string& Bytes, bool TwoViews) {
  return Reader(Bytes, TwoViews).Read();
}

void RequireView(const std::vector<RegOperation>& Ops, RegistryView View, const std::string& AskedBy) {
  for (const RegOperation& Op : Ops)
    if (Op.View && *Op.View != View)
      throw RegFileError(Op.Line, AnsiFromUtf8(FullKeyName(FileKeyPath(Op.KeyPath, *Op.View, true))) +
                                      " is a key of the " + ViewName(*Op.View) + ", and " + AskedBy + " asks for the " +
                                      ViewName(View) + ": a registry file's key paths say their view");
}

}  // namespace changes
