// Open-and-browse benchmark of the Win32 window: for files of about 1,000,
// 10,000 and 100,000 entries, prints the time of TSetupKVX Create + FillTree
// into the window's real tree view, with this platform's own services (the
// working copy made, the file read and parsed by the INI reader), of the
// first paint after it, of expanding a section of 250 entries (they join the
// control then), and of emptying the tree again (Close). "shown" counts the
// control's items after the fill: the sections. "listings ms" is the
// reader's share alone: every section listed with its values by a new
// reader. Figures only; nothing here can fail a build. Run it on a display,
// e.g. under Wine:
//   scripts/wine-gui.sh /usr/lib/wine 600 open_bench_win.log build/windows-x64/bench/open_bench_win.exe
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/win32/main_window.h"
#include "app/win32/resource.h"
#include "bench_timing.h"
#include "platform/platform.h"
#include "setup/setup_kvx.h"

namespace {

using bench::Median;
using bench::Milliseconds;

constexpr int EntriesPerSection = 250;

// The four required entries, then sections of EntriesPerSection entries.
std::string MakeFile(int Entries) {
  std::string Text =
      "[Quorvel]\r\nDLLPATH=C:\\KVX\\Bin\r\nCONFIGFILE01=C:\\KVX\\kvx.cfg\r\n[ZQW32]\r\nZQAPIPATH=C:\\KVX\\Bin\r\n"
      "[Quorvel\\Settings\\SYSTEM\\INIT]\r\nMAXFILEHANDLES=60\r\n";
  for (int S = 0; S * EntriesPerSection < Entries; ++S) {
    Text += "[Bulk\\S" + std::to_string(S) + "]\r\n";
    for (int E = 0; E < EntriesPerSection && S * EntriesPerSection + E < Entries; ++E)
      Text += "ENTRY" + std::to_string(E) + "=value " + std::to_string(S) + "." + std::to_string(E) +
              " of a typical length\r\n";
  }
  return Text;
}

// A folder of the benchmark's own below the temporary folder.
std::string BenchFolder() {
  wchar_t Base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, Base);
  const std::wstring Folder = std::wstring(Base) + L"ombrine-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(Folder.c_str(), nullptr);
  return std::string(Folder.begin(), Folder.end()) + "\\";
}

void WriteText(const std::string& Path, const std::string& Text) {
  const HANDLE File =
      CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD Written = 0;
  WriteFile(File, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
  CloseHandle(File);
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
  const Win32MainForm::ServicesFactory Services = [](UserNotices& Notices) {
    return PlatformServices(Notices, DefaultRegistryView);
  };
  Win32MainForm Form(GetModuleHandleW(nullptr), Services);
  ShowWindow(Form.Handle(), SW_SHOWNORMAL);
  Pump();
  const std::string Folder = BenchFolder();
  const std::string Net = Folder + "net.ini";
  std::printf("open_bench_win: median of 5 runs, Win32 tree view, this platform's INI reader\n");
  std::printf("%9s %9s %14s %14s %14s %14s %14s %14s\n", "entries", "shown", "open+fill ms", "paint ms", "expand ms",
              "close ms", "listings ms", "peak WS MiB");
  // Opening shows no notice: only the engine test has one.
  struct NoNotices final : UserNotices {
    void ShowInformation(const std::string&) override {}
  } Notices;
  for (const int Entries : {1000, 10000, 100000}) {
    WriteText(Net, MakeFile(Entries));
    SetupServices Run = Services(Notices);
    std::vector<double> Fill, Paint, Expand, Close, Listings;
    size_t Nodes = 0;
    for (int I = 0; I < 5; ++I) {
      std::unique_ptr<TSetupKVX> Setup;
      Fill.push_back(Milliseconds([&] {
        Setup = std::make_unique<TSetupKVX>(Net, &Form.TView(), Run);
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
      Listings.push_back(Milliseconds([&] {
        const auto Reader = Run.NewIniReader(Net);
        TStringList Sections, Values;
        Reader->ListSections(Sections);
        for (const std::string& S : Sections) {
          Values.clear();
          Reader->ListSectionValues(S, Values);
        }
      }));
    }
    PROCESS_MEMORY_COUNTERS Memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &Memory, sizeof Memory);
    std::printf("%9zu %9zu %14.1f %14.1f %14.1f %14.1f %14.1f %14.1f\n", static_cast<size_t>(Entries) + 4, Nodes,
                Median(Fill), Median(Paint), Median(Expand), Median(Close), Median(Listings),
                static_cast<double>(Memory.PeakWorkingSetSize) / (1024.0 * 1024.0));
    std::fflush(stdout);
  }
  DeleteFileA(Net.c_str());
  RemoveDirectoryA(Folder.c_str());
  return 0;
}
