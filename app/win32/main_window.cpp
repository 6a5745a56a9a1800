#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <string>

#include "app/form/form_texts.h"
#include "app/form/window_place.h"
#include "dialogs.h"
#include "display_text.h"
#include "resource.h"
#include "setup/exceptions.h"
#include "system/win32/win_text.h"

namespace {

const wchar_t FormClass[] = L"OmbrineMainForm";
const wchar_t PanelClass[] = L"OmbrinePanel";
// Posted when a handler handed a failure to the default failure display.
constexpr UINT WM_SHOW_FAILURE = WM_APP + 10;

// The form as designed, in pixels at 96 dots per inch.
namespace design {
constexpr int Left = 205, Top = 147;
constexpr int ClientWidth = 791, ClientHeight = 348;  // below the menu
constexpr int Panel1Width = 400;
constexpr int Label1Left = 12, Label1Top = 12, Label1Height = 13;
constexpr int ValueLeft = 16, ValueTop = 32, ValueWidth = 265, ValueHeight = 13;
constexpr int StatusHeight = 19;
constexpr int TreeIndent = 19;
constexpr int FontHeight = 11;  // "MS Sans Serif", height -11
constexpr int TipWidth = 600;   // lblValue's tooltip wraps here
}  // namespace design
// The panels' raised bevel, inside which the tree and the status bar sit.
constexpr int Bevel = 1;

// Functions of newer systems, looked up so the program still starts on older ones.
UINT WindowDpi(HWND Window) {
  static const auto GetDpiForWindow = dialogs::SystemFunction<UINT(WINAPI*)(HWND)>(L"user32.dll", "GetDpiForWindow");
  if (GetDpiForWindow) {
    if (const UINT Dpi = GetDpiForWindow(Window)) return Dpi;
  }
  const HDC Screen = GetDC(nullptr);
  const int Dpi = GetDeviceCaps(Screen, LOGPIXELSY);
  ReleaseDC(nullptr, Screen);
  return Dpi > 0 ? static_cast<UINT>(Dpi) : 96;
}

void AdjustForDpi(RECT& Rect, DWORD Style, DWORD ExStyle, UINT Dpi) {
  static const auto AdjustWindowRectExForDpi = dialogs::SystemFunction<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>(
      L"user32.dll", "AdjustWindowRectExForDpi");
  if (AdjustWindowRectExForDpi)
    AdjustWindowRectExForDpi(&Rect, Style, TRUE, ExStyle, Dpi);
  else
    AdjustWindowRectEx(&Rect, Style, TRUE, ExStyle);
}

// A window of Width x Height at Left, Top, moved into the work area of the
// monitor nearest to it when it would not fit there (a scaled window can be
// larger than the room to the right of its designed place).
ScreenRect OnScreen(int Left, int Top, int Width, int Height) {
  const ScreenRect Designed{Left, Top, Left + Width, Top + Height};
  const RECT Rect{Designed.Left, Designed.Top, Designed.Right, Designed.Bottom};
  MONITORINFO Monitor{};
  Monitor.cbSize = sizeof Monitor;
  if (!GetMonitorInfoW(MonitorFromRect(&Rect, MONITOR_DEFAULTTONEAREST), &Monitor)) return Designed;
  const RECT& Work = Monitor.rcWork;
  return FitIntoArea(Designed, {Work.left, Work.top, Work.right, Work.bottom});
}

[[noreturn]] void RaiseLastError(const std::string& What) {
  throw Exception(What + ": " + win::ErrorMessage(GetLastError()));
}

// Panel1 and Panel2: a raised bevel; what their controls report goes on to the form.
LRESULT CALLBACK PanelProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
  switch (Message) {
    case WM_PAINT: {
      PAINTSTRUCT Paint;
      const HDC Dc = BeginPaint(Window, &Paint);
      RECT Client;
      GetClientRect(Window, &Client);
      DrawEdge(Dc, &Client, BDR_RAISEDINNER, BF_RECT);
      EndPaint(Window, &Paint);
      return 0;
    }
    case WM_NOTIFY:
    case WM_COMMAND: return SendMessageW(GetParent(Window), Message, W, L);
    default: return DefWindowProcW(Window, Message, W, L);
  }
}

