// What the main window's form logic needs of a window: the Qt window and the
// Win32 window each implement this and nothing else, and only draw. Every
// text comes from the form, final: the views add, drop or reorder nothing.
// Texts are bytes: file names in the platform's file-name encoding (UTF-8 on
// Windows), everything else as it came from the file, the registry or the
// program (ANSI on Windows). A message box's text breaks its lines with "\n".
#pragma once

#include <optional>
#include <string>

#include "setup/tree.h"

class FormView {
 public:
  virtual ~FormView() = default;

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

  // The confirmation dialog: form_text::ConfirmTitle, question icon, buttons
  // form_text::YesButton and NoButton; true for Yes.
  virtual bool AskYesNo(const std::string& Text) = 0;
  // The information dialog: form_text::InformationTitle, information icon,
  // one OK.
  virtual void ShowInformation(const std::string& Text) = 0;
  // A plain message box: no icon, one OK, the application's title, centred on
  // the screen.
  virtual void ShowMessage(const std::string& Text) = 0;
  // Has TMainForm::ShowFailures called once the event being handled has been
  // handled (and its handler's frames are gone), as the application's default
  // failure display runs; asking again before then changes nothing.
  virtual void ShowFailuresLater() = 0;
  // One box of the default failure display, modal: Text, stop icon, OK, the
  // application's title.
  virtual void ShowFailure(const std::string& Text) = 0;

  // The application-wide busy cursor on or off.
  virtual void SetBusyCursor(bool Busy) = 0;
  // Lets the window system handle every pending message.
  virtual void ProcessPendingEvents() = 0;
  // Closes the main window; the program ends when it is gone.
  virtual void CloseWindow() = 0;
};
