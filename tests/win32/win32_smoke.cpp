// ombrine.exe end to end, driven from another process through window
// messages only (without a window manager, key events do not reach the
// dialogs): start the program, open a demo file through the real open-file
// dialog, select DLLPATH, apply, answer Yes so the engine stand-in that
// DLLPATH names starts (the x86 one passes; the x64 one reads the 64-bit view,
// which the window does not write, and fails), read back what the window shows
// and what the registry holds, save a picture of the window, and exit.
//   win32_smoke PROGRAM SCREENSHOT.bmp ENGINE_FOLDER
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/resource.h"
#include "changes/undoable_update.h"
#include "system/win32/win_text.h"
#include "tests/support/test_support.h"

namespace {

std::wstring Program;
std::wstring Screenshot;
std::string EngineFolder;  // where kvxengine.dll was built

constexpr auto Patience = std::chrono::seconds(20);

// Waits until Found gives something, or the patience runs out.
template <typename T>
T WaitFor(const std::function<T()>& Found) {
  const auto Until = std::chrono::steady_clock::now() + Patience;
  for (;;) {
    if (T Result = Found(); Result || std::chrono::steady_clock::now() > Until) return Result;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::wstring ClassOf(HWND Window) {
  wchar_t Name[64] = L"";
  GetClassNameW(Window, Name, 64);
  return Name;
}

// A window's text, asked for with WM_GETTEXT (the system carries it across processes).
std::wstring TextOf(HWND Window) {
  DWORD_PTR Length = 0;
  SendMessageTimeoutW(Window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &Length);
  std::wstring Text(Length + 1, L'\0');
  DWORD_PTR Copied = 0;
  SendMessageTimeoutW(Window, WM_GETTEXT, Length + 1, reinterpret_cast<LPARAM>(Text.data()), SMTO_ABORTIFHUNG, 5000,
                      &Copied);
  Text.resize(Copied);
  return Text;
}

struct WindowSearch {
  DWORD Process;
  const std::wstring& Class;
  const std::wstring& Title;
  HWND Found = nullptr;
};

BOOL CALLBACK MatchTopLevel(HWND W, LPARAM L) {
  auto& S = *reinterpret_cast<WindowSearch*>(L);
  DWORD Owner = 0;
  GetWindowThreadProcessId(W, &Owner);
  if (Owner != S.Process || !IsWindowVisible(W) || ClassOf(W) != S.Class) return TRUE;
  if (!S.Title.empty() && TextOf(W) != S.Title) return TRUE;
  S.Found = W;
  return FALSE;
}

// The visible top-level window of Process with the given class and, when
// given, title.
HWND TopLevel(DWORD Process, const std::wstring& Class, const std::wstring& Title = L"") {
  WindowSearch S{Process, Class, Title};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&S));
  return S.Found;
}

// Memory in the program's process for the controls' messages that carry a pointer.
class Remote {
 public:
  Remote(HANDLE Process, size_t Size)
      : FProcess(Process), FAddress(VirtualAllocEx(Process, nullptr, Size, MEM_COMMIT, PAGE_READWRITE)) {}
  ~Remote() {
    if (FAddress) VirtualFreeEx(FProcess, FAddress, 0, MEM_RELEASE);
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  char* At(size_t Offset) const { return static_cast<char*>(FAddress) + Offset; }
  void Write(size_t Offset, const void* Data, size_t Size) const {
    WriteProcessMemory(FProcess, At(Offset), Data, Size, nullptr);
  }
  void Read(size_t Offset, void* Data, size_t Size) const {
    ReadProcessMemory(FProcess, At(Offset), Data, Size, nullptr);
  }

 private:
  HANDLE FProcess;
  void* FAddress;
};

LRESULT Send(HWND Window, UINT Message, WPARAM W = 0, LPARAM L = 0) {
  DWORD_PTR Result = 0;
  SendMessageTimeoutW(Window, Message, W, L, SMTO_ABORTIFHUNG, 10000, &Result);
  return static_cast<LRESULT>(Result);
}

std::wstring TreeText(HANDLE Process, HWND Tree, HTREEITEM Item) {
  Remote Memory(Process, sizeof(TVITEMW) + 512 * sizeof(wchar_t));
  TVITEMW Query{};
  Query.mask = TVIF_TEXT;
  Query.hItem = Item;
  Query.pszText = reinterpret_cast<wchar_t*>(Memory.At(sizeof Query));
  Query.cchTextMax = 512;
  Memory.Write(0, &Query, sizeof Query);
  if (!Send(Tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(Memory.At(0)))) return L"(unreadable)";
  wchar_t Text[512] = L"";
  Memory.Read(sizeof Query, Text, sizeof Text);
  Text[511] = L'\0';
  return Text;
}

// The item below Parent (TVI_ROOT for the sections) with the given text.
HTREEITEM TreeItem(HANDLE Process, HWND Tree, HTREEITEM Parent, const std::wstring& Text) {
  auto Item = reinterpret_cast<HTREEITEM>(Send(Tree, TVM_GETNEXTITEM, Parent == TVI_ROOT ? TVGN_ROOT : TVGN_CHILD,
                                               reinterpret_cast<LPARAM>(Parent == TVI_ROOT ? nullptr : Parent)));
  for (; Item;
       Item = reinterpret_cast<HTREEITEM>(Send(Tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(Item))))
    if (TreeText(Process, Tree, Item) == Text) return Item;
  return nullptr;
}

// The message of a message box: its longest static text.
std::wstring BoxText(HWND Box) {
  std::wstring Longest;
  for (HWND C = FindWindowExW(Box, nullptr, L"Static", nullptr); C; C = FindWindowExW(Box, C, L"Static", nullptr))
    if (std::wstring T = TextOf(C); T.size() > Longest.size()) Longest = T;
  return Longest;
}

BOOL CALLBACK FirstEdit(HWND W, LPARAM L) {
  if (ClassOf(W) != L"Edit") return TRUE;
  *reinterpret_cast<HWND*>(L) = W;
  return FALSE;
}

// The open-file dialog's file-name field: an edit control, or the one inside
// the combo box the newer dialogs have.
HWND FileNameField(HWND Dialog) {
  for (const int Id : {cmb13, edt1}) {
    const HWND Control = GetDlgItem(Dialog, Id);
    if (!Control) continue;
    if (ClassOf(Control) == L"Edit") return Control;
    HWND Found = nullptr;
    EnumChildWindows(Control, FirstEdit, reinterpret_cast<LPARAM>(&Found));
    if (Found) return Found;
  }
  return nullptr;
}

void Click(HWND Dialog, int Button) {
  PostMessageW(Dialog, WM_COMMAND, MAKEWPARAM(Button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(Dialog, Button)));
}

// The window as the screen shows it, as a 24-bit BMP file; false when the
// picture holds a single colour (nothing was drawn).
bool SaveScreenshot(HWND Window, const std::wstring& Path) {
  RECT R;
  GetWindowRect(Window, &R);
  const int Width = R.right - R.left, Height = R.bottom - R.top;
  const HDC Screen = GetDC(nullptr);
  const HDC Memory = CreateCompatibleDC(Screen);
  const HBITMAP Bitmap = CreateCompatibleBitmap(Screen, Width, Height);
  const HGDIOBJ Old = SelectObject(Memory, Bitmap);
  BitBlt(Memory, 0, 0, Width, Height, Screen, R.left, R.top, SRCCOPY);
  SelectObject(Memory, Old);
  BITMAPINFOHEADER Info{};
  Info.biSize = sizeof Info;
  Info.biWidth = Width;
  Info.biHeight = Height;
  Info.biPlanes = 1;
  Info.biBitCount = 24;
  Info.biCompression = BI_RGB;
  const size_t Stride = (static_cast<size_t>(Width) * 3 + 3) / 4 * 4;
  std::vector<unsigned char> Pixels(Stride * static_cast<size_t>(Height));
  GetDIBits(Memory, Bitmap, 0, static_cast<UINT>(Height), Pixels.data(), reinterpret_cast<BITMAPINFO*>(&Info),
            DIB_RGB_COLORS);
  DeleteObject(Bitmap);
  DeleteDC(Memory);
  ReleaseDC(nullptr, Screen);
  BITMAPFILEHEADER File{};
  File.bfType = 0x4D42;  // "BM"
  File.bfOffBits = sizeof File + sizeof Info;
  File.bfSize = static_cast<DWORD>(File.bfOffBits + Pixels.size());
  std::ofstream Out(std::filesystem::path(Path), std::ios::binary);
  Out.write(reinterpret_cast<const char*>(&File), sizeof File);
  Out.write(reinterpret_cast<const char*>(&Info), sizeof Info);
  Out.write(reinterpret_cast<const char*>(Pixels.data()), static_cast<std::streamsize>(Pixels.size()));
  for (size_t I = 3; I + 2 < Pixels.size(); I += 3)
    if (Pixels[I] != Pixels[0] || Pixels[I + 1] != Pixels[1] || Pixels[I + 2] != Pixels[2]) return Out.good();
  return false;
}

std::wstring TempFolder() {
  wchar_t Base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, Base);
  std::wstring Folder = std::wstring(Base) + L"ombrine-smoke-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(Folder.c_str(), nullptr);
  return Folder + L"\\";
}

// The demo as the run command writes it: DLLPATH names the folder of the
// built engine stand-in, CONFIGFILE01 a real file beside the demo.
std::string DemoIni(const std::string& Folder) {
  return "; Network installation of the KVX engine: demo workstation settings\r\n"
         "[Quorvel]\r\n"
         "DLLPATH=" +
         EngineFolder +
         "\r\n"
         "CONFIGFILE01=" +
         Folder +
         "demo-kvx.cfg\r\n"
         "VERSION=3.2\r\n"
         "[ZQW32]\r\n"
         "ZQAPIPATH=" +
         EngineFolder +
         "\r\n"
         "ZQCLIENTNAME=OMBRINE-DEMO\r\n"
         "[Quorvel\\Settings\\SYSTEM\\INIT]\r\n"
         "MAXFILEHANDLES=48\r\n"
         "CACHESIZE=8192\r\n"
         "LOCALSHARE=FALSE\r\n"
         "[Quorvel\\Settings\\DRIVERS\\FLATFILE\\INIT]\r\n"
         "TYPE=FILE\r\n"
         "VERSION=1.0\r\n";
}

std::wstring Wide(const std::string& Ascii) { return std::wstring(Ascii.begin(), Ascii.end()); }
std::string Narrow(const std::wstring& Ascii) {
  std::string Out;
  for (const wchar_t C : Ascii) Out += static_cast<char>(C);
  return Out;
}

// What the system's registry tool prints for one value in the 32-bit view,
// where the KVX engine looks ("reg query KEY /v NAME /reg:32").
std::string RegQuery(const std::string& Key, const std::string& Name) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  HANDLE Read = nullptr, Write = nullptr;
  if (!CreatePipe(&Read, &Write, &Inherit, 0)) return "(no pipe)";
  SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdOutput = Write;
  Startup.hStdError = Write;
  Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring CommandLine = L"reg.exe query \"HKLM\\" + Wide(Key) + L"\" /v " + Wide(Name) + L" /reg:32";
  PROCESS_INFORMATION Info{};
  const BOOL Started = CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &Startup, &Info);
  CloseHandle(Write);
  std::string Output;
  if (Started) {
    char Buffer[4096];
    DWORD Got = 0;
    while (ReadFile(Read, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0) Output.append(Buffer, Got);
    WaitForSingleObject(Info.hProcess, 10000);
    CloseHandle(Info.hProcess);
    CloseHandle(Info.hThread);
  }
  CloseHandle(Read);
  return Started ? Output : "(reg.exe did not start)";
}

