#include <algorithm>
#include <cstdio>

#include "changes/event_counts.h"
#include "changes/reg_import.h"
#include "changes/reg_path.h"
#include "commands.h"
#include "json.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/registry_host.h"
#include "platform/system_info.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/registry_value.h"

namespace cli {

namespace {

// A registry file is read whole before anything is applied; a file of this
// size is far beyond any export of the maker's keys, so a larger one (or a
// file that keeps growing) is refused instead of filling the memory.
constexpr size_t MaxRegFileSize = size_t{64} << 20;

// A number as hex and in decimal: 0x12345678 (305419896).
std::string QueryNumber(uint64_t N) {
  char Buf[48];
  std::snprintf(Buf, sizeof Buf, "0x%llx (%llu)", static_cast<unsigned long long>(N),
                static_cast<unsigned long long>(N));
  return Buf;
}

std::string QueryHex(const std::string& Bytes) {
  std::string Out;
  char Buf[4];
  for (unsigned char C : Bytes) {
    std::snprintf(Buf, sizeof Buf, "%02X", C);
    Out += Buf;
  }
  return Out;
}

// A value's data as a registry query shows it: text for the string types
// (without the terminating zero; the strings of a multi-string joined by
// "\0"), numbers for the number types, hex bytes for everything else. Data
// that is not what its type says shows as its bytes: a number of the wrong
// size, and string data whose bytes are not whole text (Utf16Le), which text
// would show as some other data.
std::string QueryData(const RegValue& V) {
  if (registry::IsStringType(V.Type) && V.Utf16Le) return QueryHex(*V.Utf16Le);
  const auto WithoutTerminator = [&] {
    const auto End = V.Data.find_last_not_of('\0');
    return End == std::string::npos ? std::string() : V.Data.substr(0, End + 1);
  };
  if (registry::EndsInItsZero(V.Type)) return WithoutTerminator();
  if (V.Type == TypeCode(RegType::MultiString)) {
    std::string Out;
    for (const char C : WithoutTerminator()) Out += C ? std::string(1, C) : std::string("\\0");
    return Out;
  }
  if (const auto N = registry::NumberData(V)) return QueryNumber(*N);
  return QueryHex(V.Data);
}

// A key named on the command line, and the view it lies in.
struct KeyInView {
  std::string Path;  // in View
  RegistryView View;
  bool FileNamed;  // named as a registry file names the 32-bit view (below SOFTWARE\WOW6432Node)

