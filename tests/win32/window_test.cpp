// The Win32 window in-process: its text conversion, its layout at 96 dots per
// inch, its menu, the tree adapter, lblValue for long values, the message
// boxes and the busy cursor. Runs under Wine on a virtual display.
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/win32/dialogs.h"
#include "app/win32/display_text.h"
#include "app/win32/main_window.h"
#include "app/win32/program.h"
#include "app/win32/resource.h"
#include "setup/exceptions.h"

namespace {

// --- Text conversion -------------------------------------------------------

struct TextRow {
  // Becomes the suffix of the test's name through the generator below, so it has to be unique in
  // the table and hold only letters, digits and underscores, as GoogleTest requires.
  const char* Name;
  std::wstring (*Convert)(const std::string&);
  std::string Bytes;
  std::wstring Shown;
  // Set where Shown depends on code page 1252. Pure ASCII rows and rows of valid UTF-8 through
  // FromMessage hold under any ANSI code page.
  bool NeedsWindows1252;
};

// Bytes are given as hex escapes, and an escape runs on through every hex digit after it, so each
// one here is followed by a character that is not a hex digit. In
// "Caf\xC3\xA9\\net.ini:\nAcc\xE8s", C3 A9 is a valid UTF-8 pair and shows as U+00E9. E8 followed
// by "s" is not UTF-8, so that byte alone goes through the ANSI code page and shows as U+00E8. The
// pair C0 AF is an overlong form that UTF-8 forbids, so both bytes are shown as ANSI characters.
const TextRow TextRows[] = {
    {"BoxLineBreakIsCrLf", display::FromBoxText, "Could not find KVX entries in open INI file.\n   FILE: x",
     L"Could not find KVX entries in open INI file.\r\n   FILE: x", false},
    {"BoxLineBreaksAtTheEnd", display::FromBoxText, "a\nb\n\n", L"a\r\nb\r\n\r\n", false},
    {"BoxCrLfAndLoneCrStay", display::FromBoxText, "a\r\nb\rc", L"a\r\nb\rc", false},
    {"BoxUtf8NameAndAnsiText", display::FromBoxText, "C:\\Caf\xC3\xA9\\net.ini:\nAcc\xE8s",
     L"C:\\Caf\u00E9\\net.ini:\r\nAcc\u00E8s", true},
    {"MessageKeepsItsBytes", display::FromMessage, "a\nb\rc", L"a\nb\rc", false},
    {"Utf8FileName", display::FromMessage, "Ombrine (C:\\Caf\xC3\xA9\\net.ini)", L"Ombrine (C:\\Caf\u00E9\\net.ini)",
     false},
    {"AnsiSystemText", display::FromMessage, "Acc\xE8s refus\xE9.", L"Acc\u00E8s refus\u00E9.", true},
    {"Utf8NameAndAnsiTextInOneMessage", display::FromMessage, "C:\\Caf\xC3\xA9\\net.ini: Acc\xE8s refus\xE9",
     L"C:\\Caf\u00E9\\net.ini: Acc\u00E8s refus\u00E9", true},
    {"OverlongUtf8IsAnsi", display::FromMessage, "\xC0\xAF", L"\u00C0\u00AF", true},
    {"CutUtf8AtTheEndIsAnsi", display::FromMessage, "x\xC3", L"x\u00C3", true},
    {"FileDataIsAlwaysAnsi", display::FromAnsi, "Caf\xC3\xA9", L"Caf\u00C3\u00A9", true},
    {"AnsiEuroSign", display::FromAnsi, "\x80", L"\u20AC", true},
    {"Empty", display::FromAnsi, "", L"", false},
};

class TextTable : public testing::TestWithParam<TextRow> {};

TEST_P(TextTable, Shown) {
  const TextRow& R = GetParam();
  // The code page belongs to the system and not to the program, so a row that depends on it is
  // reported as skipped instead of failing on another setup.
  if (R.NeedsWindows1252 && GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << GetACP();
  EXPECT_EQ(R.Convert(R.Bytes), R.Shown);
}

INSTANTIATE_TEST_SUITE_P(Text, TextTable, testing::ValuesIn(TextRows),
                         [](const testing::TestParamInfo<TextRow>& I) { return std::string(I.param.Name); });

// --- The window -------------------------------------------------------------

int ScreenDpi() {
  const HDC Screen = GetDC(nullptr);
  const int Dpi = GetDeviceCaps(Screen, LOGPIXELSY);
  ReleaseDC(nullptr, Screen);
  return Dpi;
}

// Handles what is waiting for this thread and returns once the queue is empty; it never waits for
// new messages. Effects that the window puts off by posting show up only after this call, which is
// why tests check before and after it. If a message opens a message box, the call returns only
// after the box is answered.
void Pump() {
  MSG Message;
  while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    if (Message.message == WM_QUIT) continue;  // a window of an earlier test went
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}

// Gives the window's outer rectangle in the client coordinates of Parent. The RECT is passed as
// two points, its top left and bottom right corners, so one call converts both.
RECT RectIn(HWND Window, HWND Parent) {
  RECT R;
  GetWindowRect(Window, &R);
  MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&R), 2);
  return R;
}

