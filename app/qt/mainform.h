// QtMainForm: the program's one window on Linux, a Qt Designer form. It shows
// what the form logic (TMainForm) asks through the view interface and hands
// the user's commands to it; the behaviour itself lives in TMainForm.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "app/form/form_view.h"
#include "app/form/main_form.h"
#include "qt_tree.h"

class QFileDialog;
namespace Ui {
class MainForm;
}

class QtMainForm : public QMainWindow, public FormView {
  Q_OBJECT

 public:
  // The window destroys itself when it is closed, as the main window goes
  // when the application ends; the setup object goes with it.
  explicit QtMainForm(QWidget* Parent = nullptr);
  ~QtMainForm() override;

  // The view.
  void SetCaption(const std::string& Text) override;
  void SetFileCommandsEnabled(bool Enabled) override;
  Tree& TView() override { return *FTree; }
  void SetLabel1(const std::string& Text) override;
  void SetValueLabel(const std::string& Text) override;
  void SetStatus(const std::string& Text) override;
  std::string ProgramFolder() override;
  std::optional<std::string> ChooseFile(const std::string& InitialDir) override;
  std::string FolderOf(const std::string& FileName) override;
  bool AskYesNo(const std::string& Text) override;
  void ShowInformation(const std::string& Text) override;
  void ShowMessage(const std::string& Text) override;
  void ShowFailuresLater() override;
  void ShowFailure(const std::string& Text) override;
  void SetBusyCursor(bool Busy) override;
  void ProcessPendingEvents() override;
  void CloseWindow() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  // A close while Apply runs waits for its end (the form logic decides).
  void closeEvent(QCloseEvent* Event) override;

 private:
  void FitValueLabel();
  void LetAllFilesMatchEveryName();

  std::unique_ptr<Ui::MainForm> ui;
  QFileDialog* OpenIni = nullptr;
  std::unique_ptr<QtTree> FTree;
  std::unique_ptr<TMainForm> FForm;
};
