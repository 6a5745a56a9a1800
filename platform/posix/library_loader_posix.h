// The library loader off Windows (dlopen), for the engine import layer.
#pragma once

// True when a library search path in the form of LD_LIBRARY_PATH names the
// current directory: an empty element, or one that is neither absolute nor
// starts with a dynamic-loader token ($ORIGIN and the like).
bool SearchPathNamesCurrentDir(const char* SearchPath);
