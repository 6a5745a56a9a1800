#include "mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

#include "app/form/form_texts.h"
#include "app/qt/ui_mainform.h"
#include "application.h"
#include "changes/undoable_update.h"
#include "display_text.h"
#include "platform/platform.h"

namespace {

const QString IniFilesFilter = QString::fromLatin1(form_text::IniFilesFilter);
const QString AllFilesFilter = QString::fromLatin1(form_text::AllFilesFilter);
// lblValue's designed height, one line; a wrapped value makes it taller.
constexpr int ValueLineHeight = 13;

// Names the menu's separators in order, so they can be told apart like the items.
void NameSeparators(QMenu* Menu, std::initializer_list<const char*> Names) {
  auto Name = Names.begin();
  for (QAction* A : Menu->actions())
    if (A->isSeparator() && Name != Names.end()) A->setObjectName(QString::fromLatin1(*Name++));
}

}  // namespace

QtMainForm::QtMainForm(QWidget* Parent) : QMainWindow(Parent), ui(std::make_unique<Ui::MainForm>()) {
  ui->setupUi(this);
  // The form's designed place on the screen; the form file gives only its size.
  move(205, 147);
  setAttribute(Qt::WA_DeleteOnClose);
  NameSeparators(ui->File1, {"N1", "N3"});
  NameSeparators(ui->View1, {"N2"});
  FTree = std::make_unique<QtTree>(ui->TView);
  ui->Label1->adjustSize();  // sized to its caption in whatever font the system gives

  OpenIni = new QFileDialog(this, QString::fromLatin1(form_text::OpenTitle));
  OpenIni->setObjectName(QStringLiteral("OpenIni"));
  // Qt's own dialog, the same on every desktop (and one a test can drive).
  OpenIni->setOption(QFileDialog::DontUseNativeDialog);
  OpenIni->setAcceptMode(QFileDialog::AcceptOpen);
  OpenIni->setFileMode(QFileDialog::ExistingFile);
  OpenIni->setNameFilters({IniFilesFilter, AllFilesFilter});
  OpenIni->selectNameFilter(IniFilesFilter);
  // Queued: the dialog applies the chosen filter's own pattern first.
  connect(OpenIni, &QFileDialog::filterSelected, this, &QtMainForm::LetAllFilesMatchEveryName, Qt::QueuedConnection);
  // Given as designed: a typed name without a dot gains ".*.ini", which names
  // no file, so the dialog refuses it; choosing from the list is unaffected.
  OpenIni->setDefaultSuffix(QString::fromLatin1(form_text::DefaultExtension));

  // FormCreate runs as the form logic is made.
  FForm = std::make_unique<TMainForm>(*this, TMainForm::ServicesFactory([](UserNotices& Notices) {
    return PlatformServices(Notices, DefaultRegistryView);
  }),
                                      [](const std::string& FileName, const SetupServices& Services) {
                                        changes::UpdateWithUndo(FileName, Services, DefaultRegistryView);
                                      });
  TMainForm* Form = FForm.get();
  connect(ui->OpenKVXINIFile1, &QAction::triggered, this, [Form] { Form->OpenKVXINIFile1Click(); });
  connect(ui->CloseKVXINIFile1, &QAction::triggered, this, [Form] { Form->CloseKVXINIFile1Click(); });
  connect(ui->ApplytoRegistry1, &QAction::triggered, this, [Form] { Form->ApplyToRegistry1Click(); });
  connect(ui->E7xit1, &QAction::triggered, this, [Form] { Form->E7xit1Click(); });
  connect(ui->TView, &QTreeWidget::currentItemChanged, this, [Form] { Form->TViewChange(); });
  // lblValue's room below it changes with the window's height.
  ui->ValueArea->installEventFilter(this);
}

QtMainForm::~QtMainForm() {
  // FormDestroy, before the widgets go: clearing the tree as it is destroyed
  // must not ask for a value any more.
  disconnect(ui->TView, nullptr, this, nullptr);
  ui->ValueArea->removeEventFilter(this);
  FForm->FormDestroy();
  FForm.reset();
}

bool QtMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ui->ValueArea && Event->type() == QEvent::Resize) FitValueLabel();
  return QMainWindow::eventFilter(Watched, Event);
}

void QtMainForm::closeEvent(QCloseEvent* Event) {
  if (FForm && !FForm->FormCloseQuery()) {
    Event->ignore();
    return;
  }
  QMainWindow::closeEvent(Event);
}

void QtMainForm::SetCaption(const std::string& Text) { setWindowTitle(FileNameText(Text)); }

