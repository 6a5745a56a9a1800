// What the main window's form logic needs of a window: the Qt window and the
// Win32 window each implement this and nothing else. Texts are bytes: file
// names in the platform's file-name encoding (UTF-8 on Windows), everything
// else as it came from the file, the registry or the program (ANSI on Windows).
#pragma once

#include <optional>
#include <string>

#include "notices.h"
#include "tree.h"

class FormView : public UserNotices {
 public:
  ~FormView() override = default;

  // The window's caption; "Ombrine" followed by a file name at most.
  virtual void SetCaption(const std::string& Text) = 0;
  // Enables or disables the Close and Apply to Registry menu items.
  virtual void SetFileCommandsEnabled(bool Enabled) = 0;
  // The tree view TView.
  virtual Tree& TView() = 0;
  // Label1, sized to its caption, and lblValue.
  virtual void SetLabel1(const std::string& Text) = 0;
  virtual void SetValueLabel(const std::string& Text) = 0;
  // The one simple text of the status bar SB; empty clears it.
  virtual void SetStatus(const std::string& Text) = 0;

  // The folder of the program's own executable, ending in a path separator.
  virtual std::string ProgramFolder() = 0;
  // Shows the open-file dialog OpenIni modally, starting in InitialDir; the
  // chosen file's full name, or nothing when the user cancelled.
  virtual std::optional<std::string> ChooseFile(const std::string& InitialDir) = 0;
  // The directory part of a chosen file name, ending in a path separator.
  virtual std::string FolderOf(const std::string& FileName) = 0;

  // The confirmation dialog: title "Confirm", question icon, buttons "&Yes"
  // and "&No"; true for Yes.
  virtual bool AskYesNo(const std::string& Text) = 0;
  // The information dialog (UserNotices): title "Information", information
  // icon, one OK.
  void ShowInformation(const std::string& Text) override = 0;
  // A plain message box: no icon, one OK, the application's title, centred on
  // the screen.
  virtual void ShowMessage(const std::string& Text) = 0;
  // The application's default failure display, shown once the event that
  // raised the failure has been handled: Text (the message with its full
  // stop), stop icon, OK, the application's title.
  virtual void ShowFailure(const std::string& Text) = 0;

  // The application-wide busy cursor on or off.
  virtual void SetBusyCursor(bool Busy) = 0;
  // Lets the window system handle every pending message.
  virtual void ProcessPendingEvents() = 0;
  // Closes the main window; the program ends when it is gone.
  virtual void CloseWindow() = 0;
};
