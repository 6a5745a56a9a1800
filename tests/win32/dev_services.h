// Development only: services for running the Win32 window before this
// platform's own services exist. Never part of ombrine.exe.
#pragma once

#include "services.h"

// The system's profile functions as INI reader, the system's file functions,
// the real registry writer, and an engine whose every call succeeds.
SetupServices DevelopmentServices(UserNotices& Notices);