void QtMainForm::SetFileCommandsEnabled(bool Enabled) {
  ui->CloseKVXINIFile1->setEnabled(Enabled);
  ui->ApplytoRegistry1->setEnabled(Enabled);
}

void QtMainForm::SetLabel1(const std::string& Text) {
  ui->Label1->setText(DisplayText(Text));
  ui->Label1->adjustSize();  // sized to its caption
}

void QtMainForm::SetValueLabel(const std::string& Text) {
  const QString Shown = DisplayText(Text);
  ui->lblValue->setText(Shown);
  // A value too long for the room stays readable here. A tooltip would read
  // markup in it, so it gets the value escaped, and wraps like any rich text.
  ui->lblValue->setToolTip(Shown.isEmpty() ? QString()
                                           : QStringLiteral("<p style=\"white-space:pre-wrap\">") +
                                                 Shown.toHtmlEscaped() + QStringLiteral("</p>"));
  FitValueLabel();
}

void QtMainForm::FitValueLabel() {
  QLabel* Value = ui->lblValue;
  // One line keeps the designed size; more lines grow downward, down to the
  // foot of the area above the status bar at most.
  const int Wanted = Value->heightForWidth(Value->width());
  const int Room = ui->ValueArea->height() - Value->y();
  const int Height = Wanted < 2 * Value->fontMetrics().lineSpacing() ? ValueLineHeight : std::min(Wanted, Room);
  Value->resize(Value->width(), std::max(ValueLineHeight, Height));
}

void QtMainForm::SetStatus(const std::string& Text) {
  if (Text.empty())
    ui->SB->clearMessage();
  else
    ui->SB->showMessage(DisplayText(Text));
}

std::string QtMainForm::ProgramFolder() { return FileNameBytes(QCoreApplication::applicationDirPath() + u'/'); }

std::optional<std::string> QtMainForm::ChooseFile(const std::string& InitialDir) {
  // The user may have browsed elsewhere last time; each Open starts here.
  OpenIni->setDirectory(FileNameText(InitialDir));
  if (OpenIni->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList Chosen = OpenIni->selectedFiles();
  if (Chosen.isEmpty()) return std::nullopt;
  return FileNameBytes(Chosen.constFirst());
}

std::string QtMainForm::FolderOf(const std::string& FileName) {
  return FileNameBytes(QFileInfo(FileNameText(FileName)).absolutePath() + u'/');
}

// "*.*" means every file on Windows, but here it would hide every name without
// a dot: the filter keeps its caption and lets every file through.
void QtMainForm::LetAllFilesMatchEveryName() {
  if (OpenIni->selectedNameFilter() != AllFilesFilter) return;
  if (auto* Files = OpenIni->findChild<QFileSystemModel*>()) Files->setNameFilters({QStringLiteral("*")});
}

bool QtMainForm::AskYesNo(const std::string& Text) {
  QMessageBox Box(QMessageBox::Question, QString::fromLatin1(form_text::ConfirmTitle), DisplayText(Text),
                  QMessageBox::NoButton, this);
  Box.setTextFormat(Qt::PlainText);
  QPushButton* Yes = Box.addButton(QMessageBox::Yes);
  Box.addButton(QMessageBox::No)->setText(QString::fromLatin1(form_text::NoButton));
  Yes->setText(QString::fromLatin1(form_text::YesButton));
  Box.exec();
  return Box.clickedButton() == Yes;
}

void QtMainForm::ShowInformation(const std::string& Text) {
  QMessageBox Box(QMessageBox::Information, QString::fromLatin1(form_text::InformationTitle), DisplayText(Text),
                  QMessageBox::Ok, this);
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

// No icon, one OK, the application's title; without a parent the box is
// centred on the screen.
void QtMainForm::ShowMessage(const std::string& Text) {
  QMessageBox Box(QMessageBox::NoIcon, QCoreApplication::applicationName(), DisplayText(Text), QMessageBox::Ok);
  Box.setTextFormat(Qt::PlainText);
  Box.exec();
}

void QtMainForm::ShowFailuresLater() {
  QPointer<QtMainForm> Self(this);
  TApplication::AfterEvent([Self] {
    if (Self && Self->FForm) Self->FForm->ShowFailures();
  });
}

void QtMainForm::ShowFailure(const std::string& Text) { TApplication::ShowFailure(Text); }

void QtMainForm::SetBusyCursor(bool Busy) {
  if (Busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void QtMainForm::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void QtMainForm::CloseWindow() { close(); }
