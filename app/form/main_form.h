// TMainForm: the behaviour of the program's one window, written once for every
// platform over FormView. It owns the setup object of the open network
// configuration file and runs the menu and tree commands.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "form_texts.h"
#include "form_view.h"
#include "setup/notices.h"
#include "setup/services.h"
#include "setup/setup_kvx.h"

class TMainForm {
 public:
  // The setup object's services, made for the notices they are to show.
  using ServicesFactory = std::function<SetupServices(UserNotices& Notices)>;
  // How Apply writes the opened file into the registry through Services:
  // the setup object's UpdateRegistry(true), after what the program does
  // first (its undo); raises what stops it. Empty: the update alone.
  using UpdateStep = std::function<void(const std::string& FileName, const SetupServices& Services)>;

  // FormCreate runs here. Services.Notices is replaced by the form's own,
  // which shows the setup object's notices through the view.
  TMainForm(FormView& View, SetupServices Services, UpdateStep Update = {});
  TMainForm(FormView& View, const ServicesFactory& Services, UpdateStep Update = {});
  // FormDestroy: destroys the setup object, which deletes its working copy.
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // The commands, each run to its end. A failure raised in one ends it and
  // goes on to the default failure display; only Apply shows its own.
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

  // The default failure display, which the view runs once the event that
  // raised a failure has been handled: every failure is shown, each in a box
  // of its own, in the order raised, one box at a time (a failure raised
  // while a box is up waits for it to close).
  void ShowFailures();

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
  // Closes the window asked to close while the form was busy, once it is not.
  void CloseIfWaiting();

  // The setup object's notices, shown through the view as message box texts.
  class Notices final : public UserNotices {
   public:
    explicit Notices(FormView& View) : FView(View) {}
    void ShowInformation(const std::string& Text) override { FView.ShowInformation(form_text::BoxText(Text)); }

   private:
    FormView& FView;
  };

  FormView& FView;
  Notices FNotices{FView};
  SetupServices FServices;
  UpdateStep FUpdate;
  // The open dialog's initial folder: empty until the first Open.
  std::string FInitialDir;
  std::unique_ptr<TSetupKVX> FSetup;
  bool FDestroying = false;
  bool FApplying = false;
  bool FShowingFailures = false;
  bool FCloseWaiting = false;  // a close asked for while Apply ran or a failure was shown
  // Failures raised and not shown yet, oldest first: texts as the box shows them.
  std::deque<std::string> FFailures;
};
