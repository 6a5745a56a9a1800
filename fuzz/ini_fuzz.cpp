// libFuzzer harness for the INI reader: parses the input (converted first when
// it is UTF-16), then walks it as the tree fill and the registry update do,
// through the setup object itself, and checks that what the tree shows is what
// the update would write.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setup/exceptions.h"
#include "setup/ini_document.h"
#include "setup/ini_text.h"
#include "setup/setup_kvx.h"

namespace {

// What names the invariant for whoever reads the crash in a debugger.
void Expect(bool Holds, [[maybe_unused]] const char* What) {
  // An invariant of the reader does not hold: crash so libFuzzer keeps the input.
  if (!Holds) __builtin_trap();
}

// Serves every reader from the one parsed document, as a reader that parsed
// the file would.
class DocumentReader final : public IniReader {
 public:
  explicit DocumentReader(const ini::Document& Doc) : FDoc(Doc) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    return FDoc.ReadValue(Section, Identifier, Default);
  }
  // Every named section, whole and in file order, however long the listing.
  void ListSections(TStringList& List) override {
    FDoc.ListSections(List);
    size_t Listed = 0;
    for (size_t S = 0; S < FDoc.SectionCount(); ++S) {
      const std::string_view Name = FDoc.SectionAt(S).Name;
      if (Name.empty()) continue;
      Expect(Listed < List.size() && List[Listed] == Name, "section missing or cut in the listing");
      ++Listed;
    }
    Expect(Listed == List.size(), "section listed that the file does not hold");
  }
  // Whole names are checked by the lookups: a name cut short is not found.
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    FDoc.ListIdentifiers(Section, List);
    for (const std::string& Name : List) Expect(!Name.empty(), "empty name listed");
  }

 private:
  const ini::Document& FDoc;
};

class ListTree final : public Tree {
 public:
  struct Item {
    std::string Text;
    size_t Parent;  // index + 1, 0 for a section
  };
  void Clear() override { Items.clear(); }
  Node AddTopLevel(const std::string& Text) override { return Add(Text, 0); }
  Node AddChild(Node Parent, const std::string& Text) override {
    const auto P = reinterpret_cast<uintptr_t>(Parent);
    Expect(P >= 1 && P <= Items.size() && Items[P - 1].Parent == 0, "child of a non-section");
    return Add(Text, P);
  }
  Node Selected() const override { return nullptr; }
  std::string Text(Node N) const override { return Items[reinterpret_cast<uintptr_t>(N) - 1].Text; }
  Node Parent(Node N) const override {
    return reinterpret_cast<Node>(Items[reinterpret_cast<uintptr_t>(N) - 1].Parent);
  }
  int Level(Node N) const override { return Items[reinterpret_cast<uintptr_t>(N) - 1].Parent ? 1 : 0; }

  std::vector<Item> Items;

 private:
  Node Add(const std::string& Text, size_t Parent) {
    Items.push_back({Text, Parent});
    return reinterpret_cast<Node>(static_cast<uintptr_t>(Items.size()));
  }
};

// Records what the update writes, per key path, in order.
class RecordingWriter final : public RegistryWriter {
 public:
  explicit RecordingWriter(std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& Log) : FLog(Log) {}
  void SetRootKeyLocalMachine() override {}
  void SetLazyWrite(bool) override {}
  bool KeyPresent(const std::string& Path) override { return Path == "SOFTWARE"; }
  void MakeKey(const std::string&) override {}
  bool OpenOrCreateKey(const std::string& Path) override {
    FOpen = Path;
    return true;
  }
  void PutString(const std::string& Name, const std::string& Value) override { FLog.push_back({FOpen, {Name, Value}}); }
  void EndKey() override { FOpen.clear(); }
  void EndUpdate() override { FOpen.clear(); }

 private:
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& FLog;
  std::string FOpen;
};

class SilentNotices final : public UserNotices {
 public:
  void ShowInformation(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // As the reader parses a file: an input with a UTF-16 mark is converted first.
  const ini::Document Doc = ini::Document::Parse(IniTextOf(std::string(reinterpret_cast<const char*>(Data), Size)));

  // The document's own view: every kept entry must be reachable the way the
  // lint reads it.
  for (size_t S = 0; S < Doc.SectionCount(); ++S) (void)Doc.EntriesOf(S);

  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> Written;
  SilentNotices Notices;
  SetupServices Services;
  Services.NewIniReader = [&Doc](const std::string&) -> std::unique_ptr<IniReader> {
    return std::make_unique<DocumentReader>(Doc);
  };
  Services.NewRegistryWriter = [&Written]() -> std::unique_ptr<RegistryWriter> {
    return std::make_unique<RecordingWriter>(Written);
  };
  Services.Notices = &Notices;

  TSetupKVX Setup("fuzz.ini", Services, TSetupKVX::NoWorkingCopy{});
  ListTree View;
  Setup.SetTree(&View);
  Setup.FillTree();

  // Every entry node looks up to its whole, non-empty value, whatever it
  // says (the text ERROR included).
  std::map<std::pair<std::string, std::string>, std::string> Shown;
  for (const ListTree::Item& Item : View.Items) {
    if (Item.Parent == 0) continue;
    const std::string& Section = View.Items[Item.Parent - 1].Text;
    try {
      const std::string Value = Setup.GetValue(Section, Item.Text);
      Expect(!Value.empty(), "tree shows an entry without a value");
      Shown[{Section, Item.Text}] = Value;
    } catch (const Exception&) {
      Expect(false, "listed entry not found");
    }
  }

  try {
    Setup.UpdateRegistry(true);
  } catch (const Exception&) {
    return 0;  // the required entries are missing: nothing was written past the check
  }
  // What the update writes for an entry is what the tree showed for it.
  for (const auto& [Key, Entry] : Written) {
    Expect(!Entry.second.empty(), "update wrote an empty value");
    const std::string Section = Key.substr(17, Key.size() - 18);  // "SOFTWARE\Halvorn\" S "\"
    const auto It = Shown.find({Section, Entry.first});
    Expect(It == Shown.end() || It->second == Entry.second, "tree and update disagree");
  }
  return 0;
}