std::wstring TextOf(HWND Window) {
  // One character more than the reported length leaves room for the terminating null, and the
  // second call's result then cuts the string to what was really copied. For "48" the buffer holds
  // 3 characters and ends up with 2; an empty text gives a buffer of 1 and a result of 0.
  std::wstring Text(static_cast<size_t>(GetWindowTextLengthW(Window)) + 1, L'\0');
  Text.resize(static_cast<size_t>(GetWindowTextW(Window, Text.data(), static_cast<int>(Text.size()))));
  return Text;
}

// What a message box showed; the box is answered with Button.
struct BoxSeen {
  // Both stay empty when no box turned up in time, so a test that compares them with an expected
  // text fails instead of hanging.
  std::wstring Title, Text;
  RECT Place{};
};

// Answers the next message box of this process from another thread while
// the window's thread runs the box's modal loop.
std::future<BoxSeen> AnswerNextBox(int Button) {
  // The async policy is needed: a deferred task would start only at get(), which the test reaches
  // after the box has closed, and nobody would close it. For the same reason callers start this
  // before the call that opens the box. Button is captured by value because the thread outlives
  // this call.
  return std::async(std::launch::async, [Button] {
    BoxSeen Seen;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < Until) {
      HWND Box = nullptr;
      // "#32770" is the window class of system dialogs, message boxes included. Other programs can
      // have such windows on the same desktop, so the process id is compared, and a box that is
      // not visible yet is left for the next round.
      for (HWND W = FindWindowW(L"#32770", nullptr); W; W = FindWindowExW(nullptr, W, L"#32770", nullptr)) {
        DWORD Process = 0;
        GetWindowThreadProcessId(W, &Process);
        if (Process == GetCurrentProcessId() && IsWindowVisible(W)) Box = W;
      }
      if (Box) {
        Seen.Title = TextOf(Box);
        GetWindowRect(Box, &Seen.Place);
        // The icon of a message box can be a Static control as well as its text, so the longest
        // text found is taken as the message.
        for (HWND C = FindWindowExW(Box, nullptr, L"Static", nullptr); C; C = FindWindowExW(Box, C, L"Static", nullptr))
          if (std::wstring T = TextOf(C); T.size() > Seen.Text.size()) Seen.Text = T;
        // Posted and not sent, so this thread does not wait while the box closes. The title, place
        // and text have to be read before this, because the box may be gone right after.
        PostMessageW(Box, WM_COMMAND, MAKEWPARAM(Button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(Box, Button)));
        return Seen;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Seen;
  });
}

class Window : public testing::Test {
 protected:
  void SetUp() override {
    // The factory returns services with nothing set, so tests on this fixture keep to commands and
    // calls that work without a reader, a registry writer or file operations.
    Form = std::make_unique<Win32MainForm>(GetModuleHandleW(nullptr), [](UserNotices&) { return SetupServices{}; });
    ShowWindow(Form->Handle(), SW_SHOWNORMAL);
    Pump();
  }
  void TearDown() override {
    // The form goes first and the queue is drained after it, so that messages left by its
    // destruction, WM_QUIT among them, do not reach the next test.
    Form.reset();
    Pump();
  }
  HWND Control(int Id) const { return Form->Control(Id); }
  std::unique_ptr<Win32MainForm> Form;
};

TEST_F(Window, LayoutFollowsTheDesignAndStretches) {
  // The numbers below are pixels of the design at 96 dots per inch and would not match on a scaled
  // display.
  if (ScreenDpi() != 96) GTEST_SKIP() << "the display is not at 96 dpi";
  const HWND Main = Form->Handle(), Panel1 = Control(IDC_PANEL1), Panel2 = Control(IDC_PANEL2);
  RECT Frame, Client;
  GetWindowRect(Main, &Frame);
  GetClientRect(Main, &Client);
  EXPECT_EQ(Frame.left, 205);
  EXPECT_EQ(Frame.top, 147);
  EXPECT_EQ(Client.right, 791);
  EXPECT_EQ(Client.bottom, 348);
  EXPECT_EQ(GetParent(Control(IDC_TVIEW)), Panel1);
  for (int Id : {IDC_LABEL1, IDC_LBLVALUE, IDC_SB}) EXPECT_EQ(GetParent(Control(Id)), Panel2) << Id;
  const auto Is = [](RECT R, LONG X, LONG Y, LONG W, LONG H) {
    return R.left == X && R.top == Y && R.right - R.left == W && R.bottom - R.top == H;
  };
  // The expected numbers fit together: the panels share the client width, 400 + 391 = 791. The
  // tree lies one pixel inside Panel1, so 400 - 2 = 398 and 348 - 2 = 346. The status bar ends one
  // pixel above the panel's foot, 328 + 19 = 347.
  EXPECT_TRUE(Is(RectIn(Panel1, Main), 0, 0, 400, 348));
  EXPECT_TRUE(Is(RectIn(Control(IDC_TVIEW), Panel1), 1, 1, 398, 346));
  EXPECT_TRUE(Is(RectIn(Panel2, Main), 400, 0, 391, 348));
  EXPECT_TRUE(Is(RectIn(Control(IDC_LBLVALUE), Panel2), 16, 32, 265, 13));
  EXPECT_TRUE(Is(RectIn(Control(IDC_SB), Panel2), 1, 328, 389, 19));
  const RECT Label = RectIn(Control(IDC_LABEL1), Panel2);
  EXPECT_TRUE(Label.left == 12 && Label.top == 12);
  EXPECT_EQ(TreeView_GetIndent(Control(IDC_TVIEW)), 19u);

  // Panel1 keeps its width; Panel2 and the status bar at its foot stretch.
  SetWindowPos(Main, nullptr, 0, 0, 1100, 600, SWP_NOMOVE | SWP_NOZORDER);
  // The size set above is that of the whole window with frame and menu, so the client area is read
  // again and the expected places are worked out from it.
  GetClientRect(Main, &Client);
  EXPECT_TRUE(Is(RectIn(Panel1, Main), 0, 0, 400, Client.bottom));
  EXPECT_TRUE(Is(RectIn(Panel2, Main), 400, 0, Client.right - 400, Client.bottom));
  // The top is the foot less 19 for the bar and 1 for the edge. The width is that of Panel2,
  // Client.right - 400, less one pixel on each side.
  EXPECT_TRUE(Is(RectIn(Control(IDC_SB), Panel2), 1, Client.bottom - 20, Client.right - 402, 19));
}

struct MenuRow {
  // Menu is the position in the menu bar, 0 for File and 1 for View. Index is the position in that
  // popup, where separators count too.
  int Menu, Index;
  UINT Id;  // 0 for a separator
  std::wstring Caption;
  bool EnabledAtStart;
};

TEST_F(Window, MenusAsDesigned) {
  const HMENU Bar = GetMenu(Form->Handle());
  ASSERT_EQ(GetMenuItemCount(Bar), 2);
  wchar_t Text[64];
  GetMenuStringW(Bar, 0, Text, 64, MF_BYPOSITION);
  EXPECT_STREQ(Text, L"&File");
  GetMenuStringW(Bar, 1, Text, 64, MF_BYPOSITION);
  EXPECT_STREQ(Text, L"&View");
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(Bar, 0)), 6);
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(Bar, 1)), 3);
  const MenuRow Rows[] = {
      {0, 0, IDM_OPENKVXINIFILE1, L"&Open KVX INI File...", true},
      {0, 1, IDM_CLOSEKVXINIFILE1, L"&Close KVX INI File", false},
      {0, 2, 0, L"", true},
      {0, 3, IDM_APPLYTOREGISTRY1, L"&Apply to Registry", false},
      {0, 4, 0, L"", true},
      {0, 5, IDM_E7XIT1, L"E&xit", true},
      {1, 0, IDM_INIFILEA1, L"INI File As Text...", true},
      {1, 1, 0, L"", true},
      {1, 2, IDM_REFRESHLIST1, L"RefreshList", true},
  };
  // The same window goes through both states. The two file commands have to follow FileOpen in
  // each pass, and the other items have to keep their starting state.
  for (const bool FileOpen : {false, true}) {
    Form->SetFileCommandsEnabled(FileOpen);
    for (const MenuRow& R : Rows) {
      // Built anew for each item because GetMenuItemInfoW writes the caption's length back into
      // cch; a reused structure would offer the next caption too small a buffer.
      MENUITEMINFOW Item{};
      Item.cbSize = sizeof Item;
      Item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
      Item.dwTypeData = Text;
      Item.cch = 64;
      ASSERT_TRUE(GetMenuItemInfoW(GetSubMenu(Bar, R.Menu), static_cast<UINT>(R.Index), TRUE, &Item));
      const std::wstring Where = L"item " + std::to_wstring(R.Menu) + L"." + std::to_wstring(R.Index);
      EXPECT_EQ((Item.fType & MFT_SEPARATOR) != 0, R.Id == 0) << Where;
      if (R.Id == 0) continue;
      EXPECT_EQ(Item.wID, R.Id) << Where;
      EXPECT_EQ(std::wstring(Text), R.Caption) << Where;  // no shortcut key after a tab either
      const bool FileCommand = R.Id == IDM_CLOSEKVXINIFILE1 || R.Id == IDM_APPLYTOREGISTRY1;
      EXPECT_EQ((Item.fState & MFS_GRAYED) == 0, FileCommand ? FileOpen : R.EnabledAtStart) << Where;
    }
  }
}

