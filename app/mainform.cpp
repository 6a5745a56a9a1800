#include "mainform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <exception>

#include "application.h"
#include "display_text.h"
#include "platform.h"
#include "ui_mainform.h"

namespace {

const QString FormCaption = QStringLiteral("Ombrine");
const QString IniFilesFilter = QStringLiteral("Initialization Files (*.ini)");
const QString AllFilesFilter = QStringLiteral("All Files (*.*)");
// lblValue's designed height, one line; a wrapped value makes it taller.
constexpr int ValueLineHeight = 13;

// The busy cursor for the whole of a command, back to normal however it ends.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Names the menu's separators in order, so they can be told apart like the items.
void NameSeparators(QMenu* Menu, std::initializer_list<const char*> Names) {
  auto Name = Names.begin();
  for (QAction* A : Menu->actions())
    if (A->isSeparator() && Name != Names.end()) A->setObjectName(QString::fromLatin1(*Name++));
}

bool AskForEngineTest(QWidget* Parent) {
  QMessageBox Box(QMessageBox::Question, QStringLiteral("Confirm"),
                  QStringLiteral("Update successful.  Would you like to do a basic KVX initialization test"),
                  QMessageBox::NoButton, Parent);
  Box.setTextFormat(Qt::PlainText);
  QPushButton* Yes = Box.addButton(QMessageBox::Yes);
  Box.addButton(QMessageBox::No)->setText(QStringLiteral("&No"));
  Yes->setText(QStringLiteral("&Yes"));
  Box.exec();
  return Box.clickedButton() == Yes;
}

// No icon, one OK, the application's title; without a parent the box is
// centred on the screen.
void ShowPlainMessage(const std::string& Message) {
  QMessageBox Box(QMessageBox::NoIcon, QCoreApplication::applicationName(), MessageText(Message), QMessageBox::Ok);
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

}  // namespace

TMainForm::TMainForm(QWidget* Parent)
    : QMainWindow(Parent), ui(std::make_unique<Ui::MainForm>()), FNotices(this), FServices(PlatformServices(FNotices)) {
  ui->setupUi(this);
  // The form's designed place on the screen; the form file gives only its size.
  move(205, 147);
  setAttribute(Qt::WA_DeleteOnClose);
  NameSeparators(ui->File1, {"N1", "N3"});
  NameSeparators(ui->View1, {"N2"});
  FTree = std::make_unique<QtTree>(ui->TView);
  ui->Label1->adjustSize();  // sized to its caption in whatever font the system gives

  OpenIni = new QFileDialog(this, QStringLiteral("Open Network KVX File"));
  OpenIni->setObjectName(QStringLiteral("OpenIni"));
  // Qt's own dialog, the same on every desktop (and one a test can drive).
  OpenIni->setOption(QFileDialog::DontUseNativeDialog);
  OpenIni->setAcceptMode(QFileDialog::AcceptOpen);
  OpenIni->setFileMode(QFileDialog::ExistingFile);
  OpenIni->setNameFilters({IniFilesFilter, AllFilesFilter});
  OpenIni->selectNameFilter(IniFilesFilter);
  // Queued: the dialog applies the chosen filter's own pattern first.
  connect(OpenIni, &QFileDialog::filterSelected, this, &TMainForm::LetAllFilesMatchEveryName, Qt::QueuedConnection);
  // Given as designed: a typed name without a dot gains ".*.ini", which names
  // no file, so the dialog refuses it; choosing from the list is unaffected.
  OpenIni->setDefaultSuffix(QStringLiteral("*.ini"));

  ConnectHandler(ui->OpenKVXINIFile1, &QAction::triggered, &TMainForm::OpenKVXINIFile1Click);
  ConnectHandler(ui->CloseKVXINIFile1, &QAction::triggered, &TMainForm::CloseKVXINIFile1Click);
  ConnectHandler(ui->ApplytoRegistry1, &QAction::triggered, &TMainForm::ApplyToRegistry1Click);
  ConnectHandler(ui->E7xit1, &QAction::triggered, &TMainForm::E7xit1Click);
  ConnectHandler(ui->TView, &QTreeWidget::currentItemChanged, &TMainForm::TViewChange);
  // lblValue's room below it changes with the window's height.
  ui->ValueArea->installEventFilter(this);
  FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ui->ValueArea && Event->type() == QEvent::Resize) FitValueLabel();
  return QMainWindow::eventFilter(Watched, Event);
}

void TMainForm::FormCreate() {
  FSetup.reset();
  SetValueText(QString(), false);
  SetFileCommandsEnabled(false);
  setWindowTitle(FormCaption);
}

