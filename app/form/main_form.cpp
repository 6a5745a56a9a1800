#include "main_form.h"

#include <exception>
#include <utility>

namespace {

// The busy cursor for the whole of a command, back to normal however it ends.
class BusyCursor {
 public:
  explicit BusyCursor(FormView& View) : FView(View) { FView.SetBusyCursor(true); }
  ~BusyCursor() { FView.SetBusyCursor(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  FormView& FView;
};

}  // namespace

TMainForm::TMainForm(FormView& View, SetupServices Services) : FView(View), FServices(std::move(Services)) {
  FServices.Notices = &FView;
  FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::FormCreate() {
  FSetup.reset();
  FView.SetValueLabel("");
  FView.SetFileCommandsEnabled(false);
  FView.SetCaption(FormCaption);
}

void TMainForm::FormDestroy() {
  // Emptying the tree while the window goes must not ask for a value any more.
  FDestroying = true;
  FSetup.reset();  // deletes the working copy
}

void TMainForm::Run(void (TMainForm::*Command)()) {
  try {
    (this->*Command)();
  } catch (const std::exception& E) {
    FView.ShowFailure(std::string(E.what()) + ".");
  } catch (...) {
    FView.ShowFailure("Unknown failure.");
  }
}

void TMainForm::OpenKVXINIFile1Click() { Run(&TMainForm::Open); }
void TMainForm::CloseKVXINIFile1Click() { Run(&TMainForm::Close); }
void TMainForm::ApplyToRegistry1Click() {
  // An Apply started from the pending events of another one runs to its end
  // inside it; only the outermost one ends with the waiting close.
  const bool Outer = !std::exchange(FApplying, true);
  Run(&TMainForm::Apply);
  if (!Outer) return;
  FApplying = false;
  // The last thing this object does: the window may go at once.
  if (std::exchange(FCloseWaiting, false)) FView.CloseWindow();
}

void TMainForm::E7xit1Click() {
  if (FormCloseQuery()) FView.CloseWindow();
}

bool TMainForm::FormCloseQuery() {
  if (!FApplying) return true;
  FCloseWaiting = true;
  return false;
}
void TMainForm::TViewChange() {
  if (!FDestroying) Run(&TMainForm::ShowSelectedValue);
}

void TMainForm::Open() {
  if (FInitialDir.empty()) FInitialDir = FView.ProgramFolder();
  const auto FileName = FView.ChooseFile(FInitialDir);
  if (!FileName) return;
  if (FSetup) Close();
  FInitialDir = FView.FolderOf(*FileName);
  FView.SetCaption(std::string(FormCaption) + " (" + *FileName + ")");
  FSetup = std::make_unique<TSetupKVX>(*FileName, &FView.TView(), FServices);
  FSetup->FillTree();
  FView.SetFileCommandsEnabled(true);
}

void TMainForm::Close() {
  FView.TView().Clear();
  FSetup.reset();
  FView.SetFileCommandsEnabled(false);
  FView.SetCaption(FormCaption);
}

void TMainForm::ShowSelectedValue() {
  Tree& View = FView.TView();
  const Tree::Node N = View.Selected();
  if (!N || View.Level(N) == 0) {
    FView.SetLabel1("Value:");
    FView.SetValueLabel("< No Item Selected>");
    return;
  }
  const std::string Identifier = View.Text(N);
  FView.SetLabel1("Value for " + Identifier + ":");
  if (!FSetup) return;  // entry nodes exist only while a file is open
  FView.SetValueLabel(FSetup->GetValue(View.Text(View.Parent(N)), Identifier));
}

void TMainForm::Apply() {
  if (!FSetup) return;  // the item is disabled while no file is open
  BusyCursor Busy(FView);
  FView.SetStatus("Updating / creating registry entries. Please wait...");
  // Paints the text and the cursor before the window blocks.
  FView.ProcessPendingEvents();
  // A Close the user had already queued may have run just now.
  if (!FSetup) {
    FView.SetStatus("");
    return;
  }
  try {
    FSetup->UpdateRegistry(true);
    FView.SetStatus("Update / create successful");
    if (FView.AskYesNo("Update successful.  Would you like to do a basic KVX initialization test"))
      FSetup->TestEngine();
  } catch (const std::exception& E) {
    FView.SetStatus("An error occurred");
    FView.ShowMessage(E.what());
  }
}
