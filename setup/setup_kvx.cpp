#include "setup_kvx.h"

#include <algorithm>
#include <iterator>

#include "ansi_text.h"
#include "file_write.h"

namespace {

const char* const VendorKey = "SOFTWARE\\Halvorn\\";

#ifdef _WIN32
const char* const PathDelimiters = "\\:";
#else
const char* const PathDelimiters = "/";
#endif

struct RequiredEntry {
  const char* Section;
  const char* Identifier;
};

// Tested in this order; the first missing one is reported.
const RequiredEntry RequiredEntries[] = {
    {"Quorvel", "DLLPATH"},
    {"Quorvel", "CONFIGFILE01"},
    {"ZQW32", "ZQAPIPATH"},
    {"Quorvel\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES"},
};

std::string ZeroTerminated(const char* Text, size_t Capacity) {
  return std::string(Text, std::find(Text, Text + Capacity, '\0'));
}

// An empty value is never written, so the update would leave the entry out
// of the registry: it counts as missing.
bool Missing(IniReader& Reader, const RequiredEntry& E) {
  const std::string Value = Reader.ReadValue(E.Section, E.Identifier, "OOPS");
  return Value == "OOPS" || Value.empty();
}

void CheckRequiredEntries(IniReader& Reader, const std::string& FileName) {
  for (const RequiredEntry& E : RequiredEntries)
    if (Missing(Reader, E)) throw Exception("Could not find KVX entries in open INI file.\n\r   FILE: " + FileName);
}

// What the update writes: each section in list order with its entry lines.
using Listing = std::vector<std::pair<std::string, TStringList>>;

Listing ListForUpdate(IniReader& Reader) {
  TStringList Sections;
  Reader.ListSections(Sections);
  Listing Out;
  Out.reserve(Sections.size());
  for (std::string& S : Sections) {
    TStringList Entries;
    Reader.ListSectionValues(S, Entries);
    Out.emplace_back(std::move(S), std::move(Entries));
  }
  return Out;
}

// The whole file is looked at before the first write, so that such text
// stops the update with nothing written, not halfway.
void CheckText(const Listing& Sections) {
  const auto Refuse = [](const std::string& What) {
    throw Exception(What + " is not valid text in the ANSI code page (" + std::to_string(AnsiCodePage()) +
                    "): nothing was written.");
  };
  for (const auto& [S, Entries] : Sections) {
    if (!IsValidAnsi(S)) Refuse("The name of section [" + S + "]");
    for (const std::string& L : Entries) {
      const std::string Name = TSetupKVX::NameOf(L);
      if (!IsValidAnsi(Name)) Refuse("The name of entry " + Name + " in section [" + S + "]");
      if (!IsValidAnsi(TSetupKVX::ValueOf(L))) Refuse("The value of entry " + Name + " in section [" + S + "]");
    }
  }
}

// The update's writes, from the key tests to the last section's EndKey.
void WriteEntries(RegistryWriter& Reg, IniReader& Ini, const std::string& FileName, bool CreateVendorKey) {
  Reg.SetRootKeyLocalMachine();
  Reg.SetLazyWrite(false);
  if (!Reg.KeyPresent("SOFTWARE")) throw Exception("SOFTWARE key does not exist.");
  // Listed once, and checked whole before the maker key may be made.
  const Listing Sections = ListForUpdate(Ini);
  CheckText(Sections);
  if (!Reg.KeyPresent(VendorKey)) {
    if (!CreateVendorKey) throw Exception("SOFTWARE\\Halvorn\\ key does not exist.");
    Reg.MakeKey(VendorKey);
  }
  // The same reader serves the check and the walk, so the file is parsed once.
  CheckRequiredEntries(Ini, FileName);

  for (const auto& [S, Entries] : Sections) {
    // Not examined: a key that cannot be opened fails at its first PutString.
    Reg.OpenOrCreateKey(VendorKey + S + "\\");
    for (const std::string& L : Entries) {
      const std::string Value = TSetupKVX::ValueOf(L);
      const std::string Name = TSetupKVX::NameOf(L);
      Reg.PutString(Name, Value);
    }
    Reg.EndKey();
  }
}

}  // namespace

TSetupKVX::TSetupKVX(const std::string& FileName, Tree* Tree, const SetupServices& Services) : FServices(Services) {
  try {
    SetTree(Tree);
    OpenFile(FileName);
  } catch (...) {
    // A destructor does not run for a failed construction: remove the copy here.
    if (FOwnsWorkingCopy) FServices.Files->Delete(FWorkingFile);
    throw;
  }
}

TSetupKVX::TSetupKVX(const std::string& FileName, const SetupServices& Services, NoWorkingCopy)
    : FIniFileName(FileName), FServices(Services) {}

TSetupKVX::~TSetupKVX() {
  if (FOwnsWorkingCopy) FServices.Files->Delete(FWorkingFile);
}

void TSetupKVX::OpenFile(const std::string& FileName) {
  FIniFileName = FileName;
  FWorkingFile = DirectoryOf(FileName, PathDelimiters) + WorkingCopyName;
  // The copy would land on the chosen file itself; refuse before touching it.
  // No full stop at the end: the window's failure display adds one.
  if (FileName == FWorkingFile)
    throw Exception(std::string("Cannot open a file named \"") + WorkingCopyName +
                    "\": Ombrine keeps its working copy under that name beside the opened "
                    "file.\n\rRename the file, or copy it under another name, and open that");
  CheckOS(FServices.Files->Copy(FileName, FWorkingFile, false));
  FOwnsWorkingCopy = true;
  CheckOS(FServices.Files->SetNormalAttributes(FWorkingFile));
}

