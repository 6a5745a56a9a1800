// Every text the main window shows, and the rules that turn the program's
// messages into what a message box shows. The views draw these as given.
#pragma once

#include <string>

namespace form_text {

inline constexpr const char* FormCaption = "Ombrine";
inline constexpr const char* ValueCaption = "Value:";
inline constexpr const char* NoItemSelected = "< No Item Selected>";
inline constexpr const char* Updating = "Updating / creating registry entries. Please wait...";
inline constexpr const char* UpdateSuccessful = "Update / create successful";
inline constexpr const char* ErrorOccurred = "An error occurred";
inline constexpr const char* TestQuestion = "Update successful.  Would you like to do a basic KVX initialization test";
inline constexpr const char* UnknownFailure = "Unknown failure.";

// The open-file dialog OpenIni.
inline constexpr const char* OpenTitle = "Open Network KVX File";
inline constexpr const char* IniFilesFilter = "Initialization Files (*.ini)";
inline constexpr const char* IniFilesPattern = "*.ini";
inline constexpr const char* AllFilesFilter = "All Files (*.*)";
inline constexpr const char* AllFilesPattern = "*.*";
// Given as designed, dot and asterisk included.
inline constexpr const char* DefaultExtension = "*.ini";

// The message dialogs' own titles and buttons.
inline constexpr const char* ConfirmTitle = "Confirm";
inline constexpr const char* InformationTitle = "Information";
inline constexpr const char* YesButton = "&Yes";
inline constexpr const char* NoButton = "&No";

// "Ombrine (" followed by the open file's full name and ")".
std::string FileCaption(const std::string& FileName);
// "Value for " followed by the entry and ":".
std::string EntryCaption(const std::string& Identifier);

// What the default failure display shows for the failure being handled; call
// it inside a catch block. The message with a full stop appended, always,
// even after a line break or another full stop.
std::string CurrentFailure();

// A message as a message box shows it: the program's line break, LF followed
// by CR, becomes one "\n", a pair that ends the text included (the message
// is shown unchanged, its last line break too). Nothing else changes: a lone
// LF or CR stays, and breaks the line in a box as well.
std::string BoxText(const std::string& Message);

}  // namespace form_text