// Registers a window class of this program once per process: a second window
// in the same process (the window tests) finds it registered.
void RegisterClassOnce(HINSTANCE Instance, const wchar_t* Name, WNDPROC Proc, UINT Style, const char* What) {
  WNDCLASSEXW Existing{};
  Existing.cbSize = sizeof Existing;
  if (GetClassInfoExW(Instance, Name, &Existing)) return;
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  Class.hInstance = Instance;
  Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  // The program's own icon; a test program, which has none, gets the system's.
  Class.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_OMBRINE));
  if (!Class.hIcon) Class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  Class.lpfnWndProc = Proc;
  Class.lpszClassName = Name;
  Class.style = Style;
  if (!RegisterClassExW(&Class)) RaiseLastError(std::string("Cannot register the window class of ") + What);
}

// The busy cursor over every window of the thread, dialogs included: after
// any window has set its own cursor, the hourglass is set again.
thread_local bool BusyCursorOn = false;
LRESULT CALLBACK KeepBusyCursor(int Code, WPARAM W, LPARAM L) {
  if (Code == HC_ACTION && BusyCursorOn && reinterpret_cast<const CWPRETSTRUCT*>(L)->message == WM_SETCURSOR)
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  return CallNextHookEx(nullptr, Code, W, L);
}

}  // namespace

Win32MainForm::Win32MainForm(HINSTANCE Instance, const ServicesFactory& Services, UpdateStep Update) {
  RegisterClassOnce(Instance, PanelClass, PanelProc, CS_HREDRAW | CS_VREDRAW, "the panels");
  RegisterClassOnce(Instance, FormClass, WindowProc, 0, "the main window");
  const HMENU Menu = LoadMenuW(Instance, MAKEINTRESOURCEW(IDM_MAINMENU1));
  if (!Menu) RaiseLastError("Cannot load the main menu");
  FWindow = CreateWindowExW(0, FormClass, win::Wide(form_text::FormCaption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, design::Left, design::Top, design::ClientWidth,
                            design::ClientHeight, nullptr, Menu, Instance, this);
  if (!FWindow) {
    DestroyMenu(Menu);
    RaiseLastError("Cannot create the main window");
  }
  try {
    CreateControls(Instance);
    // The designed place and client size, at the dots per inch of the monitor
    // the window landed on.
    UseDpi(WindowDpi(FWindow));
    RECT Frame{0, 0, Scale(design::ClientWidth), Scale(design::ClientHeight)};
    AdjustForDpi(Frame, WS_OVERLAPPEDWINDOW, 0, FDpi);
    const ScreenRect Place =
        OnScreen(Scale(design::Left), Scale(design::Top), Frame.right - Frame.left, Frame.bottom - Frame.top);
    SetWindowPos(FWindow, nullptr, Place.Left, Place.Top, Place.Width(), Place.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();

    FTree = std::make_unique<Win32Tree>(FTView);
    FForm = std::make_unique<TMainForm>(*this, Services, std::move(Update));
  } catch (...) {
    // No half-made window outlives this object.
    DestroyWindow(FWindow);
    if (FFont) DeleteObject(FFont);
    throw;
  }
}

Win32MainForm::~Win32MainForm() {
  SetBusyCursor(false);
  if (FWindow) DestroyWindow(FWindow);  // WM_DESTROY ends the form logic
  if (FFont) DeleteObject(FFont);
}

void Win32MainForm::CreateControls(HINSTANCE Instance) {
  const auto Child = [&](DWORD ExStyle, const wchar_t* Class, const wchar_t* Text, DWORD Style, HWND Parent, int Id) {
    const HWND W = CreateWindowExW(ExStyle, Class, Text, WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, Parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), Instance, nullptr);
    if (!W) RaiseLastError("Cannot create the main window's controls");
    return W;
  };
  FPanel1 = Child(0, PanelClass, L"", WS_CLIPCHILDREN, FWindow, IDC_PANEL1);
  // Read-only node texts (no label editing); the control's own colours.
  FTView = Child(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"", WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
                 FPanel1, IDC_TVIEW);
  FPanel2 = Child(0, PanelClass, L"", WS_CLIPCHILDREN, FWindow, IDC_PANEL2);
  FLabel1 = Child(0, L"STATIC", win::Wide(form_text::ValueCaption).c_str(), SS_LEFT | SS_NOPREFIX, FPanel2, IDC_LABEL1);
  // lblValue: a borderless read-only edit that looks like a label, so a long
  // value wraps and can be selected and copied.
  FValue = Child(0, L"EDIT", L"lblValue", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, FPanel2, IDC_LBLVALUE);
  SendMessageW(FValue, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  // One simple text, no panels, no size grip; placed by Layout. The text is
  // one borderless part across the whole bar, which looks as the bar's simple
  // mode does and, unlike it, reads back alike on every system (WM_GETTEXT).
  FSB = Child(0, STATUSCLASSNAMEW, L"", CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, FPanel2, IDC_SB);
  const int WholeBar = -1;
  SendMessageW(FSB, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&WholeBar));

  FValueTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0,
                              0, FWindow, nullptr, Instance, nullptr);
  if (!FValueTip) RaiseLastError("Cannot create the value's tooltip");
  TTTOOLINFOW Tool{};
  Tool.cbSize = sizeof Tool;
  Tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  Tool.hwnd = FPanel2;
  Tool.uId = reinterpret_cast<UINT_PTR>(FValue);
  Tool.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(FValueTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&Tool));
  // Long enough to read a long value.
  SendMessageW(FValueTip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
}

