// The real registry: the registry writer and the registry access contract over
// the Win32 registry functions, in the view the KVX engine reads.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "registry_access.h"
#include "registry_writer.h"

// Which of the two registry views of 64-bit Windows a program writes. The KVX
// engine is a 32-bit library, so it reads the 32-bit view (WOW6432Node); on
// 32-bit Windows there is only one view and the choice makes no difference.
enum class RegistryView { Bits32, Bits64 };

// The view every registry writer and access of this process uses: 32-bit
// unless the command line chose otherwise.
RegistryView CurrentRegistryView();
void SetRegistryView(RegistryView View);

// The flag that selects View in a registry call's access mask.
REGSAM ViewFlag(RegistryView View);

// The registry functions the writer creates keys and flushes them with: the
// system's own, unless a test counts or fails them.
struct Win32WriterCalls {
  decltype(&RegCreateKeyExA) CreateKey = RegCreateKeyExA;
  decltype(&RegFlushKey) FlushKey = RegFlushKey;
};

std::unique_ptr<RegistryWriter> NewWin32RegistryWriter(RegistryView View, const Win32WriterCalls& Calls = {});
std::unique_ptr<RegistryAccess> NewWin32RegistryAccess(RegistryView View);
