// TMainForm: the behaviour of the program's one window, written once for every
// platform over FormView. It owns the setup object of the open network
// configuration file and runs the menu and tree commands.
#pragma once

#include <memory>
#include <string>

#include "form_view.h"
#include "services.h"
#include "setup_kvx.h"

class TMainForm {
 public:
  static constexpr const char* FormCaption = "Ombrine";

  // FormCreate runs here. Services.Notices is replaced by the view.
  TMainForm(FormView& View, SetupServices Services);
  // FormDestroy: destroys the setup object, which deletes its working copy.
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // The commands, each run to its end. A failure raised in one ends it and
  // goes on to the view's default failure display; only Apply shows its own.
  void OpenKVXINIFile1Click();
  void CloseKVXINIFile1Click();
  void ApplyToRegistry1Click();
  void E7xit1Click();
  void TViewChange();

  // The user asks to close the window (the close box, Alt+F4, the system
  // menu, or Exit through CloseWindow): true when it may close now. While
  // Apply runs (it lets pending messages through) the close waits and the
  // form asks the view to close the window as Apply ends, so the form and
  // its setup object outlive the command that uses them.
  bool FormCloseQuery();

  // The form is about to go: a tree emptied from now on asks for no value.
  void FormDestroy();

  bool FileOpen() const { return FSetup != nullptr; }
  TSetupKVX* Setup() const { return FSetup.get(); }

 private:
  void FormCreate();
  void Open();
  void Close();
  void Apply();
  void ShowSelectedValue();
  // Runs one of the above, handing a failure it raises to the default
  // failure display: no failure leaves a handler.
  void Run(void (TMainForm::*Command)());

  FormView& FView;
  SetupServices FServices;
  // The open dialog's initial folder: empty until the first Open.
  std::string FInitialDir;
  std::unique_ptr<TSetupKVX> FSetup;
  bool FDestroying = false;
  bool FApplying = false;
  bool FCloseWaiting = false;  // a close asked for while Apply ran
};