// The program under test, closed (and if need be ended) when the test ends.
class Started {
 public:
  explicit Started(const std::wstring& Exe) {
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    std::wstring CommandLine = L"\"" + Exe + L"\"";
    if (CreateProcessW(Exe.c_str(), CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &FInfo))
      CloseHandle(FInfo.hThread);
    else
      FInfo.hProcess = nullptr;
  }
  ~Started() {
    if (!FInfo.hProcess) return;
    if (WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(FInfo.hProcess, 1);
    CloseHandle(FInfo.hProcess);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  HANDLE Process() const { return FInfo.hProcess; }
  DWORD Id() const { return FInfo.dwProcessId; }

 private:
  PROCESS_INFORMATION FInfo{};
};

std::wstring RegistryString(const wchar_t* Key, const wchar_t* Name) {
  HKEY Handle;
  // The 32-bit view, where the KVX engine looks.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key, 0, KEY_READ | KEY_WOW64_32KEY, &Handle) != ERROR_SUCCESS)
    return L"(no key)";
  wchar_t Data[1024] = L"";
  DWORD Size = sizeof Data - sizeof(wchar_t);
  DWORD Type = 0;
  const LONG Result = RegQueryValueExW(Handle, Name, nullptr, &Type, reinterpret_cast<BYTE*>(Data), &Size);
  RegCloseKey(Handle);
  if (Result != ERROR_SUCCESS || Type != REG_SZ) return L"(no string value)";
  return Data;
}

TEST(Win32Smoke, OpenSelectApplyAndTestTheEngine) {
  // The program writes the registry in a process of its own, out of reach of
  // a redirection made here: it writes HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn of
  // Wine's prefix, removed before and after.
  const testing_support::ChildProcessRegistry Registry;
  const auto Undos = [] {
    const auto History = changes::OpenUndoHistory(false);
    return History ? History->List() : std::vector<changes::UndoRecord>();
  };
  const auto UndosBefore = Undos();
  const std::wstring Folder = TempFolder();
  const std::wstring Demo = Folder + L"demo-network.ini";
  const std::wstring Config = Folder + L"demo-kvx.cfg";
  { std::ofstream(std::filesystem::path(Demo), std::ios::binary) << DemoIni(Narrow(Folder)); }
  { std::ofstream(std::filesystem::path(Config), std::ios::binary) << "; KVX engine configuration\r\n[SYSTEM]\r\n"; }
  Started Ombrine(Program);
  ASSERT_NE(Ombrine.Process(), nullptr) << "cannot start the program: error " << GetLastError();
  const DWORD Id = Ombrine.Id();

  const HWND Form = WaitFor<HWND>([&] { return TopLevel(Id, L"OmbrineMainForm"); });
  ASSERT_NE(Form, nullptr) << "no main window";
  // Read through the program's own message loop, which may not answer at
  // once while it starts (the text then reads as empty): wait for the state.
  EXPECT_TRUE(WaitFor<bool>([&] { return TextOf(Form) == L"Ombrine"; }))
      << "caption: " << testing::PrintToString(TextOf(Form));
  const HWND Panel1 = GetDlgItem(Form, IDC_PANEL1), Panel2 = GetDlgItem(Form, IDC_PANEL2);
  const HWND Tree = GetDlgItem(Panel1, IDC_TVIEW), Label1 = GetDlgItem(Panel2, IDC_LABEL1);
  const HWND Value = GetDlgItem(Panel2, IDC_LBLVALUE), Bar = GetDlgItem(Panel2, IDC_SB);
  ASSERT_TRUE(Tree && Label1 && Value && Bar);

  // File > Open KVX INI File..., through the system's open-file dialog.
  PostMessageW(Form, WM_COMMAND, IDM_OPENKVXINIFILE1, 0);
  const HWND Dialog = WaitFor<HWND>([&] { return TopLevel(Id, L"#32770", L"Open Network KVX File"); });
  ASSERT_NE(Dialog, nullptr) << "no open-file dialog";
  const HWND Name = FileNameField(Dialog);
  ASSERT_NE(Name, nullptr) << "no file-name field in the dialog";
  Send(Name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Demo.c_str()));
  Click(Dialog, IDOK);
  const std::wstring Caption = L"Ombrine (" + Demo + L")";
  ASSERT_TRUE(WaitFor<bool>([&] { return TextOf(Form) == Caption; }))
      << "caption: " << testing::PrintToString(TextOf(Form));

  // The entry DLLPATH of the section Quorvel.
  const HTREEITEM Quorvel = TreeItem(Ombrine.Process(), Tree, TVI_ROOT, L"Quorvel");
  ASSERT_NE(Quorvel, nullptr);
  Send(Tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(Quorvel));
  const HTREEITEM DllPath = TreeItem(Ombrine.Process(), Tree, Quorvel, L"DLLPATH");
  ASSERT_NE(DllPath, nullptr);
  Send(Tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(DllPath));
  EXPECT_EQ(TextOf(Label1), L"Value for DLLPATH:");
  EXPECT_EQ(TextOf(Value), Wide(EngineFolder));

  // The picture, with the demo file open and DLLPATH selected.
  RedrawWindow(Form, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(SaveScreenshot(Form, Screenshot)) << "the screenshot shows nothing";

  // File > Apply to Registry, and Yes to the engine test.
  PostMessageW(Form, WM_COMMAND, IDM_APPLYTOREGISTRY1, 0);
  const HWND Confirm = WaitFor<HWND>([&] { return TopLevel(Id, L"#32770", L"Confirm"); });
  ASSERT_NE(Confirm, nullptr) << "no question; status: " << testing::PrintToString(TextOf(Bar));
  EXPECT_EQ(BoxText(Confirm), L"Update successful.  Would you like to do a basic KVX initialization test");
  EXPECT_EQ(TextOf(Bar), L"Update / create successful");
  Click(Confirm, IDYES);
#ifdef _WIN64
  // The window writes the 32-bit view, where the 32-bit engine reads; the x64
  // stand-in reads the 64-bit view, as a 64-bit engine would, and finds none
  // of the settings: its own failure names the first one it missed and where
  // it looked.
  const HWND Failure = WaitFor<HWND>([&] { return TopLevel(Id, L"#32770", L"ombrine"); });
  ASSERT_NE(Failure, nullptr) << "no failure message; status: " << testing::PrintToString(TextOf(Bar));
  // The start failed, so the engine's contexts come alone, one a line (the
  // window shows each LF CR of the message as a line break).
  EXPECT_EQ(BoxText(Failure),
            L"CONFIGFILE01 is not set\r\nKey: HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Quorvel\r\n"
            L"Registry: HKEY_LOCAL_MACHINE, 64-bit view\r\n");
  Click(Failure, IDOK);
  EXPECT_TRUE(WaitFor<bool>([&] { return !IsWindow(Failure); }));
  EXPECT_EQ(TextOf(Bar), L"An error occurred");
#else
  const HWND Information = WaitFor<HWND>([&] { return TopLevel(Id, L"#32770", L"Information"); });
  ASSERT_NE(Information, nullptr) << "no information box";
  EXPECT_EQ(BoxText(Information), L"All tests completed successfully");
  Click(Information, IDOK);
  EXPECT_TRUE(WaitFor<bool>([&] { return !IsWindow(Information); }));
  EXPECT_EQ(TextOf(Bar), L"Update / create successful");
#endif
  EXPECT_EQ(RegistryString(L"SOFTWARE\\Halvorn\\Quorvel", L"DLLPATH"), Wide(EngineFolder));
  EXPECT_EQ(RegistryString(L"SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT", L"MAXFILEHANDLES"), L"48");
  // And as an administrator sees it with the system's registry tool.
  const std::string Shown = RegQuery("SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES");
  EXPECT_NE(Shown.find("MAXFILEHANDLES"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("REG_SZ"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("48"), std::string::npos) << Shown;
  EXPECT_NE(RegQuery("SOFTWARE\\Halvorn\\Quorvel", "DLLPATH").find(EngineFolder), std::string::npos);
  // The window's Apply took its undo first, in the machine's history.
  const auto After = Undos();
  ASSERT_EQ(After.size(), std::min(UndosBefore.size() + 1, changes::UndoHistorySize));
  if (!UndosBefore.empty()) {
    EXPECT_NE(After[0].Id, UndosBefore[0].Id) << "a new undo is the newest";
  }
  EXPECT_EQ(After[0].File, win::Utf8(Demo));
  EXPECT_EQ(After[0].View, "32-bit");
  EXPECT_EQ(After[0].Result, "Update / create successful");

  // File > Exit: the program ends and takes its working copy with it.
  PostMessageW(Form, WM_COMMAND, IDM_E7XIT1, 0);
  EXPECT_EQ(WaitForSingleObject(Ombrine.Process(), 10000), WAIT_OBJECT_0) << "the program did not end";
  EXPECT_EQ(GetFileAttributesW((Folder + L"~working.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(Demo.c_str());
  DeleteFileW(Config.c_str());
  RemoveDirectoryW(Folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: win32_smoke PROGRAM SCREENSHOT.bmp ENGINE_FOLDER\n");
    return 2;
  }
  Program = Wide(argv[1]);
  Screenshot = Wide(argv[2]);
  // An absolute folder with the system's separators, as DLLPATH holds one.
  EngineFolder = argv[3];
  for (char& C : EngineFolder)
    if (C == '/') C = '\\';
  return RUN_ALL_TESTS();
}