HWND Win32MainForm::Control(int Id) const {
  for (HWND Parent : {FWindow, FPanel1, FPanel2})
    if (const HWND W = GetDlgItem(Parent, Id)) return W;
  return nullptr;
}

void Win32MainForm::UseDpi(UINT Dpi) {
  FDpi = Dpi;
  const HFONT Font =
      CreateFontW(-Scale(design::FontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  for (HWND W : {FTView, FLabel1, FValue, FSB}) SendMessageW(W, WM_SETFONT, reinterpret_cast<WPARAM>(Font), TRUE);
  if (FFont) DeleteObject(FFont);
  FFont = Font;
  TreeView_SetIndent(FTView, Scale(design::TreeIndent));
  SendMessageW(FValueTip, TTM_SETMAXTIPWIDTH, 0, Scale(design::TipWidth));
}

void Win32MainForm::Layout() {
  RECT Client;
  GetClientRect(FWindow, &Client);
  const int Width = Client.right, Height = Client.bottom;
  const int Left = Scale(design::Panel1Width);
  MoveWindow(FPanel1, 0, 0, Left, Height, TRUE);
  MoveWindow(FTView, Bevel, Bevel, Left - 2 * Bevel, Height - 2 * Bevel, TRUE);
  const int Right = Width > Left ? Width - Left : 0;
  MoveWindow(FPanel2, Left, 0, Right, Height, TRUE);
  const int Bar = Scale(design::StatusHeight);
  MoveWindow(FSB, Bevel, Height - Bevel - Bar, Right - 2 * Bevel, Bar, TRUE);
  FitLabel1();
  FitValueLabel();
}

void Win32MainForm::FitLabel1() {
  const int Length = GetWindowTextLengthW(FLabel1);
  std::wstring Text(static_cast<size_t>(Length) + 1, L'\0');
  GetWindowTextW(FLabel1, Text.data(), Length + 1);
  const HDC Dc = GetDC(FLabel1);
  const HGDIOBJ Old = SelectObject(Dc, FFont);
  SIZE Size{};
  GetTextExtentPoint32W(Dc, Text.c_str(), Length, &Size);
  SelectObject(Dc, Old);
  ReleaseDC(FLabel1, Dc);
  MoveWindow(FLabel1, Scale(design::Label1Left), Scale(design::Label1Top), Size.cx,
             std::max<int>(Size.cy, Scale(design::Label1Height)), TRUE);
}

// lblValue keeps its designed place and width; a long value wraps onto as
// many lines as it needs, down to the status bar, and scrolls beyond that.
void Win32MainForm::FitValueLabel() {
  const HDC Dc = GetDC(FValue);
  const HGDIOBJ Old = SelectObject(Dc, FFont);
  TEXTMETRICW Metrics{};
  GetTextMetricsW(Dc, &Metrics);
  SelectObject(Dc, Old);
  ReleaseDC(FValue, Dc);
  RECT Panel;
  GetClientRect(FPanel2, &Panel);
  const int Top = Scale(design::ValueTop);
  const int Room = Panel.bottom - Scale(design::StatusHeight) - Bevel - Top;
  const int Lines = static_cast<int>(SendMessageW(FValue, EM_GETLINECOUNT, 0, 0));
  const int Wanted = std::max<int>(Scale(design::ValueHeight), Lines * Metrics.tmHeight);
  MoveWindow(FValue, Scale(design::ValueLeft), Top, Scale(design::ValueWidth),
             std::max<int>(Scale(design::ValueHeight), std::min(Wanted, Room)), TRUE);
}

LRESULT CALLBACK Win32MainForm::WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
  if (Message == WM_NCCREATE) {
    auto* Self = static_cast<Win32MainForm*>(reinterpret_cast<CREATESTRUCTW*>(L)->lpCreateParams);
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Self));
  }
  auto* Self = reinterpret_cast<Win32MainForm*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (!Self || !Self->FWindow) return DefWindowProcW(Window, Message, W, L);
  // Nothing may unwind through the system's frames: what the form logic does
  // not catch itself is shown here, as a last resort.
  try {
    return Self->Handle(Message, W, L);
  } catch (...) {
    dialogs::ShowFailure(Window, form_text::BoxText(form_text::CurrentFailure()));
  }
  return 0;
}