TEST_F(Window, ViewItemsDoNothing) {
  // SendMessageW returns after the command has been handled; the Pump below also lets anything it
  // posted take effect before the checks.
  for (UINT Id : {IDM_INIFILEA1, IDM_REFRESHLIST1}) SendMessageW(Form->Handle(), WM_COMMAND, Id, 0);
  Pump();
  EXPECT_EQ(TextOf(Form->Handle()), L"Ombrine");
  EXPECT_TRUE(IsWindow(Form->Handle()));
}

// Nodes keep their exact bytes and show them through the ANSI code page; a
// selection in the control reaches the form logic.
TEST_F(Window, TreeNodesKeepTheirBytesAndReportSelection) {
  Win32Tree& T = Form->TView();
  const HWND View = Control(IDC_TVIEW);
  // The bytes FF and FE can never occur in UTF-8, so these names show whether a node keeps the
  // string it was given instead of one read back from the control's wide text.
  const std::string Section = "Caf\xE9", Identifier = "N\xFF\xFEM";
  const Tree::Node S = T.AddTopLevel(Section);
  const Tree::Node E = T.AddChild(S, Identifier);
  T.AddChild(S, "DLLPATH");
  Pump();  // the fill's end: the control draws again
  EXPECT_EQ(T.Text(S), Section);
  EXPECT_EQ(T.Text(E), Identifier);
  EXPECT_EQ(T.Level(S), 0);
  EXPECT_EQ(T.Level(E), 1);
  EXPECT_EQ(T.Parent(E), S);
  EXPECT_EQ(T.Parent(S), nullptr);
  EXPECT_EQ(TreeView_GetCount(View), 1u) << "entries join when their section is first expanded";
  // Expanding brings in the two children, so the count goes from 1 to 3. This has to come before
  // the entry's item is selected further down.
  TreeView_Expand(View, T.ItemOf(S), TVE_EXPAND);
  EXPECT_EQ(TreeView_GetCount(View), 3u);
  wchar_t Shown[32] = L"";
  TVITEMW Item{};
  Item.mask = TVIF_TEXT;
  Item.hItem = T.ItemOf(S);
  Item.pszText = Shown;
  Item.cchTextMax = 32;
  ASSERT_TRUE(SendMessageW(View, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&Item)));
  EXPECT_EQ(std::wstring(Shown), display::FromAnsi(Section));

  // The selection is made in the control and not through the adapter, so the labels change only if
  // the control's notification gets through to the form.
  TreeView_SelectItem(View, T.ItemOf(E));
  EXPECT_EQ(T.Selected(), E);
  EXPECT_EQ(TextOf(Control(IDC_LABEL1)), display::FromAnsi("Value for " + Identifier + ":"));
  TreeView_SelectItem(View, T.ItemOf(S));
  EXPECT_EQ(TextOf(Control(IDC_LABEL1)), L"Value:");
  EXPECT_EQ(TextOf(Control(IDC_LBLVALUE)), L"< No Item Selected>");

  // S and E are not used after this point, since clearing ends the life of the tree's entries.
  T.Clear();
  Pump();
  EXPECT_EQ(TreeView_GetCount(View), 0u);
  EXPECT_EQ(T.Selected(), nullptr);
  // Turning off redraw with WM_SETREDRAW can also take away a window's visible style, so this
  // shows that drawing was turned on again after the clearing.
  EXPECT_TRUE(IsWindowVisible(View));
}

