// Registry update benchmark on Windows: a file of 100,000 entries in 250
// sections written by TSetupKVX::UpdateRegistry through the Win32 registry
// writer (each key flushed as its section ends), beside the system's registry
// editor importing the same values from a .reg file (regedit /s, started as a
// child process and waited for). Each side writes into a fresh key, then once
// more over its own values; the figures are medians of a few rounds, and the
// ratio is the editor's time over ours. Two more rows tell where the time
// goes: the editor's start on an empty file, and bare RegSetValueExA calls,
// one per value, the least either side can do. Both sides write the 32-bit view, as
// ombrine does, below HKLM\SOFTWARE\Halvorn\OmbrineUpdateBench, which the run
// deletes before and after each pass; every pass is checked to have written
// every value. Figures only; nothing here can fail a build. Under Wine:
//   scripts/wine-session.sh start /usr/lib/wine $PWD/build/windows-x64/wineprefix
//   WINEPREFIX=$PWD/build/windows-x64/wineprefix WINEDEBUG=-all timeout 900 /usr/lib/wine/wine64
//     build/windows-x64/bench/update_bench_win.exe </dev/null >update_bench_win.log 2>&1
// (one command line). On Windows, run it as an administrator.
//   scripts/wine-session.sh stop /usr/lib/wine $PWD/build/windows-x64/wineprefix
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "changes/reg_file.h"
#include "platform/ini_file.h"
#include "platform/win32/registry_win.h"
#include "setup/exceptions.h"
#include "setup/setup_kvx.h"
#include "system/win32/win_text.h"

namespace {

using bench::Median;
using bench::Milliseconds;

constexpr int BulkSections = 250;
constexpr int EntriesPerSection = 400;
constexpr int Rounds = 5;

const std::string VendorKey = "SOFTWARE\\Halvorn\\";
const std::string BenchKey = "SOFTWARE\\Halvorn\\OmbrineUpdateBench";

using Sections = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// The four required entries, then the bulk: 100,004 values in 253 keys.
Sections MakeFile() {
  Sections File = {{"Quorvel", {{"DLLPATH", "C:\\KVX\\Bin"}, {"CONFIGFILE01", "C:\\KVX\\kvx.cfg"}}},
                   {"ZQW32", {{"ZQAPIPATH", "C:\\KVX\\Bin"}}},
                   {"Quorvel\\Settings\\SYSTEM\\INIT", {{"MAXFILEHANDLES", "60"}}}};
  for (int S = 0; S < BulkSections; ++S) {
    File.push_back({"Quorvel\\Bulk\\Section" + std::to_string(S), {}});
    for (int E = 0; E < EntriesPerSection; ++E)
      File.back().second.push_back({"ENTRY" + std::to_string(E),
                                    "value " + std::to_string(S) + "." + std::to_string(E) + " of a typical length"});
  }
  return File;
}

size_t ValueCount(const Sections& File) {
  size_t Count = 0;
  for (const auto& Section : File) Count += Section.second.size();
  return Count;
}

std::string IniText(const Sections& File) {
  std::string Out;
  for (const auto& [Section, Entries] : File) {
    Out += "[" + Section + "]\r\n";
    for (const auto& [Name, Value] : Entries) Out += Name + "=" + Value + "\r\n";
  }
  return Out;
}

// The registry editor of 64-bit Windows is a 64-bit program: it reaches the
// 32-bit view through WOW6432Node. 32-bit Windows has only the one view.
std::string EditorPath(const std::string& Path) {
  BOOL Wow64 = FALSE;
  const bool Windows64 = sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &Wow64) && Wow64);
  return Windows64 ? "SOFTWARE\\WOW6432Node" + Path.substr(std::string("SOFTWARE").size()) : Path;
}

// The same values as the editor's own export writes them: version 5.00,
// UTF-16LE with a byte-order mark.
std::string RegText(const Sections& File) {
  std::string Text = changes::RegHeader(changes::RegFormat::Version5);
  for (const auto& [Section, Entries] : File) {
    Text += changes::RegKeyLine(EditorPath(BenchKey + "\\" + Section), RegistryView::Bits32);
    for (const auto& [Name, Value] : Entries)
      Text += changes::RegValueLine({Name, TypeCode(RegType::String), Value}, changes::RegFormat::Version5);
  }
  return changes::EncodeRegFile(Text, changes::RegFormat::Version5);
}