LRESULT Win32MainForm::Handle(UINT Message, WPARAM W, LPARAM L) {
  switch (Message) {
    case WM_COMMAND:
      if (L == 0) Command(LOWORD(W));  // menu items
      return 0;
    case WM_NOTIFY: {
      const auto* Header = reinterpret_cast<const NMHDR*>(L);
      if (Header->hwndFrom != FTView || !FTree) return 0;
      if (Header->code == TVN_ITEMEXPANDINGW || Header->code == TVN_ITEMEXPANDINGA) {
        // The item handle sits at the same place in both forms of the notice.
        const auto* Change = reinterpret_cast<const NMTREEVIEWW*>(L);
        if (Change->action & TVE_EXPAND) FTree->Expanding(Change->itemNew.hItem);
      } else if ((Header->code == TVN_SELCHANGEDW || Header->code == TVN_SELCHANGEDA) && FForm) {
        FForm->TViewChange();
      }
      return 0;
    }
    case WM_SIZE: Layout(); return 0;
    case WM_DPICHANGED: {
      UseDpi(HIWORD(W));
      const auto* Suggested = reinterpret_cast<const RECT*>(L);
      SetWindowPos(FWindow, nullptr, Suggested->left, Suggested->top, Suggested->right - Suggested->left,
                   Suggested->bottom - Suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_SHOW_FAILURE:
      FFailuresPosted = false;
      if (FForm) FForm->ShowFailures();
      return 0;
    case WM_CLOSE:
      // A close while Apply runs waits for its end; the form asks again then.
      if (FForm && !FForm->FormCloseQuery()) return 0;
      DestroyWindow(FWindow);
      return 0;
    case WM_DESTROY:
      // FormDestroy: the setup object goes, and its working copy with it.
      if (FForm) FForm->FormDestroy();
      FForm.reset();
      FTree.reset();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const LRESULT Result = DefWindowProcW(FWindow, Message, W, L);
      FWindow = nullptr;
      return Result;
    }
    default: return DefWindowProcW(FWindow, Message, W, L);
  }
}

void Win32MainForm::Command(int Id) {
  if (!FForm) return;
  switch (Id) {
    case IDM_OPENKVXINIFILE1: FForm->OpenKVXINIFile1Click(); break;
    case IDM_CLOSEKVXINIFILE1: FForm->CloseKVXINIFile1Click(); break;
    case IDM_APPLYTOREGISTRY1: FForm->ApplyToRegistry1Click(); break;
    case IDM_E7XIT1: FForm->E7xit1Click(); break;
    default: break;  // the View items do nothing
  }
}

void Win32MainForm::SetCaption(const std::string& Text) { SetWindowTextW(FWindow, display::FromMessage(Text).c_str()); }

void Win32MainForm::SetFileCommandsEnabled(bool Enabled) {
  const HMENU Menu = GetMenu(FWindow);
  const UINT State = MF_BYCOMMAND | (Enabled ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(Menu, IDM_CLOSEKVXINIFILE1, State);
  EnableMenuItem(Menu, IDM_APPLYTOREGISTRY1, State);
}

void Win32MainForm::SetLabel1(const std::string& Text) {
  SetWindowTextW(FLabel1, display::FromAnsi(Text).c_str());
  FitLabel1();  // sized to its caption
}

void Win32MainForm::SetValueLabel(const std::string& Text) {
  const std::wstring Shown = display::FromAnsi(Text);
  SetWindowTextW(FValue, Shown.c_str());
  FitValueLabel();
  TTTOOLINFOW Tool{};
  Tool.cbSize = sizeof Tool;
  Tool.hwnd = FPanel2;
  Tool.uId = reinterpret_cast<UINT_PTR>(FValue);
  Tool.lpszText = const_cast<wchar_t*>(Shown.c_str());
  SendMessageW(FValueTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&Tool));
}

void Win32MainForm::SetStatus(const std::string& Text) {
  SendMessageW(FSB, SB_SETTEXTW, 0 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(display::FromMessage(Text).c_str()));
}

std::string Win32MainForm::ProgramFolder() { return dialogs::ProgramFolder(); }

std::optional<std::string> Win32MainForm::ChooseFile(const std::string& InitialDir) {
  return dialogs::ChooseIniFile(FWindow, InitialDir);
}

std::string Win32MainForm::FolderOf(const std::string& FileName) { return dialogs::FolderOf(FileName); }

bool Win32MainForm::AskYesNo(const std::string& Text) { return dialogs::AskYesNo(FWindow, Text); }

void Win32MainForm::ShowInformation(const std::string& Text) { dialogs::ShowInformation(FWindow, Text); }

void Win32MainForm::ShowMessage(const std::string& Text) { dialogs::ShowMessage(FWindow, Text); }

void Win32MainForm::ShowFailuresLater() {
  // Posted: the form runs its failure display once this message has been
  // handled, as the application's default display does.
  if (!FFailuresPosted) FFailuresPosted = PostMessageW(FWindow, WM_SHOW_FAILURE, 0, 0) != FALSE;
}

void Win32MainForm::ShowFailure(const std::string& Text) { dialogs::ShowFailure(FWindow, Text); }

void Win32MainForm::SetBusyCursor(bool Busy) {
  BusyCursorOn = Busy;
  if (Busy && !FBusyHook) {
    FBusyHook = SetWindowsHookExW(WH_CALLWNDPROCRET, KeepBusyCursor, nullptr, GetCurrentThreadId());
  } else if (!Busy && FBusyHook) {
    UnhookWindowsHookEx(FBusyHook);
    FBusyHook = nullptr;
  }
  SetCursor(LoadCursorW(nullptr, Busy ? IDC_WAIT : IDC_ARROW));
}

void Win32MainForm::ProcessPendingEvents() {
  MSG Message;
  while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    if (Message.message == WM_QUIT) {
      // Left for the main loop, which ends the program.
      PostQuitMessage(static_cast<int>(Message.wParam));
      return;
    }
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}

void Win32MainForm::CloseWindow() {
  // Posted: the command that asked is still running on the form.
  PostMessageW(FWindow, WM_CLOSE, 0, 0);
}