TEST_F(Window, Label1IsSizedToItsCaption) {
  const HWND Label = Control(IDC_LABEL1);
  const LONG Short = RectIn(Label, Control(IDC_PANEL2)).right;
  Form->SetLabel1("Value for A_RATHER_LONG_IDENTIFIER:");
  const RECT Long = RectIn(Label, Control(IDC_PANEL2));
  EXPECT_GT(Long.right, Short);
  // Scales the designed 12 pixels to the display, 12 at 96 dots per inch and 18 at 144, so this
  // test needs no skip on a scaled display.
  EXPECT_EQ(Long.left, MulDiv(12, ScreenDpi(), 96));
}

// A long value wraps below its designed place, can be selected and copied,
// and shows whole in the tooltip.
TEST_F(Window, ALongValueWrapsCopiesAndShowsWhole) {
  const HWND Value = Control(IDC_LBLVALUE);
  const std::string Long =
      "C:\\Program Files (x86)\\Halvorn\\Common\\KVX\\Engine\\Bin;D:\\Shared\\KVX\\Bin;"
      "\\\\server\\share\\KVX\\Engine\\Bin;E:\\Another\\Rather\\Long\\Folder\\Name\\Bin";
  const RECT Before = RectIn(Value, Control(IDC_PANEL2));
  Form->SetValueLabel(Long);
  const RECT After = RectIn(Value, Control(IDC_PANEL2));
  EXPECT_EQ(TextOf(Value), display::FromAnsi(Long));
  // For a multiline edit control this counts the lines after wrapping, so a value without any line
  // break still gives more than 1.
  EXPECT_GT(SendMessageW(Value, EM_GETLINECOUNT, 0, 0), 1);
  // Only the bottom edge may move: the value grows downwards and keeps its designed left, top and
  // width.
  EXPECT_TRUE(After.left == Before.left && After.top == Before.top && After.right == Before.right);
  EXPECT_GT(After.bottom - After.top, Before.bottom - Before.top);
  EXPECT_TRUE(GetWindowLongW(Value, GWL_STYLE) & ES_READONLY);

  wchar_t Tip[512] = L"";
  TTTOOLINFOW Tool{};
  Tool.cbSize = sizeof Tool;
  // A tooltip finds a tool by hwnd and uId together. Here they are the panel and the handle of the
  // value's control, and with another pair the text would stay empty.
  Tool.hwnd = Control(IDC_PANEL2);
  Tool.uId = reinterpret_cast<UINT_PTR>(Value);
  Tool.lpszText = Tip;
  SendMessageW(Form->ValueTip(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&Tool));
  EXPECT_EQ(std::wstring(Tip), display::FromAnsi(Long));

  // From 0 to -1 selects the whole text. WM_COPY takes only the selection, so without this step
  // nothing would be copied.
  SendMessageW(Value, EM_SETSEL, 0, -1);
  SendMessageW(Value, WM_COPY, 0, 0);
  ASSERT_TRUE(OpenClipboard(Form->Handle()));
  const HANDLE Data = GetClipboardData(CF_UNICODETEXT);
  // The clipboard owns this memory, so the text is copied into a string before the handle is
  // unlocked and the clipboard closed.
  const std::wstring Copied = Data ? static_cast<const wchar_t*>(GlobalLock(Data)) : L"(nothing)";
  if (Data) GlobalUnlock(Data);
  CloseClipboard();
  EXPECT_EQ(Copied, display::FromAnsi(Long));

  // A short value takes the designed height again.
  Form->SetValueLabel("48");
  EXPECT_EQ(RectIn(Value, Control(IDC_PANEL2)).bottom, Before.bottom);
}

