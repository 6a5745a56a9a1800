// The Apply to Registry command end to end: the real registry store (a
// temporary one) and the engine stand-in, loaded through the DLLPATH the
// update has just written.
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QStatusBar>
#include <cerrno>
#include <cstring>

#include "app/qt/application.h"
#include "app/qt/mainform.h"
#include "changes/undoable_update.h"
#include "registry/registry_store.h"
#include "tests/support/test_support.h"
#include "window_driver.h"

using namespace testing_support;
using namespace window_driver;

namespace {

// fromStdString reads the bytes as UTF-8, so a path or text built as std::string compares equal to
// what the window shows only if both sides hold the same UTF-8.
QString Q(const std::string& S) { return QString::fromStdString(S); }

// The title expected on the failure box. completeBaseName drops just the last extension, so an
// executable called a.b.exe would give "a.b".
QString AppTitle() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

// Builds a file the update accepts. KVX_ENGINE_DIR has to be a string literal, because it is
// joined to its neighbours at compile time. ConfigFile decides how the engine test ends: an
// existing file lets it succeed, a missing one makes the engine refuse to start. MaxFileHandles is
// the value answeringNoWritesAndRunsNoTest later reads back from the registry.
std::string NetworkIni(const std::string& ConfigFile, const std::string& MaxFileHandles) {
  return "[Quorvel]\n"
         "DLLPATH=" KVX_ENGINE_DIR
         "\n"
         "CONFIGFILE01=" +
         ConfigFile +
         "\n"
         "[ZQW32]\n"
         "ZQAPIPATH=/opt/zq\n"
         "[Quorvel\\Settings\\SYSTEM\\INIT]\n"
         "MAXFILEHANDLES=" +
         MaxFileHandles +
         "\n"
         "LOCALSHARE=FALSE\n";
}

// Compared character by character with the box's text, so the two spaces after the full stop and
// the missing question mark are part of what is expected.
const QString Question = QStringLiteral("Update successful.  Would you like to do a basic KVX initialization test");

// overrideCursor() returns null while no override is set, hence the null test before the shape is
// read.
bool BusyCursorShown() {
  return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

}  // namespace

class TestApply : public QObject {
  Q_OBJECT

 private:
  // Turns null when the window is destroyed, so cleanup() can delete it even after a test in which
  // the window closed and went by itself.
  QPointer<QtMainForm> Form;
  std::unique_ptr<TempDir> Dir;
  std::unique_ptr<TempRegistry> Registry;
  std::string ConfigFile;

  QAction* Apply() { return Form->findChild<QAction*>(QStringLiteral("ApplytoRegistry1")); }
  QString Status() { return Form->findChild<QStatusBar*>(QStringLiteral("SB"))->currentMessage(); }

  // Overwrites net.ini with Content and opens it the way a user does. A test may call it again to
  // reload a changed file. The last check makes sure Apply is enabled, since triggering a disabled
  // action would do nothing.
  void OpenNetworkFile(const std::string& Content) {
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, Content);
    // Set up before the command is invoked, because the dialog is modal and opens inside Invoke.
    ModalScript Script({ChooseFile(Q(Net))});
    QVERIFY(Invoke(Form->findChild<QAction*>(QStringLiteral("OpenKVXINIFile1"))));
    QVERIFY(Script.AllStepsRan() && Script.Unexpected.isEmpty());
    QVERIFY(Apply()->isEnabled());
  }

  // Opens the store anew on each call, so it sees what is really stored and not something the
  // window holds in memory. A missing key, a missing value and a value of another type than String
  // all give nullopt, so a comparison with a text also checks the type.
  std::optional<std::string> RegistryValue(const std::string& Key, const std::string& Name) {
    const auto Store = registry::Store::Open(Registry->StorePath(), registry::Store::Access::Read);
    const auto K = Store->FindKey(Key);
    if (!K) return std::nullopt;
    const auto V = Store->GetValue(*K, Name);
    if (!V || V->Type != TypeCode(RegType::String)) return std::nullopt;
    return V->Data;
  }