// The Win32 registry writer with the whole update moved below the
// benchmark's own key, the maker key and the required entries included, so
// the machine's own settings stay as they are. It adds the time spent in
// EndKey, which flushes each key.
class BenchKeyWriter final : public RegistryWriter {
 public:
  explicit BenchKeyWriter(double& EndKeyMs)
      : FReal(NewWin32RegistryWriter(RegistryView::Bits32)), FEndKeyMs(EndKeyMs) {}
  void SetRootKeyLocalMachine() override { FReal->SetRootKeyLocalMachine(); }
  void SetLazyWrite(bool Lazy) override { FReal->SetLazyWrite(Lazy); }
  bool KeyPresent(const std::string& Path) override { return FReal->KeyPresent(Moved(Path)); }
  void MakeKey(const std::string& Path) override { FReal->MakeKey(Moved(Path)); }
  bool OpenOrCreateKey(const std::string& Path) override { return FReal->OpenOrCreateKey(Moved(Path)); }
  void PutString(const std::string& Name, const std::string& Value) override { FReal->PutString(Name, Value); }
  void EndKey() override {
    const auto Start = std::chrono::steady_clock::now();
    FReal->EndKey();
    FEndKeyMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  }
  void EndUpdate() override { FReal->EndUpdate(); }

 private:
  static std::string Moved(const std::string& Path) {
    return Path.starts_with(VendorKey) ? BenchKey + "\\" + Path.substr(VendorKey.size()) : Path;
  }

  std::unique_ptr<RegistryWriter> FReal;
  double& FEndKeyMs;
};

// Runs the registry editor on File, silently, and waits for it to end.
void Import(const std::filesystem::path& File) {
  wchar_t Windows[MAX_PATH];
  const UINT Length = GetWindowsDirectoryW(Windows, MAX_PATH);
  if (Length == 0 || Length >= MAX_PATH) throw Exception("GetWindowsDirectoryW: " + win::ErrorMessage(GetLastError()));
  const std::wstring Editor = std::wstring(Windows) + L"\\regedit.exe";
  std::wstring Command = L"\"" + Editor + L"\" /s \"" + File.wstring() + L"\"";
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Process{};
  if (!CreateProcessW(Editor.c_str(), Command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process))
    throw Exception("cannot start " + win::Utf8(Editor) + ": " + win::ErrorMessage(GetLastError()));
  CloseHandle(Process.hThread);
  const DWORD Waited = WaitForSingleObject(Process.hProcess, 10 * 60 * 1000);
  DWORD Status = 0;
  GetExitCodeProcess(Process.hProcess, &Status);
  if (Waited != WAIT_OBJECT_0) TerminateProcess(Process.hProcess, 1);
  CloseHandle(Process.hProcess);
  if (Waited != WAIT_OBJECT_0) throw Exception("the registry editor did not end within 10 minutes");
  if (Status != 0) throw Exception("the registry editor ended with status " + std::to_string(Status));
}

// The least any writer of these values through the registry functions does:
// one RegSetValueExA per value into keys created once, nothing else. Under
// Wine each call is a round trip to its server.
void BareWrites(const Sections& File) {
  for (const auto& [Section, Entries] : File) {
    const std::string Path = BenchKey + "\\" + Section;
    HKEY Key = nullptr;
    LONG Rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &Key, nullptr);
    for (auto Entry = Entries.begin(); Rc == ERROR_SUCCESS && Entry != Entries.end(); ++Entry)
      Rc = RegSetValueExA(Key, Entry->first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Entry->second.c_str()),
                          static_cast<DWORD>(Entry->second.size() + 1));
    if (Key) RegCloseKey(Key);
    if (Rc != ERROR_SUCCESS) throw Exception(Path + ": " + win::ErrorMessage(static_cast<DWORD>(Rc)));
  }
}

// The values below the benchmark's key, counted key by key; and whether the
// last bulk value holds what the file says (the editor reports nothing when
// /s is given, so the count is the only proof that it imported).
size_t WrittenValues(RegistryAccess& Registry, const std::string& Path) {
  size_t Count = Registry.Values(Path).size();
  for (const std::string& Sub : Registry.SubKeys(Path)) Count += WrittenValues(Registry, Path + "\\" + Sub);
  return Count;
}

void Verify(const char* Who, RegistryAccess& Registry, const Sections& File) {
  const size_t Expected = ValueCount(File);
  const size_t Found = Registry.StoredPath(BenchKey) ? WrittenValues(Registry, BenchKey) : 0;
  const auto& [Section, Entries] = File.back();
  const auto Last = Registry.GetValue(BenchKey + "\\" + Section, Entries.back().first);
  if (Found != Expected || !Last || Last->Data != Entries.back().second)
    throw Exception(std::string(Who) + " wrote " + std::to_string(Found) + " of " + std::to_string(Expected) +
                    " values, or not their data");
}

}  // namespace

