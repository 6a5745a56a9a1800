// ombrine.exe: the window over this platform's services.
#include <windows.h>

#include "platform.h"
#include "program.h"

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int Show) {
  // Before anything can load a library by name.
  SecureLibrarySearch();
  return RunProgram(Instance, Show, [](UserNotices& Notices) { return PlatformServices(Notices); });
}
