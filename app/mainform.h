// TMainForm: the program's one window. It owns the setup object of the open
// network configuration file and runs the menu and tree commands.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "application.h"
#include "dialog_notices.h"
#include "qt_tree.h"
#include "services.h"
#include "setup_kvx.h"

class QFileDialog;
namespace Ui {
class MainForm;
}

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // The window destroys itself when it is closed, as the main window goes
  // when the application ends; the setup object goes with it.
  explicit TMainForm(QWidget* Parent = nullptr);
  ~TMainForm() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void OpenKVXINIFile1Click();
  void CloseKVXINIFile1Click();
  void E7xit1Click();
  void TViewChange();
  void ApplyToRegistry1Click();

  // Connects Signal of Sender to Handler; a failure the handler raises ends
  // it and goes on to the application's default display.
  template <typename Sender, typename Signal>
  void ConnectHandler(Sender* From, Signal Sig, void (TMainForm::*Handler)()) {
    connect(From, Sig, this, [this, Handler] { RunHandler([this, Handler] { (this->*Handler)(); }); });
  }

  void SetFileCommandsEnabled(bool Enabled);
  void SetLabel1(const QString& Text);
  // Text in lblValue; an entry's value is also its tooltip, whole.
  void SetValueText(const QString& Text, bool IsValue);
  void FitValueLabel();
  void LetAllFilesMatchEveryName();

  std::unique_ptr<Ui::MainForm> ui;
  QFileDialog* OpenIni = nullptr;
  // The open dialog's initial folder: empty until the first Open.
  QString FInitialDir;
  std::unique_ptr<QtTree> FTree;
  DialogNotices FNotices;
  SetupServices FServices;
  std::unique_ptr<TSetupKVX> FSetup;
};
