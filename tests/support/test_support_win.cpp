// The test helpers that differ on Windows: the registry the tests write is the
// real one of the Wine prefix they run in.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "registry_win.h"
#include "test_support.h"

namespace testing_support {

namespace {

// Under Wine, ntdll carries Wine's own version function.
bool UnderWine() {
  const HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
  return Ntdll && GetProcAddress(Ntdll, "wine_get_version");
}

void RemoveMakersKey() {
  for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64})
    NewWin32RegistryAccess(View)->DeleteTree("SOFTWARE\\Halvorn");
}

}  // namespace

std::string BuildPath(const std::string& Path) {
  std::string Out = "Z:" + Path;
  for (char& C : Out)
    if (C == '/') C = '\\';
  return Out;
}

TempRegistry::TempRegistry() {
  // A test run on a real workstation would wipe its settings.
  if (!UnderWine() && !std::getenv("OMBRINE_TESTS_MAY_WRITE_THE_REGISTRY"))
    throw std::runtime_error(
        "the tests write HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn: they run under Wine only (or set "
        "OMBRINE_TESTS_MAY_WRITE_THE_REGISTRY on a machine of no value)");
  RemoveMakersKey();
}

TempRegistry::~TempRegistry() {
  try {
    RemoveMakersKey();
  } catch (const std::exception&) {
    // The next test starts by removing it again.
  }
}

}  // namespace testing_support