TEST_F(Window, StatusTextAndCaption) {
  Form->SetStatus("Updating / creating registry entries. Please wait...");
  EXPECT_EQ(TextOf(Control(IDC_SB)), L"Updating / creating registry entries. Please wait...");
  Form->SetCaption("Ombrine (C:\\Caf\xC3\xA9\\net.ini)");
  EXPECT_EQ(TextOf(Form->Handle()), L"Ombrine (C:\\Caf\u00E9\\net.ini)");
}

// The failure display: the box, its title and its text as drawn.
TEST_F(Window, FailureBox) {
  // The helper thread has to be running first, since ShowFailure does not return until its box is
  // answered.
  auto Seen = AnswerNextBox(IDOK);
  Form->ShowFailure("An error occured while testing KVX initialization.\n  Engine text\n.");
  const BoxSeen Box = Seen.get();
  EXPECT_EQ(Box.Title, dialogs::ApplicationTitle());
  EXPECT_EQ(Box.Text, L"An error occured while testing KVX initialization.\r\n  Engine text\r\n.");
  EXPECT_EQ(dialogs::ApplicationTitle(), L"test_win32_window");
}

TEST_F(Window, QuestionInformationAndPlainMessage) {
  auto Yes = AnswerNextBox(IDYES);
  EXPECT_TRUE(Form->AskYesNo("Update successful.  Would you like to do a basic KVX initialization test"));
  EXPECT_EQ(Yes.get().Title, L"Confirm");
  auto No = AnswerNextBox(IDNO);
  EXPECT_FALSE(Form->AskYesNo("again"));
  // Taking the result waits for the helper to end, so only one helper at a time looks for a box.
  No.get();

  auto Information = AnswerNextBox(IDOK);
  Form->ShowInformation("All tests completed successfully");
  const BoxSeen Info = Information.get();
  EXPECT_EQ(Info.Title, L"Information");
  EXPECT_EQ(Info.Text, L"All tests completed successfully");

  // The plain box: the application's title, centred on the screen.
  SetWindowPos(Form->Handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  auto Plain = AnswerNextBox(IDOK);
  Form->ShowMessage("SOFTWARE key does not exist.");
  const BoxSeen Message = Plain.get();
  EXPECT_EQ(Message.Title, dialogs::ApplicationTitle());
  EXPECT_EQ(Message.Text, L"SOFTWARE key does not exist.");
  MONITORINFO Monitor{};
  Monitor.cbSize = sizeof Monitor;
  GetMonitorInfoW(MonitorFromWindow(Form->Handle(), MONITOR_DEFAULTTOPRIMARY), &Monitor);
  const RECT& Area = Monitor.rcWork;
  // Centred within a pixel, the halves counted exactly.
  EXPECT_NEAR((Message.Place.left + Message.Place.right) / 2.0, (Area.left + Area.right) / 2.0, 1.0);
  EXPECT_NEAR((Message.Place.top + Message.Place.bottom) / 2.0, (Area.top + Area.bottom) / 2.0, 1.0);
}

// The busy cursor stays while any window of the program, a dialog's too,
// sets its own cursor.
TEST_F(Window, BusyCursorHoldsOverEveryWindow) {
  // The wide form is spelled out because the IDC_ macros follow the UNICODE setting. System
  // cursors are shared, so loading one again gives the same handle, and comparing it with
  // GetCursor is enough.
  const HCURSOR Wait = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));   // IDC_WAIT
  const HCURSOR Arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  const HWND Label = Control(IDC_LABEL1);
  Form->SetBusyCursor(true);
  EXPECT_EQ(GetCursor(), Wait);
  // Sends what the system sends when the mouse moves over a control. Without the busy state this
  // message would set the arrow, so it shows that the wait cursor withstands it.
  SendMessageW(Label, WM_SETCURSOR, reinterpret_cast<WPARAM>(Label), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), Wait);
  Form->SetBusyCursor(false);
  EXPECT_EQ(GetCursor(), Arrow);
  SendMessageW(Label, WM_SETCURSOR, reinterpret_cast<WPARAM>(Label), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), Arrow);
}