void TMainForm::FormDestroy() {
  // Clearing the tree while it is destroyed must not ask for a value any more.
  disconnect(ui->TView, nullptr, this, nullptr);
  ui->ValueArea->removeEventFilter(this);
  FSetup.reset();  // deletes the working copy
}

void TMainForm::SetFileCommandsEnabled(bool Enabled) {
  ui->CloseKVXINIFile1->setEnabled(Enabled);
  ui->ApplytoRegistry1->setEnabled(Enabled);
}

void TMainForm::SetLabel1(const QString& Text) {
  ui->Label1->setText(Text);
  ui->Label1->adjustSize();  // sized to its caption
}

void TMainForm::SetValueText(const QString& Text, bool IsValue) {
  ui->lblValue->setText(Text);
  // A value too long for the room stays readable here. A tooltip would read
  // markup in it, so it gets the value escaped, and wraps like any rich text.
  ui->lblValue->setToolTip(IsValue ? QStringLiteral("<p style=\"white-space:pre-wrap\">") + Text.toHtmlEscaped() +
                                         QStringLiteral("</p>")
                                   : QString());
  FitValueLabel();
}

void TMainForm::FitValueLabel() {
  QLabel* Value = ui->lblValue;
  // One line keeps the designed size; more lines grow downward, down to the
  // foot of the area above the status bar at most.
  const int Wanted = Value->heightForWidth(Value->width());
  const int Room = ui->ValueArea->height() - Value->y();
  const int Height = Wanted < 2 * Value->fontMetrics().lineSpacing() ? ValueLineHeight : std::min(Wanted, Room);
  Value->resize(Value->width(), std::max(ValueLineHeight, Height));
}

// "*.*" means every file on Windows, but here it would hide every name without
// a dot: the filter keeps its caption and lets every file through.
void TMainForm::LetAllFilesMatchEveryName() {
  if (OpenIni->selectedNameFilter() != AllFilesFilter) return;
  if (auto* Files = OpenIni->findChild<QFileSystemModel*>()) Files->setNameFilters({QStringLiteral("*")});
}

void TMainForm::OpenKVXINIFile1Click() {
  if (FInitialDir.isEmpty()) FInitialDir = QCoreApplication::applicationDirPath() + u'/';
  // The user may have browsed elsewhere last time; each Open starts here.
  OpenIni->setDirectory(FInitialDir);
  if (OpenIni->exec() != QDialog::Accepted) return;
  const QStringList Chosen = OpenIni->selectedFiles();
  if (Chosen.isEmpty()) return;
  const QString& FileName = Chosen.constFirst();

  if (FSetup) CloseKVXINIFile1Click();
  FInitialDir = QFileInfo(FileName).absolutePath() + u'/';
  setWindowTitle(FormCaption + QStringLiteral(" (") + FileName + u')');
  FSetup = std::make_unique<TSetupKVX>(FileNameBytes(FileName), FTree.get(), FServices);
  FSetup->FillTree();
  SetFileCommandsEnabled(true);
}

void TMainForm::CloseKVXINIFile1Click() {
  FTree->Clear();
  FSetup.reset();
  SetFileCommandsEnabled(false);
  setWindowTitle(FormCaption);
}

void TMainForm::E7xit1Click() { close(); }

void TMainForm::TViewChange() {
  const Tree::Node N = FTree->Selected();
  if (!N || FTree->Level(N) == 0) {
    SetLabel1(QStringLiteral("Value:"));
    SetValueText(QStringLiteral("< No Item Selected>"), false);
    return;
  }
  const std::string Identifier = FTree->Text(N);
  SetLabel1(DisplayText("Value for " + Identifier + ":"));
  if (!FSetup) return;  // entry nodes exist only while a file is open
  const std::string Value = FSetup->GetValue(FTree->Text(FTree->Parent(N)), Identifier);
  SetValueText(DisplayText(Value), true);
}

void TMainForm::ApplyToRegistry1Click() {
  if (!FSetup) return;  // the item is disabled while no file is open
  BusyCursor Busy;
  ui->SB->showMessage(QStringLiteral("Updating / creating registry entries. Please wait..."));
  // Paints the text and the cursor before the window blocks.
  QCoreApplication::processEvents();
  // A Close the user had already queued may have run just now.
  if (!FSetup) {
    ui->SB->clearMessage();
    return;
  }
  try {
    FSetup->UpdateRegistry(true);
    ui->SB->showMessage(QStringLiteral("Update / create successful"));
    if (AskForEngineTest(this)) FSetup->TestEngine();
  } catch (const std::exception& E) {
    ui->SB->showMessage(QStringLiteral("An error occurred"));
    ShowPlainMessage(E.what());
  }
}
