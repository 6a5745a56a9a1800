// The services of this platform for the setup object.
#pragma once

#include "services.h"

// The INI reader, registry writer (over the store at registry::DefaultStorePath()),
// file operations and engine import layer of this platform; Notices shows the
// setup object's messages and must outlive every use of the result.
SetupServices PlatformServices(UserNotices& Notices);
