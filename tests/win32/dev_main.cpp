// ombrine_dev.exe: the Win32 window over the development services.
#include <windows.h>

#include "dev_services.h"
#include "program.h"

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int Show) {
  return RunProgram(Instance, Show, DevelopmentServices);
}
