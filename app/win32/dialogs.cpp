#include "dialogs.h"

#include <commdlg.h>
#include <objbase.h>

#include <vector>

#include "app/form/form_texts.h"
#include "display_text.h"
#include "setup/exceptions.h"
#include "setup/file_write.h"
#include "system/win32/win_text.h"

namespace dialogs {

namespace {

std::wstring ModuleFileName() {
  std::vector<wchar_t> Buffer(MAX_PATH);
  for (;;) {
    const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
    if (Length < Buffer.size()) return std::wstring(Buffer.data(), Length);
    Buffer.resize(Buffer.size() * 2);  // cut short: a long path
  }
}

int Box(HWND Owner, const std::string& Text, const std::wstring& Title, UINT Style) {
  return MessageBoxW(Owner, display::FromBoxText(Text).c_str(), Title.c_str(), Style);
}

// Centres the next message box of this thread on its monitor's work area as
// it is activated.
thread_local HHOOK CentreHook = nullptr;

LRESULT CALLBACK CentreOnScreen(int Code, WPARAM W, LPARAM L) {
  if (Code == HCBT_ACTIVATE) {
    const HWND Box = reinterpret_cast<HWND>(W);
    MONITORINFO Monitor{};
    Monitor.cbSize = sizeof Monitor;
    RECT Rect;
    if (GetWindowRect(Box, &Rect) && GetMonitorInfoW(MonitorFromWindow(Box, MONITOR_DEFAULTTOPRIMARY), &Monitor)) {
      const RECT& Area = Monitor.rcWork;
      const int Width = Rect.right - Rect.left, Height = Rect.bottom - Rect.top;
      SetWindowPos(Box, nullptr, Area.left + (Area.right - Area.left - Width) / 2,
                   Area.top + (Area.bottom - Area.top - Height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const HHOOK Hook = CentreHook;
    UnhookWindowsHookEx(Hook);
    CentreHook = nullptr;
    return CallNextHookEx(Hook, Code, W, L);
  }
  return CallNextHookEx(CentreHook, Code, W, L);
}

}  // namespace

ShellSession::ShellSession()
    : FStarted(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}

ShellSession::~ShellSession() {
  if (FStarted) CoUninitialize();
}

std::wstring ApplicationTitle() {
  std::wstring Name = ModuleFileName();
  Name.erase(0, Name.find_last_of(L"\\/:") + 1);
  if (const size_t Dot = Name.rfind(L'.'); Dot != std::wstring::npos && Dot > 0) Name.erase(Dot);
  return Name;
}

std::string ProgramFolder() { return FolderOf(win::Utf8(ModuleFileName())); }

std::string FolderOf(const std::string& FileName) { return DirectoryOf(FileName, "\\/:"); }

std::optional<std::string> ChooseIniFile(HWND Owner, const std::string& InitialDir) {
  // Caption and pattern of each filter, each ended by a zero, and one more zero.
  std::wstring Filter;
  for (const char* Part :
       {form_text::IniFilesFilter, form_text::IniFilesPattern, form_text::AllFilesFilter, form_text::AllFilesPattern})
    Filter += win::Wide(Part) + L'\0';
  const std::wstring Title = win::Wide(form_text::OpenTitle), DefaultExtension = win::Wide(form_text::DefaultExtension);
  const std::wstring Folder = win::Wide(InitialDir);
  std::vector<wchar_t> Name(32768, L'\0');  // room for the longest path the system takes
  OPENFILENAMEW Dialog{};
  Dialog.lStructSize = sizeof Dialog;
  Dialog.hwndOwner = Owner;
  Dialog.lpstrFilter = Filter.c_str();
  Dialog.nFilterIndex = 1;
  Dialog.lpstrFile = Name.data();
  Dialog.nMaxFile = static_cast<DWORD>(Name.size());
  Dialog.lpstrInitialDir = Folder.empty() ? nullptr : Folder.c_str();
  Dialog.lpstrTitle = Title.c_str();
  // Given as designed: the system adds a dot and at most three characters
  // of it to a typed name without one, which then names no file.
  Dialog.lpstrDefExt = DefaultExtension.c_str();
  // The process's current folder stays where it was: nothing is ever looked
  // for in the folder of a file the user opened.
  Dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (GetOpenFileNameW(&Dialog)) return win::Utf8(Name.data());
  if (const DWORD Error = CommDlgExtendedError(); Error != 0) {
    char Code[16];
    wsprintfA(Code, "0x%04lX", Error);
    throw Exception(std::string("The open-file dialog could not be shown (common dialog error ") + Code + ")");
  }
  return std::nullopt;
}

bool AskYesNo(HWND Owner, const std::string& Text) {
  return Box(Owner, Text, win::Wide(form_text::ConfirmTitle), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowInformation(HWND Owner, const std::string& Text) {
  Box(Owner, Text, win::Wide(form_text::InformationTitle), MB_OK | MB_ICONINFORMATION);
}

void ShowMessage(HWND Owner, const std::string& Text) {
  CentreHook = SetWindowsHookExW(WH_CBT, CentreOnScreen, nullptr, GetCurrentThreadId());
  Box(Owner, Text, ApplicationTitle(), MB_OK);
  if (CentreHook) {
    UnhookWindowsHookEx(CentreHook);
    CentreHook = nullptr;
  }
}

void ShowFailure(HWND Owner, const std::string& Text) { Box(Owner, Text, ApplicationTitle(), MB_OK | MB_ICONSTOP); }

}  // namespace dialogs