TEST_F(Window, ExitClosesTheWindowAfterTheCommand) {
  const HWND Main = Form->Handle();
  // The command has been handled in full when this returns, and the window must still be there. It
  // goes only when Pump handles what the command left in the queue, so TearDown then destroys a
  // form whose window is already gone.
  SendMessageW(Main, WM_COMMAND, IDM_E7XIT1, 0);
  EXPECT_TRUE(IsWindow(Main)) << "closed while the command still ran";
  Pump();
  EXPECT_FALSE(IsWindow(Main));
}

// The designed place (205, 147 at 96 dpi) in a work area too small for it:
// the window opens moved inside the area.
TEST(WindowPlace, TheWindowOpensInsideTheWorkArea) {
  // The work area is a setting of the whole desktop, so it is kept here and put back below before
  // any check or skip can end the test.
  RECT Saved;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &Saved, 0));
  // At the designed place the client width alone would reach 205 + 791 = 996, beyond the right
  // edge at 900, so the window has to move left.
  RECT Small{0, 0, 900, 560};
  SystemParametersInfoW(SPI_SETWORKAREA, 0, &Small, 0);
  MONITORINFO Monitor{};
  Monitor.cbSize = sizeof Monitor;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &Monitor);
  RECT Frame{};
  // The window is made only if the system took the new work area. Otherwise Frame stays empty and
  // the test is skipped once the setting is restored.
  if (EqualRect(&Monitor.rcWork, &Small)) {
    const auto Form =
        std::make_unique<Win32MainForm>(GetModuleHandleW(nullptr), [](UserNotices&) { return SetupServices{}; });
    GetWindowRect(Form->Handle(), &Frame);
  }
  SystemParametersInfoW(SPI_SETWORKAREA, 0, &Saved, 0);
  Pump();
  if (!EqualRect(&Monitor.rcWork, &Small)) GTEST_SKIP() << "this system keeps its work area";
  EXPECT_GE(Frame.left, 0);
  EXPECT_GE(Frame.top, 0);
  EXPECT_LE(Frame.right, 900);
  EXPECT_LE(Frame.bottom, 560);
  // 791 is the designed client width and the frame adds to it, so a window made narrower to fit
  // the area would fail here.
  EXPECT_GT(Frame.right - Frame.left, 791) << "the size is kept";
}

// --- Closing while Apply runs ---------------------------------------------

const char* const NetworkSections[][3] = {
    {"Quorvel", "DLLPATH", "C:\\kvx"},
    {"Quorvel", "CONFIGFILE01", "C:\\kvx\\kvx.cfg"},
    {"ZQW32", "ZQAPIPATH", "C:\\zq"},
    {"Quorvel\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES", "48"},
};

// A network file with the four required entries, one per section row.
class NetworkReader final : public IniReader {
 public:
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    // Both names are compared exactly, case included; any other pair gets Default.
    for (const auto& Row : NetworkSections)
      if (Section == Row[0] && Identifier == Row[1]) return Row[2];
    return Default;
  }
  void ListSections(TStringList& List) override {
    List.clear();
    // Only the last name added is compared, so rows of one section have to stand together in the
    // table. The four rows give three names; a section whose rows were apart would be listed
    // twice.
    for (const auto& Row : NetworkSections)
      if (List.empty() || List.back() != Row[0]) List.push_back(Row[0]);
  }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    List.clear();
    for (const auto& Row : NetworkSections)
      if (Section == Row[0]) List.push_back(Row[1]);
  }
};