 private slots:
  // The folder and the registry come before the window, so the window finds them in place from its
  // start. The configuration file is written too, since the engine test needs CONFIGFILE01 to name
  // an existing file.
  void init() {
    Dir = std::make_unique<TempDir>();
    Registry = std::make_unique<TempRegistry>();
    ConfigFile = Dir->File("kvx.cfg");
    WriteFile(ConfigFile, "[KVX]\nNETDIR=/srv/kvx\n");
    Form = new QtMainForm;
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form));
  }

  // Undoes init() in reverse: the window goes first, while the folder with its working copy and
  // the registry still exist.
  void cleanup() {
    delete Form.data();
    Registry.reset();
    Dir.reset();
  }

  void answeringNoWritesAndRunsNoTest() {
    OpenNetworkFile(NetworkIni(ConfigFile, "60"));
    // Seen while the command lets pending messages through, before the work.
    QString StatusWhilePending;
    bool BusyWhilePending = false;
    connect(Form->findChild<QStatusBar*>(QStringLiteral("SB")), &QStatusBar::messageChanged, this,
            [&](const QString& Text) {
              // The zero timer fires when events are next processed, not inside this signal. The
              // status and cursor are therefore sampled while Apply lets pending messages through.
              if (Text.startsWith(QStringLiteral("Updating")))
                QTimer::singleShot(0, this, [&] {
                  StatusWhilePending = Status();
                  BusyWhilePending = BusyCursorShown();
                });
            });
    BoxSeen Confirm;
    bool BusyDuringQuestion = false;
    // The cursor is sampled before ReadBox presses No, because that press ends the box and lets
    // the command go on to restore the cursor.
    ModalScript Script({[&](QWidget* W) {
      BusyDuringQuestion = BusyCursorShown();
      ReadBox(&Confirm, QStringLiteral("&No"))(W);
    }});
    QVERIFY(Invoke(Apply()));

    QCOMPARE(StatusWhilePending, QStringLiteral("Updating / creating registry entries. Please wait..."));
    QVERIFY(BusyWhilePending);
    QVERIFY(Script.AllStepsRan());
    QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
    QCOMPARE(Confirm.Title, QStringLiteral("Confirm"));
    QCOMPARE(Confirm.Icon, QMessageBox::Question);
    QCOMPARE(Confirm.Text, Question);
    QCOMPARE(Confirm.Buttons, QStringList({"&Yes", "&No"}));
    QVERIFY(BusyDuringQuestion);
    QCOMPARE(Status(), QStringLiteral("Update / create successful"));
    QVERIFY(!QApplication::overrideCursor());
    // The section name from the file is appended to SOFTWARE\Halvorn, so
    // [Quorvel\Settings\SYSTEM\INIT] ends up under this key.
    QCOMPARE(RegistryValue("SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES"),
             std::optional<std::string>("60"));
    QCOMPARE(RegistryValue("SOFTWARE\\Halvorn\\Quorvel", "DLLPATH"), std::optional<std::string>(KVX_ENGINE_DIR));
    // The window's Apply took its undo first, beside the store.
    const auto History = changes::OpenUndoHistory(false);
    QVERIFY(History);
    const auto Undos = History->List();
    QCOMPARE(Undos.size(), size_t{1});
    QCOMPARE(Undos[0].File, Dir->File("net.ini"));
    QCOMPARE(Undos[0].Result, std::string("Update / create successful"));
  }

  void answeringYesRunsTheEngineTest() {
    OpenNetworkFile(NetworkIni(ConfigFile, "60"));
    // Twice: the test leaves the engine shut down, so it can run again.
    for (int Run = 0; Run < 2; ++Run) {
      // New records for each run, so the second run cannot pass on texts left by the first.
      BoxSeen Confirm, Notice;
      ModalScript Script({ReadBox(&Confirm, QStringLiteral("&Yes")), ReadBox(&Notice)});
      QVERIFY(Invoke(Apply()));
      QVERIFY(Script.AllStepsRan());
      QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
      QCOMPARE(Notice.Title, QStringLiteral("Information"));
      QCOMPARE(Notice.Icon, QMessageBox::Information);
      QCOMPARE(Notice.Text, QStringLiteral("All tests completed successfully"));
      QCOMPARE(Notice.Buttons, QStringList({"OK"}));
      QCOMPARE(Status(), QStringLiteral("Update / create successful"));
      QVERIFY(!QApplication::overrideCursor());
    }
  }

  // Pending messages are handled before the work: a Close waiting there runs
  // first, and the command then finds no file to apply.
  void closeWaitingInTheQueueEndsApplyQuietly() {
    OpenNetworkFile(NetworkIni(ConfigFile, "60"));
    QAction* Close = Form->findChild<QAction*>(QStringLiteral("CloseKVXINIFile1"));
    // The signal is emitted from within Apply, so Close is queued instead of triggered here. It
    // then runs at the point where Apply processes pending messages.
    connect(Form->findChild<QStatusBar*>(QStringLiteral("SB")), &QStatusBar::messageChanged, this,
            [Close](const QString& Text) {
              if (Text.startsWith(QStringLiteral("Updating")))
                QMetaObject::invokeMethod(
                    Close, [Close] { Close->trigger(); }, Qt::QueuedConnection);
            });
    // With no steps, a question or failure box would be recorded in Unexpected.
    ModalScript Script({});
    QVERIFY(Invoke(Apply()));
    QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
    QVERIFY(!Apply()->isEnabled());
    QCOMPARE(Status(), QString());
    QVERIFY(!QApplication::overrideCursor());
    const auto Store = registry::Store::Open(Registry->StorePath(), registry::Store::Access::Write);
    QVERIFY(!Store->FindKey("SOFTWARE\\Halvorn\\Quorvel"));
  }

  // The window closed (the close box, Alt+F4) while Apply lets pending
  // messages through: Apply runs to its end on a window still there, and the
  // window closes after it.
  void closeAskedForDuringApplyWaitsForItsEnd() {
    OpenNetworkFile(NetworkIni(ConfigFile, "60"));
    // The lambdas copy this QPointer, and each copy turns null when the window is destroyed. That
    // lets the step below tell a destroyed window from a hidden one without touching freed memory.
    QPointer<QtMainForm> Window = Form;
    connect(Form->findChild<QStatusBar*>(QStringLiteral("SB")), &QStatusBar::messageChanged, this,
            [Window](const QString& Text) {
              if (Text.startsWith(QStringLiteral("Updating")))
                QMetaObject::invokeMethod(
                    Window, [Window] { Window->close(); }, Qt::QueuedConnection);
            });
    BoxSeen Confirm;
    bool ShownDuringQuestion = false;
    ModalScript Script({[&](QWidget* W) {
      ShownDuringQuestion = Window && Window->isVisible();
      ReadBox(&Confirm, QStringLiteral("&No"))(W);
    }});
    QVERIFY(Invoke(Apply()));
    QVERIFY(Script.AllStepsRan());
    QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
    QCOMPARE(Confirm.Text, Question);
    QVERIFY2(ShownDuringQuestion, "the window closed while Apply still ran");
    QCOMPARE(RegistryValue("SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES"),
             std::optional<std::string>("60"));
    // Then the close goes through: the window goes, and its working copy with it.
    QTRY_VERIFY(!Window);
    QVERIFY(!QFileInfo::exists(Q(Dir->File("~working.ini"))));
  }

  void failingUpdateNeverAsks() {
    const std::string Net = Dir->File("net.ini");
    // Only [Quorvel] is present, without the other two sections NetworkIni writes. The command is
    // given twice to show that a failure leaves the window ready to report the same thing again.
    OpenNetworkFile("[Quorvel]\nDLLPATH=/opt/kvx\nCONFIGFILE01=/opt/kvx/kvx.cfg\n");
    for (int Run = 0; Run < 2; ++Run) {
      BoxSeen Failure;
      ModalScript Script({ReadBox(&Failure)});
      QVERIFY(Invoke(Apply()));
      QVERIFY(Script.AllStepsRan());
      QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
      // The message as it is, no full stop added; its LF CR shows as one line break.
      QCOMPARE(Failure.Text, Q("Could not find KVX entries in open INI file.\n   FILE: " + Net));
      QCOMPARE(Failure.Icon, QMessageBox::NoIcon);
      QCOMPARE(Failure.Title, AppTitle());
      QCOMPARE(Failure.Buttons, QStringList({"OK"}));
      const QPoint ScreenCentre = Form->screen()->availableGeometry().center();
      // Two pixels of slack, because halving odd sizes rounds: an offset of (1,1) adds up to 2 and
      // passes, (2,1) adds up to 3 and fails.
      QVERIFY2((Failure.Geometry.center() - ScreenCentre).manhattanLength() <= 2,
               qPrintable(QStringLiteral("box at %1,%2").arg(Failure.Geometry.x()).arg(Failure.Geometry.y())));
      QCOMPARE(Status(), QStringLiteral("An error occurred"));
      QVERIFY(!QApplication::overrideCursor());
    }
    // The maker key was made before the check failed; no section was written.
    const auto Store = registry::Store::Open(Registry->StorePath(), registry::Store::Access::Read);
    QVERIFY(Store->FindKey("SOFTWARE\\Halvorn"));
    QVERIFY(!Store->FindKey("SOFTWARE\\Halvorn\\Quorvel"));
  }

  void failingEngineTestShowsTheEngineTextThenASecondApplyWorks() {
    // Only the name is made; the file is never written. The update itself does not mind, so the
    // question is still asked and the failure comes from the engine test after it.
    const std::string Missing = Dir->File("missing.cfg");
    OpenNetworkFile(NetworkIni(Missing, "60"));
    BoxSeen Confirm, Failure;
    {
      // The block ends this script before OpenNetworkFile below starts its own.
      ModalScript Script({ReadBox(&Confirm, QStringLiteral("&Yes")), ReadBox(&Failure)});
      QVERIFY(Invoke(Apply()));
      QVERIFY(Script.AllStepsRan());
      QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
    }
    QCOMPARE(Failure.Icon, QMessageBox::NoIcon);
    QCOMPARE(Failure.Buttons, QStringList({"OK"}));
    // The engine did not start, so its own explanation comes without the test's
    // prefix: one line per context, the last one's line break kept.
    QCOMPARE(Failure.Text, QStringLiteral("The configuration file named by CONFIGFILE01 does not exist\n"
                                          "CONFIGFILE01 = ") +
                               Q(Missing) + u'\n' + QString::fromLocal8Bit(std::strerror(ENOENT)) + u'\n');
    QCOMPARE(Status(), QStringLiteral("An error occurred"));
    QVERIFY(!QApplication::overrideCursor());

    // Mend the setting in the file, reopen it, and the same command succeeds.
    OpenNetworkFile(NetworkIni(ConfigFile, "60"));
    BoxSeen Notice;
    ModalScript Script({ReadBox(&Confirm, QStringLiteral("&Yes")), ReadBox(&Notice)});
    QVERIFY(Invoke(Apply()));
    QVERIFY(Script.AllStepsRan());
    QCOMPARE(Notice.Text, QStringLiteral("All tests completed successfully"));
    QCOMPARE(Status(), QStringLiteral("Update / create successful"));
  }
};

// Home is made before the application and, being destroyed in reverse order, outlives it. Quitting
// on the last closed window is turned off because tests close and delete windows while later tests
// still need the event loop.
int main(int argc, char** argv) {
  const TemporaryHome Home;
  TApplication App(argc, argv);
  App.setQuitOnLastWindowClosed(false);
  TestApply Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "tests/window/tst_apply.moc"
