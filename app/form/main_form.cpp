#include "main_form.h"

#include <exception>
#include <utility>

#include "form_texts.h"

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

TMainForm::TMainForm(FormView& View, SetupServices Services, UpdateStep Update)
    : FView(View), FServices(std::move(Services)), FUpdate(std::move(Update)) {
  FServices.Notices = &FNotices;
  FormCreate();
}

TMainForm::TMainForm(FormView& View, const ServicesFactory& Services, UpdateStep Update)
    : FView(View), FServices(Services(FNotices)), FUpdate(std::move(Update)) {
  FServices.Notices = &FNotices;
  FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::FormCreate() {
  FSetup.reset();
  FView.SetValueLabel("");
  FView.SetFileCommandsEnabled(false);
  FView.SetCaption(form_text::FormCaption);
}

void TMainForm::FormDestroy() {
  // Emptying the tree while the window goes must not ask for a value any more.
  FDestroying = true;
  FSetup.reset();  // deletes the working copy
}

void TMainForm::Run(void (TMainForm::*Command)()) {
  try {
    (this->*Command)();
  } catch (...) {
    FFailures.push_back(form_text::BoxText(form_text::CurrentFailure()));
    FView.ShowFailuresLater();
  }
}

void TMainForm::ShowFailures() {
  // The box that is up goes on with the rest when it closes.
  if (FShowingFailures) return;
  FShowingFailures = true;
  while (!FFailures.empty()) {
    const std::string Text = std::move(FFailures.front());
    FFailures.pop_front();
    FView.ShowFailure(Text);
  }
  FShowingFailures = false;
  CloseIfWaiting();
}

void TMainForm::CloseIfWaiting() {
  // The last thing this object does: the window may go at once.
  if (!FApplying && !FShowingFailures && std::exchange(FCloseWaiting, false)) FView.CloseWindow();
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
  CloseIfWaiting();
}

void TMainForm::E7xit1Click() {
  if (FormCloseQuery()) FView.CloseWindow();
}

bool TMainForm::FormCloseQuery() {
  if (!FApplying && !FShowingFailures) return true;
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
  FView.SetCaption(form_text::FileCaption(*FileName));
  FSetup = std::make_unique<TSetupKVX>(*FileName, &FView.TView(), FServices);
  FSetup->FillTree();
  FView.SetFileCommandsEnabled(true);
}

void TMainForm::Close() {
  FView.TView().Clear();
  FSetup.reset();
  FView.SetFileCommandsEnabled(false);
  FView.SetCaption(form_text::FormCaption);
}

void TMainForm::ShowSelectedValue() {
  Tree& View = FView.TView();
  const Tree::Node N = View.Selected();
  if (!N || View.Level(N) == 0) {
    FView.SetLabel1(form_text::ValueCaption);
    FView.SetValueLabel(form_text::NoItemSelected);
    return;
  }
  const std::string Identifier = View.Text(N);
  FView.SetLabel1(form_text::EntryCaption(Identifier));
  if (!FSetup) return;  // entry nodes exist only while a file is open
  FView.SetValueLabel(FSetup->GetValue(View.Text(View.Parent(N)), Identifier));
}

void TMainForm::Apply() {
  if (!FSetup) return;  // the item is disabled while no file is open
  BusyCursor Busy(FView);
  FView.SetStatus(form_text::Updating);
  // Paints the text and the cursor before the window blocks.
  FView.ProcessPendingEvents();
  // A Close the user had already queued may have run just now.
  if (!FSetup) {
    FView.SetStatus("");
    return;
  }
  try {
    if (FUpdate)
      FUpdate(FSetup->IniFileName(), FServices);
    else
      FSetup->UpdateRegistry(true);
    FView.SetStatus(form_text::UpdateSuccessful);
    if (FView.AskYesNo(form_text::BoxText(form_text::TestQuestion))) FSetup->TestEngine();
  } catch (const std::exception& E) {
    FView.SetStatus(form_text::ErrorOccurred);
    FView.ShowMessage(form_text::BoxText(E.what()));
  }
}
