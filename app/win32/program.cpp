#include "program.h"

#include <commctrl.h>

#include <utility>

#include "app/form/form_texts.h"
#include "dialogs.h"
#include "display_text.h"

int RunProgram(HINSTANCE Instance, int Show, const Win32MainForm::ServicesFactory& Services,
               Win32MainForm::UpdateStep Update) {
  const dialogs::ShellSession Shell;
  INITCOMMONCONTROLSEX Controls{sizeof Controls, ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&Controls);
  int Result = 0;
  try {
    Win32MainForm MainForm(Instance, Services, std::move(Update));
    ShowWindow(MainForm.Handle(), Show);
    UpdateWindow(MainForm.Handle());
    MSG Message;
    BOOL Got;
    while ((Got = GetMessageW(&Message, nullptr, 0, 0)) > 0) {
      TranslateMessage(&Message);
      DispatchMessageW(&Message);
    }
    Result = Got == 0 ? static_cast<int>(Message.wParam) : 1;
  } catch (...) {
    // The half-made window posted the quit message as it went; left in the
    // queue it would close the box below at once, unseen.
    MSG Quit;
    PeekMessageW(&Quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    dialogs::ShowFailure(nullptr, form_text::BoxText(form_text::CurrentFailure()));
    Result = 1;
  }
  return Result;
}
