// Drives the real window in Qt Test: triggers actions through the event loop
// (so failures take the same road to the application's notify() as a menu
// click) and answers the real modal dialogs as they appear.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/test_support.h"

namespace window_driver {

// A home and a configuration folder of its own for the test program, set
// before the application object exists: the file dialog keeps its history in
// QtProject.conf there, never in the user's own settings.
class TemporaryHome {
 public:
  TemporaryHome() {
    setenv("HOME", FDir.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", ConfigFolder().c_str(), 1);
  }
  std::string ConfigFolder() const { return FDir.File(".config"); }

 private:
  testing_support::TempDir FDir;
};

// Answers the modal dialogs of one command in order: each step gets the next
// newly shown modal widget. A dialog beyond the steps is recorded in
// Unexpected and dismissed, so a wrong dialog fails the test instead of
// hanging it.
class ModalScript {
 public:
  using Step = std::function<void(QWidget*)>;

  explicit ModalScript(std::vector<Step> Steps) : FSteps(std::move(Steps)) { Poll(); }
  ~ModalScript() { *FAlive = false; }
  ModalScript(const ModalScript&) = delete;
  ModalScript& operator=(const ModalScript&) = delete;

  bool AllStepsRan() const { return FNext == FSteps.size(); }
  QStringList Unexpected;

 private:
  void Poll() {
    // A fresh single shot each time: the next poll can run while a step is
    // still waiting in a nested dialog of its own.
    QTimer::singleShot(10, qApp, [this, Alive = FAlive] {
      if (!*Alive) return;
      Poll();
      Check();
    });
  }

  void Check() {
    FHandled.removeIf([](const QPointer<QWidget>& W) { return !W || !W->isVisible(); });
    QWidget* W = QApplication::activeModalWidget();
    if (!W || !W->isVisible() || FHandled.contains(W)) return;
    FHandled.append(W);
    if (FNext < FSteps.size()) {
      FSteps[FNext++](W);
      return;
    }
    auto* Box = qobject_cast<QMessageBox*>(W);
    Unexpected << W->windowTitle() + QStringLiteral(": ") + (Box ? Box->text() : QString());
    if (auto* Dialog = qobject_cast<QDialog*>(W)) Dialog->done(QDialog::Rejected);
  }

  std::vector<Step> FSteps;
  size_t FNext = 0;
  QList<QPointer<QWidget>> FHandled;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// Triggers A from a queued call, as a menu click does from an event, and
// returns when the command (and any failure display) has ended.
inline bool Invoke(QAction* A) {
  auto Finished = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      A,
      [A, Finished] {
        struct SetOnExit {
          bool& Flag;
          ~SetOnExit() { Flag = true; }
        } Guard{*Finished};
        A->trigger();
      },
      Qt::QueuedConnection);
  return QTest::qWaitFor([&] { return *Finished; }, 30000);
}

// What a message box showed.
struct BoxSeen {
  bool IsBox = false;
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
  Qt::TextFormat Format = Qt::AutoText;
  QRect Geometry;
};

// Reads the message box W, then clicks its button captioned Click (the only
// one when Click is empty).
inline ModalScript::Step ReadBox(BoxSeen* Seen, const QString& Click = QString()) {
  return [Seen, Click](QWidget* W) {
    auto* Box = qobject_cast<QMessageBox*>(W);
    if (!Box) {
      if (auto* Dialog = qobject_cast<QDialog*>(W)) Dialog->done(QDialog::Rejected);
      return;
    }
    Seen->IsBox = true;
    Seen->Title = Box->windowTitle();
    Seen->Text = Box->text();
    Seen->Icon = Box->icon();
    Seen->Format = Box->textFormat();
    Seen->Geometry = Box->frameGeometry();
    QAbstractButton* Target = nullptr;
    for (QAbstractButton* B : Box->buttons()) {
      Seen->Buttons << B->text();
      if (Click.isEmpty() || B->text() == Click) Target = B;
    }
    if (Target)
      Target->click();
    else
      Box->done(QDialog::Rejected);
  };
}

// Chooses Path in the open-file dialog, after noting the folder it started in.
inline ModalScript::Step ChooseFile(const QString& Path, QString* StartedIn = nullptr) {
  return [Path, StartedIn](QWidget* W) {
    auto* Dialog = qobject_cast<QFileDialog*>(W);
    if (!Dialog) {
      if (auto* D = qobject_cast<QDialog*>(W)) D->done(QDialog::Rejected);
      return;
    }
    if (StartedIn) *StartedIn = Dialog->directory().absolutePath();
    // Typed into the name field, as a user would; selectFile() leaves a
    // focused field alone. A file still selected in the list from the last
    // time would win over the typed name: typing deselects it only while the
    // field has the focus, which an offscreen window may not give it.
    for (QAbstractItemView* View : Dialog->findChildren<QAbstractItemView*>())
      if (View->selectionModel()) View->selectionModel()->clearSelection();
    auto* Name = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (Name) Name->setText(Path);
    static_cast<QDialog*>(Dialog)->accept();  // accept() is protected in QFileDialog
    // Refused (the refusal was dismissed as unexpected): give up instead of hanging.
    if (Dialog->isVisible()) {
      QTest::qFail(qPrintable(QStringLiteral("the open-file dialog refused ") + Path), __FILE__, __LINE__);
      static_cast<QDialog*>(Dialog)->reject();
    }
  };
}

// Cancels the open-file dialog, after noting the folder it started in.
inline ModalScript::Step CancelFile(QString* StartedIn = nullptr) {
  return [StartedIn](QWidget* W) {
    if (auto* Dialog = qobject_cast<QFileDialog*>(W); Dialog && StartedIn)
      *StartedIn = Dialog->directory().absolutePath();
    if (auto* D = qobject_cast<QDialog*>(W)) D->done(QDialog::Rejected);
  };
}

}  // namespace window_driver
