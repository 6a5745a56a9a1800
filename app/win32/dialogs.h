// The window's dialogs: the open-file dialog OpenIni and the message boxes.
// Texts are the program's bytes (file names UTF-8, message box texts as display::FromBoxText takes them).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace dialogs {

// A function of newer systems, looked up so the program still starts on
// older ones; nullptr where the system lacks it.
template <typename Function>
Function SystemFunction(const wchar_t* Module, const char* Name) {
  const HMODULE Loaded = GetModuleHandleW(Module);
  return Loaded ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(Loaded, Name))) : nullptr;
}

// The open-file dialog browses the shell's namespace, which wants COM on the
// window's thread: it is there while this object lives.
class ShellSession {
 public:
  ShellSession();
  ~ShellSession();
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

 private:
  bool FStarted;
};

// The executable's file name without its extension: the title the
// application never sets, and so the one its message boxes carry.
std::wstring ApplicationTitle();
// The folder of the program's own executable, ending in "\".
std::string ProgramFolder();
// The directory part of a file name, up to and including its last "\", "/" or ":".
std::string FolderOf(const std::string& FileName);

// OpenIni: "Open Network KVX File", the two filters, the default extension
// "*.ini" as given, existing files only, no read-only box. The chosen file's
// full name, or nothing when the user cancelled; a dialog the system could
// not show raises a failure naming the cause.
std::optional<std::string> ChooseIniFile(HWND Owner, const std::string& InitialDir);

// "Confirm", question icon, Yes and No: true for Yes.
bool AskYesNo(HWND Owner, const std::string& Text);
// "Information", information icon, OK.
void ShowInformation(HWND Owner, const std::string& Text);
// No icon, OK, the application's title, centred on the screen.
void ShowMessage(HWND Owner, const std::string& Text);
// The default failure display: stop icon, OK, the application's title.
void ShowFailure(HWND Owner, const std::string& Text);

}  // namespace dialogs
