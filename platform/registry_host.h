// The registry behind NewRegistryAccess as a program that updates it must
// know it: whether this user may write it, the files it lives in, and the
// unit an update holds against every other update of it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where the registry is, for help texts: one or two sentences, each line
// ending in a line feed.
const char* RegistryHelp();

// Which of the two views of a 64-bit Windows registry a program reads and
// writes. A value, chosen once (the command line, or DefaultRegistryView) and
// handed to every access, writer and update unit of that run: two runs in one
// process may use two views. Off Windows the registry has one view, and every
// function here takes the value and ignores it.
enum class RegistryView { Bits32, Bits64 };

// The view a program uses unless told otherwise: the 32-bit one, where the
// usual 32-bit KVX engine reads its settings.
constexpr RegistryView DefaultRegistryView = RegistryView::Bits32;

// The view of Bits (32 or 64) where the registry has views (Windows);
// nullopt where it has none.
std::optional<RegistryView> RegistryViewOfBits(int Bits);

// True on a 64-bit Windows, whose registry keeps a 32-bit and a 64-bit view
// of SOFTWARE (for a 32-bit program on it too); false on a 32-bit Windows
// and off Windows, where the registry has one view. Registry files name the
// two views apart only here (changes/reg_path.h).
bool RegistryHasViews();

// Why this user may not write the registry (in View), as a clause that names it: off
// Windows "the registry store PATH is not writable for this user"; on Windows
// "HKEY_LOCAL_MACHINE\SOFTWARE (32-bit view) is not writable for this user:"
// and the system's reason ("Access is denied."). nullopt when this user may
// write it. Says nothing about its content.
std::optional<std::string> RegistryNotWritable(RegistryView View);

// The files that hold the registry, which no command may write over: off
// Windows the store and the files beside it; none on Windows, whose hives the
// system keeps.
std::vector<std::string> RegistryFiles();

// While it lives, no other update of the registry runs, in this process or
// another: an apply's dry run, backup and update, or an import, hold it from
// start to end, and the registry writer of the setup object takes it too.
class RegistryUpdateUnit {
 public:
  virtual ~RegistryUpdateUnit() = default;
};

// Waits up to RegistryBusyTimeoutMs for another update to end, then holds the
// registry until the result is released. Taken again by the same process (on
// Windows: the same thread) while held, it is shared. Raises
// ERegistryException naming what is busy when the wait runs out. nullptr when
// this user may not write the registry in View: an update then fails on its
// own. One unit for both views: an update of either waits for the other.
std::unique_ptr<RegistryUpdateUnit> HoldRegistryForUpdate(RegistryView View);