// Reports success for each operation without touching the disk, so no file step can stop a command
// under test.
class QuietFiles final : public FileOps {
 public:
  bool Copy(const std::string&, const std::string&, bool) override { return true; }
  bool SetNormalAttributes(const std::string&) override { return true; }
  bool Delete(const std::string&) override { return true; }
  int LastError() const override { return 0; }
  std::optional<std::string> ErrorText(int) const override { return std::string(); }
};

// Takes every write and notes whether the main window was still there.
class WatchingRegistry final : public RegistryWriter {
 public:
  // Takes the address of the window handle and not its value, because the services are set up
  // while the form is being made, before the handle is known. The three variables belong to the
  // caller and must outlive this object.
  WatchingRegistry(HWND* Main, int* Writes, bool* WindowGone) : FMain(Main), FWrites(Writes), FGone(WindowGone) {}
  void SetRootKeyLocalMachine() override {}
  void SetLazyWrite(bool) override {}
  bool KeyPresent(const std::string&) override { return true; }
  void MakeKey(const std::string&) override {}
  bool OpenOrCreateKey(const std::string&) override { return true; }
  void PutString(const std::string&, const std::string&) override {
    ++*FWrites;
    // Stays true once set, so one write without a window is enough to fail the test, whatever the
    // later writes find.
    if (!IsWindow(*FMain)) *FGone = true;
  }
  void EndKey() override {}
  void EndUpdate() override {}

 private:
  HWND* FMain;
  int* FWrites;
  bool* FGone;
};

// The file-name field of the open-file dialog: an edit control, or the edit
// inside a combo box.
HWND FileNameField(HWND Dialog) {
  // The field's identifier depends on the kind of dialog, so both are tried. An identifier that is
  // missing, or that leads to no edit control, passes on to the next.
  for (const int Id : {cmb13, edt1}) {
    const HWND Control = GetDlgItem(Dialog, Id);
    if (!Control) continue;
    wchar_t Class[16] = L"";
    GetClassNameW(Control, Class, 16);
    if (std::wstring(Class) == L"Edit") return Control;
    HWND Inner = nullptr;
    // The enumeration also reaches children of children, which finds the edit where a combo box is
    // wrapped in another control. Returning FALSE stops it at the first edit.
    EnumChildWindows(
        Control,
        [](HWND W, LPARAM Found) -> BOOL {
          wchar_t Name[16] = L"";
          GetClassNameW(W, Name, 16);
          if (std::wstring(Name) != L"Edit") return TRUE;
          *reinterpret_cast<HWND*>(Found) = W;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&Inner));
    if (Inner) return Inner;
  }
  return nullptr;
}

// Chooses Path in the next open-file dialog of this process, from another
// thread while the window's thread runs the dialog.
std::future<bool> ChooseInNextOpenDialog(const std::wstring& Path) {
  return std::async(std::launch::async, [Path] {
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < Until) {
      const HWND Dialog = FindWindowW(L"#32770", L"Open Network KVX File");
      // The dialog can be visible before its field exists; Field is then null and the search goes
      // on after the pause.
      if (const HWND Field = Dialog && IsWindowVisible(Dialog) ? FileNameField(Dialog) : nullptr) {
        // Sent and not posted, so the path is in the field before the button press is queued. Path
        // is captured by value and lives as long as the thread.
        SendMessageW(Field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Path.c_str()));
        PostMessageW(Dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(Dialog, IDOK)));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Never leave the window's thread in a dialog nobody answers.
    if (const HWND Dialog = FindWindowW(L"#32770", L"Open Network KVX File"))
      PostMessageW(Dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return false;
  });
}

// Opens a network file in a new window, queues Close (as the close box,
// Alt+F4 or Exit leave it), and runs Apply, answering No to its question.
void CloseDuringApply(const std::wstring& File, UINT Close, WPARAM Param) {
  // Declared before the form, as are the counters and Files: the factories and the services hold
  // references or pointers to them, so they have to be destroyed after it.
  HWND Main = nullptr;
  int Writes = 0;
  bool WindowGone = false;
  QuietFiles Files;
  auto Form = std::make_unique<Win32MainForm>(GetModuleHandleW(nullptr), [&](UserNotices&) {
    SetupServices S;
    S.NewIniReader = [](const std::string&) { return std::make_unique<NetworkReader>(); };
    S.NewRegistryWriter = [&] { return std::make_unique<WatchingRegistry>(&Main, &Writes, &WindowGone); };
    S.Files = &Files;
    return S;
  });
  Main = Form->Handle();
  ShowWindow(Main, SW_SHOWNORMAL);
  Pump();
  auto Chosen = ChooseInNextOpenDialog(File);
  SendMessageW(Main, WM_COMMAND, IDM_OPENKVXINIFILE1, 0);
  // A failed ASSERT leaves only this helper, not the test that called it, so the second way of
  // closing is still tried.
  ASSERT_TRUE(Chosen.get()) << "no open-file dialog";
  Pump();
  // For an unknown item GetMenuState returns -1, which has the grayed bit set, so a missing
  // command fails here too.
  ASSERT_EQ(GetMenuState(GetMenu(Main), IDM_APPLYTOREGISTRY1, MF_BYCOMMAND) & MF_GRAYED, 0u) << "no file open";

  // Waiting in the queue as Apply starts: handled when it lets messages through.
  PostMessageW(Main, Close, Param, 0);
  auto Question = AnswerNextBox(IDNO);
  SendMessageW(Main, WM_COMMAND, IDM_APPLYTOREGISTRY1, 0);
  EXPECT_EQ(Question.get().Title, L"Confirm");
  // One write for each row of NetworkSections, which shows that Apply ran to its end although a
  // close was waiting.
  EXPECT_EQ(Writes, 4);
  EXPECT_FALSE(WindowGone) << "the window went while Apply still wrote";
  EXPECT_TRUE(IsWindow(Main)) << "closed inside the command";
  Pump();
  EXPECT_FALSE(IsWindow(Main)) << "the close was dropped";
  Form.reset();
  Pump();
}

