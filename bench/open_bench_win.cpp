// Open-and-browse benchmark of the Win32 window: for files of about 1,000,
// 10,000 and 100,000 entries, prints the time of TSetupKVX Create + FillTree
// into the window's real tree view, of the first paint after it, of
// expanding a section of 250 entries (they join the control then), and of
// emptying the tree again (Close). "shown" counts the control's items after
// the fill: the sections. The reader here answers from a file parsed
// beforehand, so the figures are the window's own share; the reader's share
// is the Linux benchmark's "listings" column. Figures only; nothing here can
// fail a build. Run it on a display, e.g. under Wine:
//   scripts/wine-gui.sh /usr/lib/wine 600 open_bench_win.log build/windows-x64/bench/open_bench_win.exe
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "main_window.h"
#include "resource.h"
#include "setup_kvx.h"

namespace {

constexpr int EntriesPerSection = 250;

using Sections = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Sections MakeFile(int Entries) {
  Sections File = {{"Quorvel", {{"DLLPATH", "C:\\KVX\\Bin"}, {"CONFIGFILE01", "C:\\KVX\\kvx.cfg"}}},
                   {"ZQW32", {{"ZQAPIPATH", "C:\\KVX\\Bin"}}},
                   {"Quorvel\\Settings\\SYSTEM\\INIT", {{"MAXFILEHANDLES", "60"}}}};
  for (int S = 0; S * EntriesPerSection < Entries; ++S) {
    File.push_back({"Bulk\\S" + std::to_string(S), {}});
    for (int E = 0; E < EntriesPerSection && S * EntriesPerSection + E < Entries; ++E)
      File.back().second.push_back({"ENTRY" + std::to_string(E),
                                    "value " + std::to_string(S) + "." + std::to_string(E) + " of a typical length"});
  }
  return File;
}

class ParsedReader final : public IniReader {
 public:
  explicit ParsedReader(const Sections& File) : FFile(File) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    for (const auto& [S, Entries] : FFile)
      if (S == Section)
        for (const auto& [Id, Value] : Entries)
          if (Id == Identifier) return Value;
    return Default;
  }
  void ListSections(TStringList& List) override {
    List.clear();
    for (const auto& Section : FFile) List.push_back(Section.first);
  }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    List.clear();
    for (const auto& [S, Entries] : FFile)
      if (S == Section)
        for (const auto& Entry : Entries) List.push_back(Entry.first);
  }
  void ListSectionValues(const std::string& Section, TStringList& List) override {
    for (const auto& [S, Entries] : FFile)
      if (S == Section)
        for (const auto& [Id, Value] : Entries) List.push_back(Id + "=" + Value);
  }

 private:
  const Sections& FFile;
};

class NoFiles final : public FileOps {
 public:
  bool Copy(const std::string&, const std::string&, bool) override { return true; }
  bool SetNormalAttributes(const std::string&) override { return true; }
  bool Delete(const std::string&) override { return true; }
  int LastError() const override { return 0; }
  std::optional<std::string> ErrorText(int) const override { return std::nullopt; }
};

double Milliseconds(const std::function<void()>& Work) {
  const auto Start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

void Pump() {
  MSG Message;
  while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}

}  // namespace

int main() {
  NoFiles Files;
  const Sections* Current = nullptr;
  const Win32MainForm::ServicesFactory Services = [&](UserNotices& Notices) {
    SetupServices S;
    S.NewIniReader = [&Current](const std::string&) { return std::make_unique<ParsedReader>(*Current); };
    S.Files = &Files;
    S.Notices = &Notices;
    return S;
  };
  Win32MainForm Form(GetModuleHandleW(nullptr), Services);
  ShowWindow(Form.Handle(), SW_SHOWNORMAL);
  Pump();
  std::printf("open_bench_win: median of 5 runs, Win32 tree view\n");
  std::printf("%9s %9s %14s %14s %14s %14s %14s\n", "entries", "shown", "open+fill ms", "paint ms", "expand ms",
              "close ms", "peak WS MiB");
  for (const int Entries : {1000, 10000, 100000}) {
    const Sections File = MakeFile(Entries);
    Current = &File;
    SetupServices Run = Services(Form);
    std::vector<double> Fill, Paint, Expand, Close;
    size_t Nodes = 0;
    for (int I = 0; I < 5; ++I) {
      std::unique_ptr<TSetupKVX> Setup;
      Fill.push_back(Milliseconds([&] {
        Setup = std::make_unique<TSetupKVX>("C:\\bench\\net.ini", &Form.TView(), Run);
        Setup->FillTree();
      }));
      // The command has ended: the tree draws again, once.
      Paint.push_back(Milliseconds([&] {
        Pump();
        UpdateWindow(Form.Handle());
      }));
      const HWND View = Form.Control(IDC_TVIEW);
      Nodes = static_cast<size_t>(TreeView_GetCount(View));
      Expand.push_back(Milliseconds([&] {
        TreeView_Expand(View, TreeView_GetLastVisible(View), TVE_EXPAND);
        Pump();
        UpdateWindow(Form.Handle());
      }));
      Close.push_back(Milliseconds([&] {
        Form.TView().Clear();
        Setup.reset();
        Pump();
      }));
    }
    PROCESS_MEMORY_COUNTERS Memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &Memory, sizeof Memory);
    std::printf("%9zu %9zu %14.1f %14.1f %14.1f %14.1f %14.1f\n", static_cast<size_t>(Entries) + 4, Nodes, Median(Fill),
                Median(Paint), Median(Expand), Median(Close),
                static_cast<double>(Memory.PeakWorkingSetSize) / (1024.0 * 1024.0));
    std::fflush(stdout);
  }
  return 0;
}