void TSetupKVX::CheckOS(bool Succeeded) {
  if (Succeeded) return;
  const auto Text = FServices.Files->ErrorText(FServices.Files->LastError());
  if (!Text) throw Exception("Internal Error: Error creating Error String");
  throw Exception(ZeroTerminated(Text->data(), Text->size()));
}

std::string TSetupKVX::NameOf(const std::string& Line) {
  const auto Eq = Line.find('=');
  if (Eq == std::string::npos) throw Exception("Could not find identifier terminator (=)");
  return Line.substr(0, Eq);
}

std::string TSetupKVX::ValueOf(const std::string& Line) {
  const auto Eq = Line.find('=');
  if (Eq == std::string::npos) throw Exception("Could not find identifier terminator (=)");
  return Line.substr(Eq + 1);
}

void TSetupKVX::CheckRequiredEntries() {
  const auto Reader = FServices.NewIniReader(FIniFileName);
  ::CheckRequiredEntries(*Reader, FIniFileName);
}

std::vector<std::pair<std::string, std::string>> TSetupKVX::MissingRequiredEntries() {
  const auto Reader = FServices.NewIniReader(FIniFileName);
  std::vector<std::pair<std::string, std::string>> Out;
  for (const RequiredEntry& E : RequiredEntries)
    if (Missing(*Reader, E)) Out.emplace_back(E.Section, E.Identifier);
  return Out;
}

void TSetupKVX::FillTree() {
  if (!FTree) return;
  const auto Reader = FServices.NewIniReader(FIniFileName);
  TStringList Sections;
  FTree->Clear();
  Reader->ListSections(Sections);
  for (const std::string& S : Sections) {
    const Tree::Node Node = FTree->AddTopLevel(S);
    TStringList Entries;
    Reader->ListSectionValues(S, Entries);
    for (const std::string& L : Entries) FTree->AddChild(Node, NameOf(L));
  }
}

std::string TSetupKVX::GetValue(const std::string& Section, const std::string& Identifier) {
  const auto Reader = FServices.NewIniReader(FOwnsWorkingCopy ? FWorkingFile : FIniFileName);
  std::string Result = Reader->ReadValue(Section, Identifier, "ERROR");
  // The text ERROR may be the entry's own value: a second read with another
  // default tells it from a missing entry.
  if (Result == "ERROR" && Reader->ReadValue(Section, Identifier, "") != "ERROR")
    throw Exception("Could not find identifier in INI file");
  return Result;
}

void TSetupKVX::CheckText() {
  const auto Reader = FServices.NewIniReader(FIniFileName);
  ::CheckText(ListForUpdate(*Reader));
}

void TSetupKVX::UpdateRegistry(bool CreateVendorKey) {
  const auto Reg = FServices.NewRegistryWriter();
  const auto Ini = FServices.NewIniReader(FIniFileName);
  try {
    WriteEntries(*Reg, *Ini, FIniFileName, CreateVendorKey);
  } catch (const std::exception& Failure) {
    // What came before the failure stays (there is no rollback), so the
    // update is ended all the same; when even that fails, both are told.
    try {
      Reg->EndUpdate();
    } catch (const std::exception& Ending) {
      throw ERegistryException(std::string(Failure.what()) + "\n\r" + Ending.what());
    }
    throw;
  }
  // Not left to the writer's release: a failure here must reach the caller.
  Reg->EndUpdate();
}

void TSetupKVX::TestEngine() {
  EngineImport& Engine = *FServices.Engine;
  // A failed start leaves at once: the engine never started, so no ExitEngine.
  CheckEngine(Engine.InitEngine(nullptr));
  try {
    KvxSession Session = nullptr;
    KvxCursor Cursor = nullptr;
    CheckEngine(Engine.StartSession("TestSession", &Session, nullptr));
    CheckEngine(Engine.SetCurrentSession(Session));
    CheckEngine(Engine.OpenConfigList(nullptr, 0, 0, "\\", &Cursor));
    CheckEngine(Engine.CloseCursor(&Cursor));
    CheckEngine(Engine.AddPassword("TAPIR"));
    CheckEngine(Engine.DropPassword("TAPIR"));
    FServices.Notices->ShowInformation("All tests completed successfully");
  } catch (const std::exception& E) {
    Engine.ExitEngine();
    throw Exception(std::string("An error occured while testing KVX initialization.\n\r  ") + E.what());
  }
  // The engine ends the session the test started; the test never closes it.
  Engine.ExitEngine();
}

void TSetupKVX::CheckEngine(KvxResult Result) {
  if (Result == KVX_OK) return;
  std::string Message;
  KvxErrorInfo Info{};
  FServices.Engine->GetErrorInfo(0, &Info);
  if (Info.code == Result) {
    for (const char* Context : {Info.context1, Info.context2, Info.context3, Info.context4})
      if (Context[0] != '\0') Message += ZeroTerminated(Context, KVX_MSG_LEN) + "\n\r";
  } else {
    // Zeroed, so an engine that cannot answer leaves an empty text, not garbage.
    char Text[KVX_MSG_LEN] = {};
    FServices.Engine->GetErrorString(Result, Text);
    Message = ZeroTerminated(Text, KVX_MSG_LEN);
  }
  throw Exception(Message);
}
