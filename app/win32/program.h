// Program start on Windows: the application's set-up, the main window and the
// message loop.
#pragma once

#include <windows.h>

#include "main_window.h"

// Runs the program until its main window is closed; the exit code.
int RunProgram(HINSTANCE Instance, int Show, const Win32MainForm::ServicesFactory& Services,
               Win32MainForm::UpdateStep Update = {});
