// TSetupKVX: one opened network configuration file, with its working copy,
// tree loading, value lookup, registry update and engine test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "services.h"
#include "tree.h"

class TSetupKVX {
 public:
  static constexpr const char* WorkingCopyName = "~working.ini";

  // Create: SetTree(Tree), then OpenFile(FileName), which copies the file to
  // "~working.ini" beside it. On failure no working copy made here remains and
  // the chosen file is untouched. Does not fill the tree.
  TSetupKVX(const std::string& FileName, Tree* Tree, const SetupServices& Services);

  // For callers that never look values up interactively (the command-line
  // tool): no working copy is made, and GetValue reads the file itself.
  struct NoWorkingCopy {};
  TSetupKVX(const std::string& FileName, const SetupServices& Services, NoWorkingCopy);

  // Destroy: deletes the working copy this object made (failure ignored).
  virtual ~TSetupKVX();

  TSetupKVX(const TSetupKVX&) = delete;
  TSetupKVX& operator=(const TSetupKVX&) = delete;

  void SetTree(Tree* Tree) { FTree = Tree; }

  // Rebuilds the tree from the opened file: one top-level node per section,
  // one child per entry with a non-empty value. Does nothing without a tree.
  void FillTree();
  // The entry's value, read from the working copy; raises "Could not find
  // identifier in INI file" when it is absent (a value that is the text ERROR
  // is shown like any other).
  std::string GetValue(const std::string& Section, const std::string& Identifier);

  // Writes every entry of the opened file below HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn\.
  // Values written before a failure stay written. A section name, entry
  // name or value that is not valid text in the ANSI code page (CheckText)
  // fails the update before anything is written.
  void UpdateRegistry(bool CreateVendorKey);
  // Raises, naming the section and the entry, for the first section name,
  // entry name or value the update would write that is not valid text in the
  // ANSI code page (a lead byte without its second byte): the system would
  // write other characters than the file holds.
  void CheckText();

  // Starts the engine, runs a short series of calls, shows the success notice
  // and shuts the engine down again.
  virtual void TestEngine();
  // Raises a failure carrying the engine's own texts for a non-zero result.
  void CheckEngine(KvxResult Result);

  // Raises the missing-entries failure for the first of the four required
  // entries that the opened file lacks or leaves empty.
  void CheckRequiredEntries();
  // Each of the four that the opened file lacks or leaves empty, as section
  // and identifier, in the order CheckRequiredEntries tests them.
  std::vector<std::pair<std::string, std::string>> MissingRequiredEntries();

  // The identifier and the value of an "identifier=value" line; both raise
  // "Could not find identifier terminator (=)" when the line has no "=".
  static std::string NameOf(const std::string& Line);
  static std::string ValueOf(const std::string& Line);

  const std::string& IniFileName() const { return FIniFileName; }
  const std::string& WorkingFile() const { return FWorkingFile; }

 private:
  void OpenFile(const std::string& FileName);
  void CheckOS(bool Succeeded);

  std::string FWorkingFile;
  std::string FIniFileName;
  Tree* FTree = nullptr;
  SetupServices FServices;
  bool FOwnsWorkingCopy = false;  // only a copy this object made is ever deleted
};