int main() {
  std::error_code Ignored;
  const auto Dir =
      std::filesystem::temp_directory_path() / ("ombrine-update-bench-" + std::to_string(GetCurrentProcessId()));
  const auto Registry = NewWin32RegistryAccess(RegistryView::Bits32);
  // The maker key is left as it was found: made here only when missing, and
  // then removed again at the end.
  const bool HadVendorKey = Registry->StoredPath("SOFTWARE\\Halvorn").has_value();
  int Status = 0;
  try {
    std::filesystem::create_directories(Dir);
    const Sections File = MakeFile();
    // The reader takes UTF-8 names; a user's temporary folder may hold any character.
    const std::u8string IniName = (Dir / "net.ini").u8string();
    const std::string Ini(IniName.begin(), IniName.end());
    const auto Reg = Dir / "net.reg";
    const auto Empty = Dir / "empty.reg";
    std::ofstream(Ini, std::ios::binary) << IniText(File);
    std::ofstream(Reg, std::ios::binary) << RegText(File);
    std::ofstream(Empty, std::ios::binary)
        << changes::EncodeRegFile(changes::RegHeader(changes::RegFormat::Version5), changes::RegFormat::Version5);

    double EndKeyMs = 0;
    SetupServices Services;
    Services.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
    Services.NewRegistryWriter = [&EndKeyMs] { return std::make_unique<BenchKeyWriter>(EndKeyMs); };
    TSetupKVX Setup(Ini, Services, TSetupKVX::NoWorkingCopy{});

    std::vector<double> OursFresh, OursAgain, EndKeyFresh, EditorFresh, EditorAgain, EditorStart, Bare;
    for (int Round = 0; Round < Rounds; ++Round) {
      Registry->DeleteTree(BenchKey);
      EndKeyMs = 0;
      OursFresh.push_back(Milliseconds([&] { Setup.UpdateRegistry(true); }));
      EndKeyFresh.push_back(EndKeyMs);
      OursAgain.push_back(Milliseconds([&] { Setup.UpdateRegistry(true); }));
      Verify("UpdateRegistry", *Registry, File);
      Registry->DeleteTree(BenchKey);

      EditorFresh.push_back(Milliseconds([&] { Import(Reg); }));
      EditorAgain.push_back(Milliseconds([&] { Import(Reg); }));
      Verify("The registry editor", *Registry, File);
      Registry->DeleteTree(BenchKey);
      EditorStart.push_back(Milliseconds([&] { Import(Empty); }));

      Bare.push_back(Milliseconds([&] { BareWrites(File); }));
      Verify("RegSetValueExA", *Registry, File);
      Registry->DeleteTree(BenchKey);
    }

    std::printf("update_bench_win: %zu values in %zu keys, median of %d rounds, 32-bit view\n", ValueCount(File),
                File.size(), Rounds);
    std::printf("%-40s %12s %12s %8s\n", "", "ours ms", "regedit ms", "ratio");
    std::printf("%-40s %12.1f %12.1f %7.2fx\n", "into a fresh key", Median(OursFresh), Median(EditorFresh),
                Median(EditorFresh) / Median(OursFresh));
    std::printf("%-40s %12.1f %12.1f %7.2fx\n", "again, over the same values", Median(OursAgain), Median(EditorAgain),
                Median(EditorAgain) / Median(OursAgain));
    std::printf("%-40s %12.1f\n", "ours: EndKey (flush) in the fresh run", Median(EndKeyFresh));
    std::printf("%-40s %12s %12.1f\n", "regedit: start and end, empty file", "", Median(EditorStart));
    std::printf("%-40s %12.1f\n", "bare RegSetValueExA, one per value", Median(Bare));
  } catch (const std::exception& E) {
    std::fprintf(stderr, "update_bench_win: %s\n", E.what());
    Status = 1;
  }
  try {
    Registry->DeleteTree(BenchKey);
    if (!HadVendorKey && Registry->StoredPath("SOFTWARE\\Halvorn") && Registry->SubKeys("SOFTWARE\\Halvorn").empty() &&
        Registry->Values("SOFTWARE\\Halvorn").empty())
      Registry->DeleteTree("SOFTWARE\\Halvorn");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "update_bench_win: cannot remove %s: %s\n", BenchKey.c_str(), E.what());
    Status = 1;
  }
  std::filesystem::remove_all(Dir, Ignored);
  return Status;
}