// The window asked to close while Apply lets pending messages through: Apply
// runs to its end on a window and a form still there, and the window closes
// after it.
TEST(WindowApply, ACloseDuringApplyWaitsForItsEnd) {
  wchar_t Temp[MAX_PATH];
  GetTempPathW(MAX_PATH, Temp);
  const std::wstring File = std::wstring(Temp) + L"ombrine-close-test.ini";
  // An empty file is enough: it only gives the dialog a real path to choose, and the entries come
  // from NetworkReader. CREATE_ALWAYS also replaces a file left by an earlier run.
  const HANDLE Made = CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(Made, INVALID_HANDLE_VALUE);
  CloseHandle(Made);
  {
    SCOPED_TRACE("the close box or Alt+F4");
    CloseDuringApply(File, WM_CLOSE, 0);
  }
  {
    SCOPED_TRACE("Exit");
    // The menu command is posted with its identifier in wParam and 0 in lParam, as a menu sends
    // it.
    CloseDuringApply(File, WM_COMMAND, IDM_E7XIT1);
  }
  DeleteFileW(File.c_str());
}

// A command's failure is shown once the message that ran it has been
// handled, with the form's text drawn in the system's line breaks.
TEST(WindowFailure, ShownAfterTheCommandsMessage) {
  wchar_t Temp[MAX_PATH];
  GetTempPathW(MAX_PATH, Temp);
  const std::wstring File = std::wstring(Temp) + L"ombrine-failure-test.ini";
  const HANDLE Made = CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(Made, INVALID_HANDLE_VALUE);
  CloseHandle(Made);
  QuietFiles Files;
  auto Form = std::make_unique<Win32MainForm>(GetModuleHandleW(nullptr), [&](UserNotices&) {
    SetupServices S;
    // The return type has to be written out: the body only throws, so it would be deduced as void
    // and the lambda would not fit the factory's type.
    S.NewIniReader = [](const std::string&) -> std::unique_ptr<IniReader> {
      throw Exception("Cannot read\n\rthe file");
    };
    S.Files = &Files;
    return S;
  });
  const HWND Main = Form->Handle();
  ShowWindow(Main, SW_SHOWNORMAL);
  Pump();
  auto Chosen = ChooseInNextOpenDialog(File);
  // Returns: no box was shown inside the command, or nobody would answer it.
  SendMessageW(Main, WM_COMMAND, IDM_OPENKVXINIFILE1, 0);
  ASSERT_TRUE(Chosen.get()) << "no open-file dialog";
  // Started only now because the box is expected from the Pump below, which shows it and returns
  // after the answer.
  auto Seen = AnswerNextBox(IDOK);
  Pump();
  const BoxSeen Box = Seen.get();
  EXPECT_EQ(Box.Title, dialogs::ApplicationTitle());
  // The reader's "\n\r" comes out as one system line break, "\r\n", and the sentence gets a
  // closing full stop that the exception's text did not have.
  EXPECT_EQ(Box.Text, L"Cannot read\r\nthe file.");
  Form.reset();
  Pump();
  DeleteFileW(File.c_str());
}

// A failure while the window is made is shown, and stays until answered.
TEST(WindowStart, AFailureWhileTheWindowIsMadeIsShown) {
  auto Seen = AnswerNextBox(IDOK);
  // The factory throws while the form is being made, so there is no main window to own the box.
  // RunProgram has to show it all the same, wait for the answer and return 1.
  const int Result = RunProgram(GetModuleHandleW(nullptr), SW_HIDE, [](UserNotices&) -> SetupServices {
    throw Exception("Cannot start the setup services");
  });
  EXPECT_EQ(Result, 1);
  const BoxSeen Box = Seen.get();
  EXPECT_EQ(Box.Title, dialogs::ApplicationTitle());
  EXPECT_EQ(Box.Text, L"Cannot start the setup services.");
  Pump();
}

}  // namespace
