// The main window: layout, menus, the open-file dialog, the two window states,
// browsing, the working copies and the default failure display.
#include <sys/stat.h>

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextDocument>
#include <QTreeWidget>
#include <cerrno>
#include <cstring>

#include "app/form/form_texts.h"
#include "app/qt/application.h"
#include "app/qt/display_text.h"
#include "app/qt/mainform.h"
#include "tests/support/test_support.h"
#include "window_driver.h"

using namespace testing_support;
using namespace window_driver;

namespace {

// The tests reach entries by position, so the order matters. UNUSED has an empty value and gets no
// tree item, which makes the children of [Quorvel] DLLPATH 0, CONFIGFILE01 1 and LOGLEVEL 2.
// LOGLEVEL holds the word ERROR on purpose for valueErrorIsShown.
const char* const NetworkIni =
    "[Quorvel]\n"
    "DLLPATH=/opt/kvx/bin\n"
    "CONFIGFILE01=/opt/kvx/kvx.cfg\n"
    "UNUSED=\n"
    "LOGLEVEL=ERROR\n"
    "[ZQW32]\n"
    "ZQAPIPATH=/opt/zq\n"
    "[Quorvel\\Settings\\SYSTEM\\INIT]\n"
    "MAXFILEHANDLES=60\n";

// Reads the bytes as UTF-8. Texts with other bytes go through DisplayText instead, as in
// oddBytesReachTheLookupUnchanged.
QString Q(const std::string& S) { return QString::fromStdString(S); }

// The application's title: the executable's name without its extension.
QString AppTitle() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

// The sections in the order the tree shows them, so comparing with a list also checks that the
// file's order is kept.
QStringList TopLevelTexts(QTreeWidget* View) {
  QStringList Texts;
  for (int I = 0; I < View->topLevelItemCount(); ++I) Texts << View->topLevelItem(I)->text(0);
  return Texts;
}

// The identifiers directly below one section, again in tree order.
QStringList ChildTexts(QTreeWidgetItem* Item) {
  QStringList Texts;
  for (int I = 0; I < Item->childCount(); ++I) Texts << Item->child(I)->text(0);
  return Texts;
}

// The names an open-file dialog's list shows, sorted.
QStringList Listed(QAbstractItemView* List) {
  // The rows are counted below rootIndex(), the folder on show, because the dialog's model also
  // holds the folders above it.
  QStringList Names;
  for (int Row = 0; Row < List->model()->rowCount(List->rootIndex()); ++Row)
    Names << List->model()->index(Row, 0, List->rootIndex()).data().toString();
  // Sorting keeps the comparison independent of the order in which the dialog lists the files.
  Names.sort();
  return Names;
}

// Clicks an item with the mouse, the way a user selects it.
void ClickItem(QTreeWidget* View, QTreeWidgetItem* Item) {
  // Scrolling also expands a collapsed parent. Without it the child of a closed section has an
  // empty rectangle, and the click would miss it.
  View->scrollToItem(Item);
  QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, View->visualItemRect(Item).center());
}

}  // namespace

// Every test, and every row of a data-driven one, starts with a new window, folder and registry
// from init(). Controls are found by their object names, files are opened through the real dialog
// with Open, and entries are picked with ClickItem. Results are checked both on screen and on
// disk, where the working copy ~working.ini lies beside the opened file.
class TestBrowse : public QObject {
  Q_OBJECT

 private:
  // Turns null when the window is destroyed, which exitWithAFileOpenDeletesTheWorkingCopy waits
  // for and which makes the delete in cleanup() harmless after it.
  QPointer<QtMainForm> Form;
  std::unique_ptr<TempDir> Dir;
  std::unique_ptr<TempRegistry> Registry;

  // Stops the whole program if a control is missing. QVERIFY cannot be used here, because it
  // returns without a value and this function must return a pointer.
  template <typename T>
  T* Find(const char* Name) {
    T* W = Form->findChild<T*>(QString::fromLatin1(Name));
    if (!W) qFatal("no %s named %s", T::staticMetaObject.className(), Name);
    return W;
  }
  QTreeWidget* TView() { return Find<QTreeWidget>("TView"); }
  QString Label1() { return Find<QLabel>("Label1")->text(); }
  QString LblValue() { return Find<QLabel>("lblValue")->text(); }
  QAction* Action(const char* Name) { return Find<QAction>(Name); }
  // Close and Apply are both tied to an open file, so they must agree. One answer for the pair is
  // enough for the tests, and a disagreement ends the run at once.
  bool CommandsEnabled() {
    const bool Close = Action("CloseKVXINIFile1")->isEnabled();
    if (Close != Action("ApplytoRegistry1")->isEnabled()) qFatal("Close and Apply disagree");
    return Close;
  }
  QString WorkingCopy(const std::string& Folder) { return Q(Folder + "/~working.ini"); }

