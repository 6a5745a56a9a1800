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

namespace {

std::wstring Wide(const std::string& Utf8) {
  const int Size = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(Size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Out.data(), Size);
  return Out;
}

DWORD AttributesOf(const std::string& Path) {
  const DWORD Attributes = GetFileAttributesW(Wide(Path).c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("cannot look at " + Path);
  return Attributes;
}

}  // namespace

void MakeReadOnly(const std::string& Path) {
  if (!SetFileAttributesW(Wide(Path).c_str(), AttributesOf(Path) | FILE_ATTRIBUTE_READONLY))
    throw std::runtime_error("cannot make " + Path + " read-only");
}

bool IsReadOnly(const std::string& Path) { return (AttributesOf(Path) & FILE_ATTRIBUTE_READONLY) != 0; }

std::string SystemErrorText(int Code) {
  char Buffer[300];
  const DWORD Length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(Code), 0, Buffer, sizeof Buffer, nullptr);
  return std::string(Buffer, Length);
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
