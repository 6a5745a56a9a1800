/*
 * Wires a setup program's services to the running Windows system, except for the engine, which is
 * replaced by stubs that report success. DevelopmentServices fills one SetupServices: factories
 * make a fresh INI reader or registry writer on request, while file operations and the engine are
 * single objects shared by every call. INI reads go through the profile functions, whose name
 * lists are split into string lists.
 */
#include "dev_services.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "registry_win.h"
#include "win_text.h"

namespace {

// Splits a list of zero-terminated names ending in an empty one.
void SplitNames(const std::vector<char>& Buffer, DWORD Length, TStringList& List) {
  List.clear();
  for (DWORD I = 0; I < Length && Buffer[I] != '\0';) {
    std::string Name(&Buffer[I]);
    I += static_cast<DWORD>(Name.size()) + 1;
    List.push_back(std::move(Name));
  }
}

class ProfileReader final : public IniReader {
 public:
  // The profile functions look for a name without a path in the Windows directory, so pass a full
  // path.
  explicit ProfileReader(const std::string& FileName) : FFile(FileName) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    // Values longer than 65535 bytes come back cut off.
    std::vector<char> Buffer(65536);
    const DWORD Length = GetPrivateProfileStringA(Section.c_str(), Identifier.c_str(), Default.c_str(), Buffer.data(),
                                                  static_cast<DWORD>(Buffer.size()), FFile.c_str());
    return std::string(Buffer.data(), Length);
  }
  void ListSections(TStringList& List) override {
    std::vector<char> Buffer(1 << 20);
    SplitNames(Buffer, GetPrivateProfileSectionNamesA(Buffer.data(), static_cast<DWORD>(Buffer.size()), FFile.c_str()),
               List);
  }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    std::vector<char> Buffer(1 << 20);
    // A null key name makes the call return the section's key names instead of a value.
    SplitNames(Buffer,
               GetPrivateProfileStringA(Section.c_str(), nullptr, "", Buffer.data(), static_cast<DWORD>(Buffer.size()),
                                        FFile.c_str()),
               List);
  }

 private:
  std::string FFile;
};

class SystemFiles final : public FileOps {
 public:
  bool Copy(const std::string& From, const std::string& To, bool FailIfExists) override {
    return Keep(CopyFileW(win::Wide(From).c_str(), win::Wide(To).c_str(), FailIfExists));
  }
  bool SetNormalAttributes(const std::string& Path) override {
    return Keep(SetFileAttributesW(win::Wide(Path).c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  bool Delete(const std::string& Path) override { return Keep(DeleteFileW(win::Wide(Path).c_str())); }
  int LastError() const override { return static_cast<int>(FError); }
  std::optional<std::string> ErrorText(int Code) const override { return win::ErrorMessage(static_cast<DWORD>(Code)); }

 private:
  // Runs inside the caller's full expression, so the error code is read before the temporary wide
  // strings are destroyed. A success leaves the previous code in place, so LastError means
  // something only after a false result.
  bool Keep(BOOL Succeeded) {
    if (!Succeeded) FError = GetLastError();
    return Succeeded != FALSE;
  }
  DWORD FError = 0;
};

// Session, cursor and error-info outputs are left untouched, so callers must initialise them.
class SucceedingEngine final : public EngineImport {
 public:
  KvxResult InitEngine(const KvxEnv*) override { return KVX_OK; }
  KvxResult ExitEngine() override { return KVX_OK; }
  KvxResult StartSession(const char*, KvxSession*, const char*) override { return KVX_OK; }
  KvxResult SetCurrentSession(KvxSession) override { return KVX_OK; }
  KvxResult OpenConfigList(KvxSession, uint16_t, uint16_t, const char*, KvxCursor*) override { return KVX_OK; }
  KvxResult CloseCursor(KvxCursor*) override { return KVX_OK; }
  KvxResult AddPassword(const char*) override { return KVX_OK; }
  KvxResult DropPassword(const char*) override { return KVX_OK; }
  KvxResult GetErrorInfo(uint8_t, KvxErrorInfo*) override { return KVX_OK; }
  KvxResult GetErrorString(KvxResult, char* Text) override {
    // Ends the text at once, so a caller reading it after KVX_OK finds an empty string.
    Text[0] = '\0';
    return KVX_OK;
  }
};

}  // namespace

SetupServices DevelopmentServices(UserNotices& Notices) {
  // Static because the returned struct keeps only pointers to these two; Notices is likewise held
  // by address and must outlive it.
  static SystemFiles Files;
  static SucceedingEngine Engine;
  SetupServices Services;
  Services.NewIniReader = [](const std::string& Name) { return std::make_unique<ProfileReader>(Name); };
  Services.NewRegistryWriter = [] { return NewWin32RegistryWriter(CurrentRegistryView()); };
  Services.Files = &Files;
  Services.Engine = &Engine;
  Services.Notices = &Notices;
  return Services;
}