  // Opens Path through the real dialog; returns the folder the dialog started in.
  QString Open(const QString& Path) {
    // Filled by the dialog step before it chooses Path. secondOpenReplacesTheWorkingCopy uses it
    // to see that the dialog remembers the last folder.
    QString StartedIn;
    ModalScript Script({ChooseFile(Path, &StartedIn)});
    // These checks use qFatal for the same reason as Find: the function returns a value. A test
    // that expects the open to fail therefore writes its own script instead of calling Open.
    if (!Invoke(Action("OpenKVXINIFile1"))) qFatal("Open did not finish");
    if (!Script.AllStepsRan() || !Script.Unexpected.isEmpty())
      qFatal("Open: unexpected dialogs %s", qPrintable(Script.Unexpected.join(u'|')));
    return StartedIn;
  }

 private slots:
  // The window is made last and waited for until it is exposed, since the tests send real mouse
  // clicks and measure geometry.
  void init() {
    Dir = std::make_unique<TempDir>();
    Registry = std::make_unique<TempRegistry>();
    Form = new QtMainForm;
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form));
  }

  // The window goes before the folder, so that it can still delete its working copy there.
  void cleanup() {
    delete Form.data();
    Registry.reset();
    Dir.reset();
  }

  void startsWithNoFileOpen() {
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine"));
    QVERIFY(!CommandsEnabled());
    QCOMPARE(TView()->topLevelItemCount(), 0);
    QCOMPARE(Label1(), QStringLiteral("Value:"));
    // The label is as large as its text needs. openBrowseAndClose checks this again after the text
    // has grown to "Value for DLLPATH:".
    QCOMPARE(Find<QLabel>("Label1")->size(), Find<QLabel>("Label1")->sizeHint());
    // Empty at the start, whereas after a close it reads "< No Item Selected>": that text is set
    // by a change of selection, and there has been none yet.
    QCOMPARE(LblValue(), QString());
    QCOMPARE(Find<QStatusBar>("SB")->currentMessage(), QString());
  }

  void layoutFollowsTheDesign() {
    auto* Panel1 = Find<QWidget>("Panel1");
    auto* Panel2 = Find<QWidget>("Panel2");
    auto* SB = Find<QStatusBar>("SB");
    auto* Label = Find<QLabel>("Label1");
    auto* Value = Find<QLabel>("lblValue");
    QCOMPARE(TView()->parentWidget(), Panel1);
    QVERIFY(Panel2->isAncestorOf(Label) && Panel2->isAncestorOf(Value) && Panel2->isAncestorOf(SB));
    QCOMPARE(Form->pos(), QPoint(205, 147));
    QCOMPARE(Panel1->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(Panel1->width(), 400);
    QCOMPARE(Panel2->x(), 400);
    // One pixel is left free on each side: Panel1 is 400 wide, so the tree is 400 - 2 = 398.
    QCOMPARE(TView()->geometry(), QRect(1, 1, 398, Panel1->height() - 2));
    QCOMPARE(Label->mapTo(Panel2, QPoint(0, 0)), QPoint(12, 12));
    QCOMPARE(Value->mapTo(Panel2, QPoint(0, 0)), QPoint(16, 32));
    QCOMPARE(Value->size(), QSize(265, 13));
    QCOMPARE(TView()->indentation(), 19);
    QCOMPARE(TView()->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(Form->font().family(), QStringLiteral("MS Sans Serif"));
    QVERIFY(Label->textFormat() == Qt::PlainText && Value->textFormat() == Qt::PlainText);

    // Panel1 keeps its width; Panel2 and the status bar at its foot stretch.
    for (const QSize Size : {QSize(791, 369), QSize(1100, 600)}) {
      Form->resize(Size);
      // Gives the event loop time to carry out the resize before anything is measured.
      QTest::qWait(20);
      QCOMPARE(Panel1->width(), 400);
      QCOMPARE(Panel2->x() + Panel2->width(), Form->centralWidget()->width());
      const QRect Bar(SB->mapTo(Panel2, QPoint(0, 0)), SB->size());
      // The bar is 19 high with one pixel around it. In a Panel2 300 high it starts at 300 - 1 -
      // 19 = 280 and ends at 299.
      QCOMPARE(Bar, QRect(1, Panel2->height() - 1 - 19, Panel2->width() - 2, 19));
    }
  }

  // One row for each menu entry, separators included. The index is the position in the menu, so
  // moving an entry means renumbering the rows after it.
  void menus_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");  // empty for a separator
    QTest::addColumn<bool>("enabled");
    QTest::newRow("open") << "File1" << 0 << "OpenKVXINIFile1"
                          << "&Open KVX INI File..." << true;
    // Disabled here, as Apply is below, because each row looks at a new window with no file open.
    QTest::newRow("close") << "File1" << 1 << "CloseKVXINIFile1"
                           << "&Close KVX INI File" << false;
    QTest::newRow("N1") << "File1" << 2 << "N1"
                        << "" << true;
    QTest::newRow("apply") << "File1" << 3 << "ApplytoRegistry1"
                           << "&Apply to Registry" << false;
    QTest::newRow("N3") << "File1" << 4 << "N3"
                        << "" << true;
    QTest::newRow("exit") << "File1" << 5 << "E7xit1"
                          << "E&xit" << true;
    QTest::newRow("as text") << "View1" << 0 << "INIFileA1"
                             << "INI File As Text..." << true;
    QTest::newRow("N2") << "View1" << 1 << "N2"
                        << "" << true;
    QTest::newRow("refresh") << "View1" << 2 << "RefreshList1"
                             << "RefreshList" << true;
  }

  // Runs once per row of menus_data, each time with a new window.
  void menus() {
    QFETCH(QString, menu);
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    auto* Bar = Find<QMenuBar>("MainMenu1");
    QCOMPARE(Bar->actions().size(), 2);
    QCOMPARE(Bar->actions().at(0)->text(), QStringLiteral("&File"));
    QCOMPARE(Bar->actions().at(1)->text(), QStringLiteral("&View"));
    auto* Menu = Find<QMenu>(qPrintable(menu));
    // The counts catch an added entry that no row describes. They have to change together with
    // menus_data.
    QCOMPARE(Menu->actions().size(), menu == u"File1" ? 6 : 3);
    QAction* A = Menu->actions().at(index);
    QCOMPARE(A->objectName(), name);
    QCOMPARE(A->isSeparator(), caption.isEmpty());
    if (!caption.isEmpty()) QCOMPARE(A->text(), caption);
    QCOMPARE(A->isEnabled(), enabled);
    QVERIFY(A->shortcuts().isEmpty());
  }

  void viewItemsDoNothing() {
    // An empty script: a dialog opened by either command would be recorded in Unexpected.
    ModalScript Script({});
    QVERIFY(Invoke(Action("INIFileA1")));
    QVERIFY(Invoke(Action("RefreshList1")));
    QVERIFY(Script.Unexpected.isEmpty());
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine"));
    QVERIFY(!CommandsEnabled());
  }

  void openDialogIsAsDesigned() {
    QFileDialog* Seen = nullptr;
    ModalScript Script({[&](QWidget* W) {
      Seen = qobject_cast<QFileDialog*>(W);
      // For a window of another kind Seen stays null, and the check after Invoke fails.
      if (!Seen) return;
      QCOMPARE(Seen->objectName(), QStringLiteral("OpenIni"));
      QCOMPARE(Seen->windowTitle(), QStringLiteral("Open Network KVX File"));
      QCOMPARE(Seen->nameFilters(),
               QStringList({QStringLiteral("Initialization Files (*.ini)"), QStringLiteral("All Files (*.*)")}));
      QCOMPARE(Seen->selectedNameFilter(), QStringLiteral("Initialization Files (*.ini)"));
      QCOMPARE(Seen->fileMode(), QFileDialog::ExistingFile);
      QCOMPARE(Seen->acceptMode(), QFileDialog::AcceptOpen);
      QCOMPARE(Seen->defaultSuffix(), QStringLiteral("*.ini"));
      // The tests find the dialog's inner widgets by name, which works only with Qt's own dialog
      // and not with the platform's.
      QVERIFY(Seen->testOption(QFileDialog::DontUseNativeDialog));
      QVERIFY(!Seen->testOption(QFileDialog::ReadOnly));
      static_cast<QDialog*>(Seen)->reject();
    }});
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QVERIFY(Seen);
    QVERIFY(Script.Unexpected.isEmpty());
  }

  // The default suffix is kept as given: a typed name without a dot becomes
  // "<name>.*.ini", which names no file, so the dialog refuses it.
  void typedNameWithoutDotIsRefused() {
    // The file exists, so the name "net" would open it if the suffix were plain "ini". The refusal
    // thus comes from the suffix and not from a missing file.
    WriteFile(Dir->File("net.ini"), NetworkIni);
    BoxSeen Refusal;
    bool StillOpen = false;
    ModalScript Script({
        [&](QWidget* W) {
          auto* Dialog = qobject_cast<QFileDialog*>(W);
          if (!Dialog) return;
          Dialog->setDirectory(Q(Dir->Path()));
          auto* Name = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
          QVERIFY(Name);
          Name->setText(QStringLiteral("net"));
          // accept() is protected in QFileDialog but public in QDialog, hence the cast; being
          // virtual, it still runs the file dialog's version. It returns only after the second
          // step has answered the message box.
          static_cast<QDialog*>(Dialog)->accept();  // refused: a message box opens inside
          // Read after the refusal and before the reject below, so it shows that the refusal by
          // itself did not close the dialog.
          StillOpen = Dialog->isVisible();
          static_cast<QDialog*>(Dialog)->reject();
        },
        ReadBox(&Refusal),
    });
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QVERIFY(Script.AllStepsRan());
    QVERIFY(Refusal.IsBox);
    QVERIFY(StillOpen);
    QVERIFY(!CommandsEnabled());
    QVERIFY(!Exists(Dir->File("~working.ini")));
  }

  void cancelWithNoFileOpen() {
    QString StartedIn;
    // The dialog is dismissed without a choice, and the folder it started in is recorded on the
    // way.
    ModalScript Script({CancelFile(&StartedIn)});
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QVERIFY(Script.AllStepsRan());
    // The first Open starts in the program's own folder.
    QCOMPARE(QDir(StartedIn).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    QVERIFY(!CommandsEnabled());
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine"));
  }

  // Follows one file through its whole life: open, select entries, close. At each stage the title,
  // the commands, the tree, the labels and the working copy have to agree.
  void openBrowseAndClose() {
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, NetworkIni);
    Open(Q(Net));

    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine (") + Q(Net) + u')');
    QVERIFY(CommandsEnabled());
    // The working copy holds the same text as the opened file, including the UNUSED entry the tree
    // leaves out.
    QCOMPARE(ReadFile(Dir->File("~working.ini")), std::string(NetworkIni));
    QCOMPARE(TopLevelTexts(TView()), QStringList({"Quorvel", "ZQW32", "Quorvel\\Settings\\SYSTEM\\INIT"}));
    QCOMPARE(ChildTexts(TView()->topLevelItem(0)), QStringList({"DLLPATH", "CONFIGFILE01", "LOGLEVEL"}));
    QCOMPARE(ChildTexts(TView()->topLevelItem(1)), QStringList({"ZQAPIPATH"}));
    QCOMPARE(ChildTexts(TView()->topLevelItem(2)), QStringList({"MAXFILEHANDLES"}));

    ClickItem(TView(), TView()->topLevelItem(0)->child(0));
    QCOMPARE(Label1(), QStringLiteral("Value for DLLPATH:"));
    QCOMPARE(LblValue(), QStringLiteral("/opt/kvx/bin"));
    QCOMPARE(Find<QLabel>("Label1")->size(), Find<QLabel>("Label1")->sizeHint());

    // A section has no value of its own, so both labels fall back to their texts for no item.
    ClickItem(TView(), TView()->topLevelItem(1));
    QCOMPARE(Label1(), QStringLiteral("Value:"));
    QCOMPARE(LblValue(), QStringLiteral("< No Item Selected>"));

    ClickItem(TView(), TView()->topLevelItem(2)->child(0));
    QCOMPARE(LblValue(), QStringLiteral("60"));

    ModalScript Script({});
    QVERIFY(Invoke(Action("CloseKVXINIFile1")));
    QVERIFY(Script.Unexpected.isEmpty());
    QCOMPARE(TView()->topLevelItemCount(), 0);
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine"));
    QVERIFY(!CommandsEnabled());
    QVERIFY(!Exists(Dir->File("~working.ini")));
    // Closing deletes the working copy only; the user's own file stays.
    QVERIFY(Exists(Net));
    // The tree reports that its selection went, which shows no item.
    QCOMPARE(Label1(), QStringLiteral("Value:"));
    QCOMPARE(LblValue(), QStringLiteral("< No Item Selected>"));
  }

  void cancelKeepsTheOpenFile() {
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, NetworkIni);
    Open(Q(Net));
    // Selects CONFIGFILE01, so that the value label holds something a wrongly cleared window would
    // lose.
    ClickItem(TView(), TView()->topLevelItem(0)->child(1));

    ModalScript Script({CancelFile()});
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QVERIFY(Script.AllStepsRan());
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine (") + Q(Net) + u')');
    QVERIFY(CommandsEnabled());
    QCOMPARE(TView()->topLevelItemCount(), 3);
    QCOMPARE(LblValue(), QStringLiteral("/opt/kvx/kvx.cfg"));
    QVERIFY(Exists(Dir->File("~working.ini")));
  }

  // Opens three files in a row, the third in another folder. At each step a working copy exists
  // only beside the file now open, and each dialog starts in the folder of the file before it.
  void secondOpenReplacesTheWorkingCopy() {
    TempDir Other;
    const std::string First = Dir->File("first.ini");
    const std::string Second = Dir->File("second.ini");
    const std::string Third = Other.File("third.ini");
    WriteFile(First, NetworkIni);
    WriteFile(Second, "[Second]\nONLY=here\n");
    WriteFile(Third, "[Third]\nX=1\n");

    Open(Q(First));
    // Same folder: one working copy, now of the second file.
    QCOMPARE(Open(Q(Second)), Q(Dir->Path()));
    // The folder is listed with hidden files as well, so a working copy with the hidden attribute
    // would count too.
    QCOMPARE(QDir(Q(Dir->Path())).entryList({"~working.ini"}, QDir::Files | QDir::Hidden).size(), 1);
    QCOMPARE(ReadFile(Dir->File("~working.ini")), std::string("[Second]\nONLY=here\n"));
    QCOMPARE(TopLevelTexts(TView()), QStringList({"Second"}));

    // Another folder: the first folder keeps no working copy.
    QCOMPARE(Open(Q(Third)), Q(Dir->Path()));
    QVERIFY(!Exists(Dir->File("~working.ini")));
    QCOMPARE(ReadFile(Other.File("~working.ini")), std::string("[Third]\nX=1\n"));
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine (") + Q(Third) + u')');

    // The next Open starts in the last file's folder.
    QString StartedIn;
    ModalScript Script({CancelFile(&StartedIn)});
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QCOMPARE(StartedIn, Q(Other.Path()));
    delete Form.data();  // before Other goes
  }

  void lookupFailureIsShownAndTheProgramGoesOn() {
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, NetworkIni);
    Open(Q(Net));
    // The item is kept across the outside change, because the tree is not rebuilt: it goes on
    // listing LOGLEVEL after the working copy has lost it.
    QTreeWidgetItem* Quorvel = TView()->topLevelItem(0);
    ClickItem(TView(), Quorvel->child(0));
    QCOMPARE(LblValue(), QStringLiteral("/opt/kvx/bin"));

    // The working copy changed from outside: LOGLEVEL is no longer in it.
    WriteFile(Dir->File("~working.ini"), "[Quorvel]\nDLLPATH=/opt/kvx/bin\nCONFIGFILE01=/opt/kvx/kvx.cfg\n");
    BoxSeen Failure;
    {
      ModalScript Script({ReadBox(&Failure)});
      // The click opens the failure box, so it runs with a script in place. The lookup reads the
      // working copy at the moment of the click, which is why the outside change is noticed here.
      ClickItem(TView(), Quorvel->child(2));
      QVERIFY(Script.AllStepsRan());
    }
    QCOMPARE(Failure.Text, QStringLiteral("Could not find identifier in INI file."));
    QCOMPARE(Failure.Icon, QMessageBox::Critical);
    QCOMPARE(Failure.Title, AppTitle());
    QCOMPARE(Failure.Buttons, QStringList({"OK"}));
    QCOMPARE(Failure.Format, Qt::PlainText);
    // The name label is set before the lookup and the value label after it. When the lookup fails,
    // the first already names LOGLEVEL while the second still shows the value of DLLPATH.
    QCOMPARE(Label1(), QStringLiteral("Value for LOGLEVEL:"));
    QCOMPARE(LblValue(), QStringLiteral("/opt/kvx/bin"));

    // An entry that is still in the working copy can be looked up as before.
    ClickItem(TView(), Quorvel->child(1));
    QCOMPARE(LblValue(), QStringLiteral("/opt/kvx/kvx.cfg"));
  }

  // A value that reads like the lookup's own default for a missing entry is
  // shown like any other, with no failure.
  void valueErrorIsShown() {
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, NetworkIni);
    Open(Q(Net));
    // No box is expected: the word ERROR is an ordinary value here, and only a missing entry
    // counts as a failure.
    ModalScript Script({});
    ClickItem(TView(), TView()->topLevelItem(0)->child(2));
    QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
    QCOMPARE(Label1(), QStringLiteral("Value for LOGLEVEL:"));
    QCOMPARE(LblValue(), QStringLiteral("ERROR"));
  }

  // A failed Open, chosen from the real menu with the mouse: the failure runs
  // on to the application's display and the window keeps the state it reached.
  void openFailureFromTheMenu() {
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, NetworkIni);
    // A working copy nobody may write: the copy fails with the system's text.
    WriteFile(Dir->File("~working.ini"), "planted");
    // Read-only for everyone, so opening it for writing gives EACCES. This holds for an ordinary
    // user; root may write in spite of the mode.
    QCOMPARE(chmod(Dir->File("~working.ini").c_str(), 0444), 0);

    auto* Bar = Find<QMenuBar>("MainMenu1");
    auto* File = Find<QMenu>("File1");
    BoxSeen Failure;
    {
      ModalScript Script({ChooseFile(Q(Net)), ReadBox(&Failure)});
      // The click goes through the real menu bar instead of Invoke, so the failure leaves the
      // command by way of the event loop, as it does for a user.
      QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->actionGeometry(File->menuAction()).center());
      QTRY_VERIFY(File->isVisible());
      QTest::mouseClick(File, Qt::LeftButton, {}, File->actionGeometry(Action("OpenKVXINIFile1")).center());
      // Polls, since the dialog and the box are handled by the event loop and need not be finished
      // when the click returns.
      QTRY_VERIFY(Script.AllStepsRan());
      QTRY_VERIFY(!QApplication::activeModalWidget());
      QVERIFY(Script.Unexpected.isEmpty());
    }

    QCOMPARE(Failure.Icon, QMessageBox::Critical);
    QCOMPARE(Failure.Title, AppTitle());
    // The system's text has no full stop of its own; the application's failure display adds one.
    QCOMPARE(Failure.Text, QString::fromLocal8Bit(std::strerror(EACCES)) + u'.');
    // The title is set before the copy is made and the commands are enabled after it. A failed
    // copy therefore leaves the new title with both commands disabled and an empty tree.
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine (") + Q(Net) + u')');
    QVERIFY(!CommandsEnabled());
    QCOMPARE(TView()->topLevelItemCount(), 0);
    QCOMPARE(ReadFile(Dir->File("~working.ini")), std::string("planted"));
    QCOMPARE(ReadFile(Net), std::string(NetworkIni));

    // Makes the copy writable again, so that the second attempt can replace it.
    QCOMPARE(chmod(Dir->File("~working.ini").c_str(), 0644), 0);
    // The program goes on: once the way is clear, the same menu item opens it.
    {
      ModalScript Again({ChooseFile(Q(Net))});
      QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->actionGeometry(File->menuAction()).center());
      QTRY_VERIFY(File->isVisible());
      QTest::mouseClick(File, Qt::LeftButton, {}, File->actionGeometry(Action("OpenKVXINIFile1")).center());
      QTRY_VERIFY(Again.AllStepsRan());
      QVERIFY(Again.Unexpected.isEmpty());
    }
    QVERIFY(CommandsEnabled());
    QCOMPARE(TView()->topLevelItemCount(), 3);
  }

  // Leaving the program must clean up just as Close does, without the user closing the file first.
  void exitWithAFileOpenDeletesTheWorkingCopy() {
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, NetworkIni);
    Open(Q(Net));
    QVERIFY(Exists(Dir->File("~working.ini")));
    QVERIFY(Invoke(Action("E7xit1")));
    QTRY_VERIFY(Form.isNull());  // the window goes, and the setup object with it
    QVERIFY(!Exists(Dir->File("~working.ini")));
    QCOMPARE(ReadFile(Net), std::string(NetworkIni));
  }

  // Bytes the display cannot decode are shown somehow, and the lookup still
  // uses the file's own bytes.
  void oddBytesReachTheLookupUnchanged() {
    const std::string Net = Dir->File("net.ini");
    // The bytes E9, FF and FE do not form valid UTF-8 here, so turning the shown text back into
    // bytes would not give these names again.
    const std::string Section = "Caf\xE9";
    // A hex escape takes in every hex digit that follows, so the letter after \xFE must not be one
    // of A to F. M ends it.
    const std::string Identifier = "N\xFF\xFEM";
    WriteFile(Net, "[" + Section + "]\n" + Identifier + "=v\xE9<b>x</b>\n");
    Open(Q(Net));
    QCOMPARE(TView()->topLevelItem(0)->text(0), DisplayText(Section));
    ModalScript Script({});
    ClickItem(TView(), TView()->topLevelItem(0)->child(0));
    // If the lookup used the displayed text instead of the original bytes, it would not find the
    // identifier and a failure box would be recorded here.
    QVERIFY2(Script.Unexpected.isEmpty(), qPrintable(Script.Unexpected.join(u'|')));
    QCOMPARE(Label1(), DisplayText("Value for " + Identifier + ":"));
    // The tags come back as written, which shows that the value is treated as plain text and not
    // as markup.
    QCOMPARE(LblValue(), DisplayText("v\xE9<b>x</b>"));
  }

  void fileNamedLikeTheWorkingCopyIsRefused() {
    const std::string Own = Dir->File("~working.ini");
    // The user's file sits exactly where the working copy would go, so opening it would mean
    // copying the file onto itself.
    WriteFile(Own, NetworkIni);
    BoxSeen Failure;
    ModalScript Script({ChooseFile(Q(Own)), ReadBox(&Failure)});
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QVERIFY(Script.AllStepsRan());
    // One full stop, the display's; one line break for the message's LF CR.
    QCOMPARE(Failure.Text, QStringLiteral("Cannot open a file named \"~working.ini\": Ombrine keeps its working copy "
                                          "under that name beside the opened file.\nRename the file, or copy it under "
                                          "another name, and open that."));
    QCOMPARE(Failure.Icon, QMessageBox::Critical);
    QVERIFY(!CommandsEnabled());
    // The refusal comes before anything is written or deleted, so the file keeps its content.
    QCOMPARE(ReadFile(Own), std::string(NetworkIni));
  }

  // A message box draws each line break of the form's box text as one line:
  // no blank line in between, a last one kept.
  void messageBoxesShowEachLineBreakOnce_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("lines");
    QTest::newRow("LF CR inside") << QByteArray("first\n\rsecond") << 2;
    // Gives "prefix.", "  context" and an empty last line, which makes 3. Were LF and CR counted
    // separately, there would be 5.
    QTest::newRow("engine text ending in LF CR") << QByteArray("prefix.\n\r  context\n\r") << 3;
    QTest::newRow("lone LF") << QByteArray("a\nb") << 2;
    QTest::newRow("lone CR") << QByteArray("a\rb") << 2;  // a box breaks the line there too
    QTest::newRow("leading and trailing blanks") << QByteArray("  a  ") << 1;
  }

  void messageBoxesShowEachLineBreakOnce() {
    QFETCH(QByteArray, message);
    QFETCH(int, lines);
    // The same two steps that prepare a text for a box: BoxText settles the line breaks,
    // DisplayText turns the bytes into a QString.
    const QString Shown = DisplayText(form_text::BoxText(message.toStdString()));
    // Measured in a real box against one of plain lines.
    const auto Height = [](const QString& Text) {
      QMessageBox Box(QMessageBox::NoIcon, QStringLiteral("t"), Text, QMessageBox::Ok);
      Box.setTextFormat(Qt::PlainText);
      // The name Qt itself gives to the text label inside a message box.
      auto* Label = Box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      return Label ? Label->heightForWidth(1000) : -1;
    };
    // The reference is the letter x on the given number of lines: for 3 it is "x\nx\nx". At a
    // width of 1000 these short texts do not wrap, so the heights differ only by line breaks.
    QCOMPARE(Height(Shown), Height(QStringList(lines, QStringLiteral("x")).join(u'\n')));
  }

  // A long value wraps downward within Panel2, never over the status bar; it
  // can be selected and copied, and its tooltip holds it whole, as text.
  void valueLabelShowsLongValues_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("wraps");
    QByteArrayList Folders, Many;
    // Six folders of 27 characters and five semicolons, 167 characters in all: more than one line
    // of the label, but few enough to fit.
    for (int I = 0; I < 6; ++I) Folders << "/opt/kvx/installation-" + QByteArray::number(I) + "/bin";
    // Forty-five folders, 979 characters with their semicolons, which is more than the space above
    // the status bar can show.
    for (int I = 0; I < 45; ++I) Many << "/srv/kvx/share-" + QByteArray::number(I) + "/lib";
    QTest::newRow("short") << QByteArray("/opt/kvx/bin") << false;
    QTest::newRow("several folders") << Folders.join(';') << true;
    QTest::newRow("more than the room") << Many.join(';') << true;
    // An unbroken run of 300 letters offers no place to wrap, so the label is expected to stay one
    // line high.
    QTest::newRow("nowhere to break") << QByteArray(300, 'x') << false;
    QTest::newRow("markup") << QByteArray("<b>bold</b> &amp; <i>") << false;
  }

  // Checks position, size, tooltip and copying for each value. The label keeps its place and its
  // width of 265, and only its height may grow.
  void valueLabelShowsLongValues() {
    QFETCH(QByteArray, value);
    QFETCH(bool, wraps);
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, "[Quorvel]\nDLLPATH=" + value.toStdString() + "\n");
    Open(Q(Net));
    ClickItem(TView(), TView()->topLevelItem(0)->child(0));
    auto* Value = Find<QLabel>("lblValue");
    auto* Panel2 = Find<QWidget>("Panel2");
    auto* SB = Find<QStatusBar>("SB");
    QCOMPARE(LblValue(), DisplayText(value.toStdString()));

    // The window 200 high leaves the label the least room, and the one 700 high the most. The
    // value stays selected throughout, so the label has to follow each resize without a new click.
    for (const QSize Size : {QSize(791, 369), QSize(791, 200), QSize(1100, 700)}) {
      Form->resize(Size);
      QTest::qWait(20);
      QCOMPARE(Value->mapTo(Panel2, QPoint(0, 0)), QPoint(16, 32));
      QCOMPARE(Value->width(), 265);
      if (wraps)
        QVERIFY(Value->height() >= 2 * Value->fontMetrics().lineSpacing());
      else
        QCOMPARE(Value->height(), 13);
      // Maps the point just below the label into Panel2 and compares it with the top of the status
      // bar. Being equal is allowed: the two then touch without overlapping.
      QVERIFY2(
          Value->mapTo(Panel2, QPoint(0, Value->height())).y() <= SB->mapTo(Panel2, QPoint(0, 0)).y(),
          qPrintable(QStringLiteral("label height %1 in a window %2 high").arg(Value->height()).arg(Size.height())));
    }

    // The tooltip is rich text, so it is parsed the way Qt would draw it. For the markup row the
    // parsed text must again contain "<b>" and "&amp;" literally, which shows that they were
    // escaped.
    QTextDocument Tip;
    Tip.setHtml(Value->toolTip());
    QCOMPARE(Tip.toPlainText(), DisplayText(value.toStdString()));
    // Emptied first, so that text copied by an earlier row cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(Value, QKeySequence::SelectAll);
    QTest::keySequence(Value, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), DisplayText(value.toStdString()));
  }

  // "All Files (*.*)" lists names without a dot too, and such a file opens.
  void allFilesListsEveryFile() {
    const std::string Dotless = Dir->File("netconfig");
    WriteFile(Dotless, NetworkIni);
    WriteFile(Dir->File("net.ini"), NetworkIni);
    // Returns the dialog with its file list and filter box, or nulls for a window of another kind,
    // so that the steps can check all of them at once.
    const auto Parts = [](QWidget* W) {
      auto* Dialog = qobject_cast<QFileDialog*>(W);
      return std::make_tuple(Dialog, Dialog ? Dialog->findChild<QListView*>(QStringLiteral("listView")) : nullptr,
                             Dialog ? Dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")) : nullptr);
    };
    // A failed check leaves the step early: the dialog must not stay open.
    struct CloseOnExit {
      QWidget* W;
      // QVERIFY and QCOMPARE leave a step by returning. Without this the modal dialog would stay
      // open and Invoke would wait for it. A dialog the step has already closed is left alone.
      ~CloseOnExit() {
        if (auto* D = qobject_cast<QDialog*>(W); D && D->isVisible()) D->reject();
      }
    };
    bool Chosen = false;
    ModalScript Script({[&](QWidget* W) {
      const CloseOnExit Closer{W};
      const auto [Dialog, List, Types] = Parts(W);
      QVERIFY(Dialog && List && Types);
      Dialog->setDirectory(Q(Dir->Path()));
      // Polls because the dialog reads the folder in the background. The file without an extension
      // must be missing while the first filter is active.
      QTRY_COMPARE(Listed(List), QStringList({"net.ini"}));
      QTest::keyClick(Types, Qt::Key_Down);  // as a user picks the second filter
      QCOMPARE(Dialog->selectedNameFilter(), QStringLiteral("All Files (*.*)"));
      QTRY_COMPARE(Listed(List), QStringList({"net.ini", "netconfig"}));
      // Selects the file in the list instead of typing its name, because a typed name without a
      // dot would get the default suffix.
      for (int Row = 0; Row < List->model()->rowCount(List->rootIndex()); ++Row) {
        const QModelIndex Index = List->model()->index(Row, 0, List->rootIndex());
        if (Index.data().toString() == u"netconfig") List->setCurrentIndex(Index);
      }
      static_cast<QDialog*>(Dialog)->accept();
      // Read before Closer runs, so it tells whether accept() itself closed the dialog.
      Chosen = !Dialog->isVisible();
    }});
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QVERIFY(Script.AllStepsRan());
    QVERIFY(Chosen);
    QCOMPARE(Form->windowTitle(), QStringLiteral("Ombrine (") + Q(Dotless) + u')');
    QCOMPARE(TView()->topLevelItemCount(), 3);

    // The next Open keeps the filter, and it still lists every file.
    ModalScript Next({[&](QWidget* W) {
      const CloseOnExit Closer{W};
      const auto [Dialog, List, Types] = Parts(W);
      QVERIFY(Dialog && List);
      QCOMPARE(Dialog->selectedNameFilter(), QStringLiteral("All Files (*.*)"));
      // The working copy of the file now open lies in the same folder and is listed as well; it
      // sorts last because ~ comes after the letters. Closer then dismisses the dialog.
      QTRY_COMPARE(Listed(List), QStringList({"net.ini", "netconfig", "~working.ini"}));
    }});
    QVERIFY(Invoke(Action("OpenKVXINIFile1")));
    QVERIFY(Next.AllStepsRan());
  }

  // The file dialog keeps its history in the test program's own configuration
  // folder, never in the user's.
  void fileDialogHistoryStaysInTheTestsOwnFolder() {
    const QString Config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The checks on the environment come first, so that a wrong folder is reported before a dialog
    // writes anything there.
    QVERIFY(Config.startsWith(QDir::tempPath()));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), Config);
    QVERIFY(QDir::homePath().startsWith(QDir::tempPath()));
    const std::string Net = Dir->File("net.ini");
    WriteFile(Net, NetworkIni);
    Open(Q(Net));
    // Qt's file dialog saves its history when it is destroyed, so the window has to go before the
    // file is read.
    delete Form.data();
    QVERIFY(ReadFile(Config.toStdString() + "/QtProject.conf").find("[FileDialog]") != std::string::npos);
  }
};

// Home comes before the application, so that Qt already finds the temporary folders when it looks
// up its paths. Closing the last window must not quit, because
// exitWithAFileOpenDeletesTheWorkingCopy does just that and other tests follow it.
int main(int argc, char** argv) {
  const TemporaryHome Home;
  TApplication App(argc, argv);
  App.setQuitOnLastWindowClosed(false);
  TestBrowse Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "tests/window/tst_browse.moc"
