// ombrine.exe: the window over this platform's services.
#include <windows.h>

#include "changes/undoable_update.h"
#include "platform/platform.h"
#include "program.h"

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int Show) {
  // Before anything can load a library by name.
  SecureLibrarySearch();
  // The window has no view to choose: it writes the 32-bit view, where the
  // usual 32-bit engine reads. Every Apply writes its undo first.
  return RunProgram(
      Instance, Show, [](UserNotices& Notices) { return PlatformServices(Notices, RegistryView::Bits32); },
      [](const std::string& FileName, const SetupServices& Services) {
        changes::UpdateWithUndo(FileName, Services, RegistryView::Bits32);
      });
}
