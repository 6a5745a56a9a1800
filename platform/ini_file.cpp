#include "ini_file.h"

#include "setup/exceptions.h"
#include "setup/ini_document.h"
#include "setup/ini_text.h"

namespace ini {

namespace {

[[noreturn]] void RaiseTooLarge(const std::string& FileName) {
  throw Exception("Cannot read the INI file \"" + FileName + "\": it is larger than " +
                  std::to_string(MaxFileSize >> 20) + " MiB (" + std::to_string(MaxFileSize) +
                  " bytes), the most an INI file may hold");
}

// The bytes of a regular file with its identity; nullopt for anything else.
std::optional<std::string> ReadText(const std::string& FileName, FileIdentity& Identity) {
  std::string Bytes;
  switch (ReadRegularFile(FileName, MaxFileSize, Bytes, Identity)) {
    case FileRead::Read: return IniTextOf(std::move(Bytes));
    case FileRead::TooLarge: RaiseTooLarge(FileName);
    case FileRead::NotRead: break;
  }
  return std::nullopt;
}

class IniFile final : public IniReader {
 public:
  explicit IniFile(std::string FileName) : FFileName(std::move(FileName)) {}

  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    return Current().ReadValue(Section, Identifier, Default);
  }
  void ListSections(TStringList& List) override { Current().ListSections(List); }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    Current().ListIdentifiers(Section, List);
  }
  // One look at the file for the identifiers and all their values, instead
  // of one per value: a large section then costs no system call per entry.
  void ListSectionValues(const std::string& Section, TStringList& List) override {
    FPinned = &Current();
    try {
      IniReader::ListSectionValues(Section, List);
    } catch (...) {
      FPinned = nullptr;
      throw;
    }
    FPinned = nullptr;
  }

 private:
  // The parsed file, parsed again only when its identity (the file, its size
  // or its modification time) changed since the last parse.
  const Document& Current() {
    if (FPinned) return *FPinned;
    const std::optional<FileIdentity> Now = RegularFileIdentity(FFileName);
    if (!Now) return Empty();
    if (FIdentity && *FIdentity == *Now) return FDocument;
    FileIdentity Identity;
    auto Text = ReadText(FFileName, Identity);
    // Only a file that was read is kept: one that cannot be read now is
    // tried again at the next operation.
    if (!Text) return Empty();
    FIdentity.reset();
    FDocument = Document::Parse(std::move(*Text));
    FIdentity = Identity;
    return FDocument;
  }

  static const Document& Empty() {
    static const Document None;
    return None;
  }

  std::string FFileName;
  Document FDocument;
  std::optional<FileIdentity> FIdentity;
  const Document* FPinned = nullptr;  // set while one listing is answered
};

}  // namespace

std::string ReadIniBytes(const std::string& FileName) {
  FileIdentity Ignored;
  return ReadText(FileName, Ignored).value_or(std::string());
}

}  // namespace ini

std::unique_ptr<IniReader> NewIniFile(const std::string& FileName) { return std::make_unique<ini::IniFile>(FileName); }