  // A key at or below it as the command line named this one: a key named
  // below WOW6432Node shows the keys below it so too.
  std::string Shown(const std::string& Below) const {
    return changes::FullKeyName(FileNamed ? changes::FileKeyPath(Below, View, true) : Below);
  }
};

// The path of an existing key in the case the registry keeps it; raises
// "key not found", naming it as it was asked for, when it does not exist.
std::string ExistingKey(RegistryAccess& Registry, const KeyInView& Key) {
  const auto Stored = Registry.StoredPath(Key.Path);
  if (!Stored) throw Exception("key not found: " + Key.Shown(Key.Path));
  return *Stored;
}

// A path below SOFTWARE\WOW6432Node names the 32-bit view's key in every
// view, as registry files name it (the files this tool writes too); any
// other path is the key in View, the run's view.
KeyInView KeyArgument(const std::string& Argument, RegistryView View) {
  std::string Error;
  const auto Path = changes::ParseKeyArgument(host::RegistryText(Argument), Error);
  if (!Path) throw UsageError(Error);
  const changes::ViewedKeyPath Key = changes::KeyPathOfFile(*Path, RegistryHasViews());
  if (Key.View == RegistryView::Bits32) return {Key.Path, RegistryView::Bits32, true};
  return {*Path, View, false};
}

// A value for a JSON reader (names and text are UTF-8, as the registry access
// gives them): the string types as text (a REG_MULTI_SZ as a
// list of them), REG_DWORD and REG_QWORD as numbers, other data as the hex
// bytes the text shows.
Json ValueJson(const RegValue& V) {
  Json Data;
  if (V.Type == TypeCode(RegType::MultiString) && !V.Utf16Le) {
    Data = Json::array();
    std::string Text = V.Data.substr(0, V.Data.find_last_not_of('\0') + 1);
    for (size_t From = 0; From <= Text.size() && !Text.empty();) {
      const size_t End = std::min(Text.find('\0', From), Text.size());
      Data.push_back(Text.substr(From, End - From));
      From = End + 1;
    }
  } else if (const auto N = registry::NumberData(V)) {
    Data = *N;
  } else {
    Data = QueryData(V);
  }
  return {{"name", V.Name}, {"type", registry::TypeName(V.Type)}, {"data", std::move(Data)}};
}

// A key as `reg query --json` shows it: its full name, its values and the
// full names of the keys below it; with Recursive, each of those an object
// of the same form.
Json KeyJson(RegistryAccess& Registry, const KeyInView& Key, const std::string& Path, bool Recursive) {
  Json Object;
  Object["key"] = Key.Shown(Path);
  Object["values"] = Json::array();
  for (const RegValue& V : Registry.Values(Path)) Object["values"].push_back(ValueJson(V));
  Object["subkeys"] = Json::array();
  for (const std::string& Name : Registry.SubKeys(Path)) {
    const std::string Child = Path.empty() ? Name : Path + "\\" + Name;
    Object["subkeys"].push_back(Recursive ? KeyJson(Registry, Key, Child, true) : Json(Key.Shown(Child)));
  }
  return Object;
}

}  // namespace

int Commands::RegQuery(const Arguments& A) {
  ExpectPositional(A, 1, "KEY");
  const KeyInView Key = KeyArgument(A.Positional[0], FView);
  const bool Recursive = A.Flags.count("-s");
  if (!A.Flags.count("--json")) {
    const auto Registry = NewRegistryAccess(RegistryMode::Read, Key.View);
    QueryKey(*Registry, ExistingKey(*Registry, Key), Recursive,
             [&Key](const std::string& Path) { return Key.Shown(Path); });
    return 0;
  }
  Json Object = {{"key", Key.Shown(Key.Path)}, {"success", true}, {"error", nullptr}};
  try {
    const auto Registry = NewRegistryAccess(RegistryMode::Read, Key.View);
    Json Read = KeyJson(*Registry, Key, ExistingKey(*Registry, Key), Recursive);
    Object["key"] = std::move(Read["key"]);  // as the registry keeps its case
    Object["values"] = std::move(Read["values"]);
    Object["subkeys"] = std::move(Read["subkeys"]);
  } catch (const std::exception& E) {
    FErr << Program << ": " << E.what() << '\n';
    Object["success"] = false;
    Object["error"] = JsonText(E.what());
    Object["values"] = nullptr;
    Object["subkeys"] = nullptr;
  }
  FOut << JsonLine(Object);
  return Object["success"].get<bool>() ? 0 : 1;
}

int Commands::RegExport(const Arguments& A) {
  ExpectPositional(A, 2, "KEY and FILE");
  const KeyInView Key = KeyArgument(A.Positional[0], FView);
  const auto Registry = NewRegistryAccess(RegistryMode::Read, Key.View);
  // The registry is read once; REGEDIT4 unless something in it needs Unicode.
  changes::KeyTree Keys;
  changes::CollectTree(*Registry, ExistingKey(*Registry, Key), Keys);
  std::string Unfit;
  const auto Bytes = changes::BuildRegFile(
      A.Flags.count("--unicode") ? std::optional<changes::RegFormat>(changes::RegFormat::Version5) : std::nullopt,
      [&](changes::RegFormat Format) {
        std::string Text = changes::RegHeader(Format);
        for (const auto& [Path, Values] : Keys) {
          Text += changes::RegKeyLine(Path, Key.View);  // named as the file rule reads it back
          for (const RegValue& V : Values) Text += changes::RegValueLineOf(Path, V, Format);
        }
        return Text + "\r\n";
      },
      &Unfit);
  WriteOutput(A.Positional[1], Bytes, RegistryFiles());
  if (!Unfit.empty()) FErr << Program << ": " << changes::Version5Note(Unfit) << '\n';
  return 0;
}

int Commands::RegImport(const Arguments& A) {
  ExpectPositional(A, 1, "FILE");
  audit::Record Event{.What = audit::Action::Import, .File = A.Positional[0], .View = FView};
  try {
    return ImportRegFile(Event);
  } catch (const std::exception& E) {
    Event.Result = E.what();
    Event.Error = E.what();
    RecordEvent(Event);
    throw;
  }
}

int Commands::ImportRegFile(audit::Record& Event) {
  const std::string& File = Event.File;
  std::vector<changes::RegOperation> Ops;
  try {
    // Each key goes to the view its path names, whatever view the run uses;
    // a view given on the command line that the paths contradict is refused.
    const std::string Bytes = host::ReadWholeFile(File, MaxRegFileSize, "a registry file");
    Event.Sha256 = host::Sha256Hex(Bytes);
    Ops = changes::ParseRegFile(Bytes, RegistryHasViews());
    if (FViewGiven)
      changes::RequireView(Ops, FView, FView == RegistryView::Bits32 ? "--registry-view 32" : "--registry-view 64");
  } catch (const changes::RegFileError& E) {
    throw Exception(File + ":" + std::to_string(E.Line()) + ": " + E.what() + "; nothing was imported");
  }
  const auto Unit = HoldRegistryForUpdate(FView);  // one unit for both views
  changes::RegImportCounts Counts;
  try {
    Counts = changes::ImportRegOperations(changes::ThisRegistry(FView), Ops);
  } catch (const changes::RegImportError& E) {
    throw Exception(File + ":" + std::to_string(E.Line()) + ": " + E.what());
  }
  Event.Counts = changes::EventCounts(Counts);
  Event.Result = "Imported " + changes::ImportCountsText(Counts) + ".";
  FOut << Event.Result << '\n';
  RecordEvent(Event);  // under the update lock still, as apply's
  return 0;
}

// The output is ANSI text, as consoles and pipes on Windows take it: what the
// code page lacks is shown as "?" here, and only here (nothing is written
// back from it).
void Commands::QueryKey(RegistryAccess& Registry, const std::string& Path, bool Recursive,
                        const std::function<std::string(const std::string&)>& Shown) {
  FOut << '\n' << AnsiFromUtf8(Shown(Path)) << '\n';
  for (const RegValue& V : Registry.Values(Path))
    FOut << "    " << (V.Name.empty() ? "(Default)" : AnsiFromUtf8(V.Name)) << "    " << registry::TypeName(V.Type)
         << "    " << (registry::IsStringType(V.Type) ? AnsiFromUtf8(QueryData(V)) : QueryData(V)) << '\n';
  const auto Children = Registry.SubKeys(Path);
  if (Recursive) {
    for (const std::string& Name : Children) QueryKey(Registry, Path.empty() ? Name : Path + "\\" + Name, true, Shown);
  } else if (!Children.empty()) {
    FOut << '\n';
    for (const std::string& Name : Children)
      FOut << AnsiFromUtf8(Shown(Path.empty() ? Name : Path + "\\" + Name)) << '\n';
  }
}

}  // namespace cli
