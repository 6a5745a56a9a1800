// The test helpers that differ on Windows: the registry a test writes in its
// own process is a key of its own that HKEY_LOCAL_MACHINE is redirected to;
// the one its child processes write is the real one of the Wine prefix they
// run in; child processes are Windows programs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <stdexcept>
#include <vector>

#include "platform/win32/registry_win.h"
#include "setup/ascii.h"
#include "system/win32/win_handle.h"
#include "system/win32/win_text.h"
#include "test_support.h"

namespace testing_support {

// Under Wine, ntdll carries Wine's own version function.
bool UnderWine() {
  const HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
  return Ntdll && GetProcAddress(Ntdll, "wine_get_version");
}

namespace {

void RemoveMakersKey() {
  for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64})
    NewWin32RegistryAccess(View)->DeleteTree("SOFTWARE\\Halvorn");
}

// One argument as the C runtime splits a command line: quoted when it holds
// a blank or a quote or is empty; a quote escaped, and the backslashes
// before a quote (or before the closing quote) doubled.
std::wstring Quoted(const std::wstring& Arg) {
  if (!Arg.empty() && Arg.find_first_of(L" \t\"") == std::wstring::npos) return Arg;
  std::wstring Out = L"\"";
  size_t Backslashes = 0;
  for (const wchar_t C : Arg) {
    if (C == L'\\') {
      ++Backslashes;
      continue;
    }
    Out.append(C == L'"' ? Backslashes * 2 + 1 : Backslashes, L'\\');
    Backslashes = 0;
    Out += C;
  }
  Out.append(Backslashes * 2, L'\\');
  return Out + L"\"";
}

std::wstring Upper(std::wstring Text) {
  for (wchar_t& C : Text) C = static_cast<wchar_t>(std::towupper(C));
  return Text;
}

// This process's environment with the variables of Environment in place, as
// CreateProcessW takes it: each NAME=VALUE ends in a zero, and one more zero
// ends the block. Names compare without regard to case, as Windows has them.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& Environment) {
  std::map<std::wstring, std::wstring> Replaced;
  for (const auto& [Name, Value] : Environment) Replaced[Upper(win::Wide(Name))] = win::Wide(Name + "=" + Value);
  std::wstring Block;
  wchar_t* const Current = GetEnvironmentStringsW();
  for (const wchar_t* Entry = Current; *Entry; Entry += wcslen(Entry) + 1) {
    const std::wstring Text = Entry;
    // A name never starts at its "=": the hidden "=C:=C:\..." entries keep theirs.
    const size_t Equals = Text.find(L'=', 1);
    if (!Replaced.count(Upper(Text.substr(0, Equals)))) Block += Text + L'\0';
  }
  FreeEnvironmentStringsW(Current);
  for (const auto& [Name, Entry] : Replaced) Block += Entry + L'\0';
  return Block + L'\0';
}

// A new file of the temporary folder for one of a child's outputs, which the
// system deletes when the last handle to it is closed: under Wine that is a
// moment after the child has exited, once Wine's server has closed the
// child's copies, so nothing is left behind and nothing waits for it. The
// handle is inherited; the caller reads the output back through it.
HANDLE NewCaptureFile(const char* Stream) {
  static unsigned Made = 0;
  wchar_t Folder[MAX_PATH + 1];
  const DWORD Length = GetTempPathW(MAX_PATH + 1, Folder);
  if (Length == 0 || Length > MAX_PATH) throw std::runtime_error("cannot find the temporary folder");
  SECURITY_ATTRIBUTES Inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    const std::wstring Path = std::wstring(Folder) + L"ombrine-test-" + win::Wide(Stream) + L"-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++Made);
    const HANDLE H =
        CreateFileW(Path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &Inherited, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (H != INVALID_HANDLE_VALUE) return H;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  throw std::runtime_error(std::string("cannot make a file for a child's ") + Stream + ": " +
                           win::ErrorMessage(GetLastError()));
}

// Everything written to File, from its start.
std::string ReadBack(HANDLE File) {
  const LARGE_INTEGER Start{};
  if (!SetFilePointerEx(File, Start, nullptr, FILE_BEGIN)) throw std::runtime_error("cannot read a child's output");
  std::string Out;
  char Buffer[65536];
  DWORD Got = 0;
  while (::ReadFile(File, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0) Out.append(Buffer, Got);
  return Out;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& WorkDir,
                     const std::map<std::string, std::string>& Environment) {
  SECURITY_ATTRIBUTES Inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::Handle In(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!In.Valid()) throw std::runtime_error("cannot open NUL for a child's input");
  const win::Handle Out(NewCaptureFile("out"));
  const win::Handle Err(NewCaptureFile("err"));

  std::wstring CommandLine;
  for (const std::string& A : Argv) CommandLine += (CommandLine.empty() ? L"" : L" ") + Quoted(win::Wide(A));
  std::wstring Block = EnvironmentBlock(Environment);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = In.Get();
  Startup.hStdOutput = Out.Get();
  Startup.hStdError = Err.Get();
  PROCESS_INFORMATION Process{};
  const std::wstring Program = win::Wide(Argv.at(0)), Folder = win::Wide(WorkDir);
  BOOL Started = FALSE;
  DWORD StartError = 0;
  // Under a loaded Wine a new process now and then dies in its own start-up,
  // before any of its code runs, and the start fails with "Internal error".
  // The child has done nothing then, so it is started again; a program that
  // cannot start fails every attempt and is reported.
  for (int Attempt = 0; Attempt < 3 && !Started; ++Attempt) {
    if (Attempt > 0) Sleep(200);
    Started = CreateProcessW(Program.c_str(), CommandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, Block.data(),
                             WorkDir.empty() ? nullptr : Folder.c_str(), &Startup, &Process);
    StartError = Started ? 0 : GetLastError();
    if (StartError != ERROR_INTERNAL_ERROR) break;
  }
  In.Close();
  if (!Started) throw std::runtime_error("cannot start " + Argv[0] + ": " + win::ErrorMessage(StartError));
  WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Code = 0;
  RunResult R;
  R.Status = GetExitCodeProcess(Process.hProcess, &Code) ? static_cast<int>(Code) : -1;
  CloseHandle(Process.hThread);
  CloseHandle(Process.hProcess);
  R.Out = ReadBack(Out.Get());
  R.Err = ReadBack(Err.Get());
  return R;
}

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

std::string PathTooLongText() { return win::ErrorMessage(ERROR_MORE_DATA); }
std::string InvalidParameterText() { return win::ErrorMessage(ERROR_INVALID_PARAMETER); }

namespace {

// Where the registries of the tests' own live, below HKEY_CURRENT_USER. The
// calls name the 64-bit view, so a 32-bit test program finds the same keys.
const std::wstring TestsKey = L"Software\\OmbrineTests";

// The keys HKEY_LOCAL_MACHINE stands for, the innermost TempRegistry's last.
std::vector<HKEY>& Redirections() {
  static std::vector<HKEY> Keys;
  return Keys;
}

HKEY MakeKey(HKEY Parent, const std::wstring& Path) {
  HKEY Key = nullptr;
  const LONG Rc = RegCreateKeyExW(Parent, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &Key, nullptr);
  if (Rc != ERROR_SUCCESS)
    throw std::runtime_error("cannot make the test registry's key " + win::Utf8(Path) + ": " +
                             win::ErrorMessage(static_cast<DWORD>(Rc)));
  return Key;
}

void RemoveTestKey(const std::wstring& Path) {
  HKEY Key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &Key) == ERROR_SUCCESS) {
    RegDeleteTreeW(Key, nullptr);
    RegCloseKey(Key);
  }
  RegDeleteKeyExW(HKEY_CURRENT_USER, Path.c_str(), KEY_WOW64_64KEY, 0);
}

// Everything below Path, each key with its values, as text to compare.
void Describe(RegistryAccess& Access, const std::string& Path, std::string& Out) {
  Out += "[" + Path + "]\n";
  for (const RegValue& V : Access.Values(Path))
    Out += V.Name + " " + std::to_string(V.Type) + " " + std::to_string(V.Data.size()) + ":" + V.Data + "\n";
  for (const std::string& Sub : Access.SubKeys(Path)) Describe(Access, Path + "\\" + Sub, Out);
}

// The real HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn in both views, as text; read
// while nothing is redirected.
std::string MakersKeyOfTheMachine() {
  std::string Out;
  for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64}) {
    const auto Access = NewWin32RegistryAccess(View);
    Out += View == RegistryView::Bits32 ? "32-bit view\n" : "64-bit view\n";
    if (const auto Stored = Access->StoredPath("SOFTWARE\\Halvorn")) Describe(*Access, *Stored, Out);
  }
  return Out;
}

}  // namespace

TempRegistry::TempRegistry() {
  static unsigned Made = 0;
  const std::wstring Path = TestsKey + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++Made);
  FKeyPath = win::Utf8(Path);
  FOutermost = Redirections().empty();
  if (FOutermost) FMachineBefore = MakersKeyOfTheMachine();
  const HKEY Root = MakeKey(HKEY_CURRENT_USER, Path);
  FKey = Root;
  try {
    // Wine keeps the 32-bit view of a SOFTWARE key below its WOW6432Node once
    // there is one, wherever the key lies; so the views stay apart, as on the
    // machine (see ViewsApart).
    RegCloseKey(MakeKey(Root, L"SOFTWARE\\WOW6432Node"));
    const LONG Rc = RegOverridePredefKey(HKEY_LOCAL_MACHINE, Root);
    if (Rc != ERROR_SUCCESS)
      throw std::runtime_error("cannot redirect HKEY_LOCAL_MACHINE for a test: " +
                               win::ErrorMessage(static_cast<DWORD>(Rc)));
  } catch (...) {
    RegCloseKey(Root);
    RemoveTestKey(Path);
    throw;
  }
  Redirections().push_back(Root);
}

TempRegistry::~TempRegistry() {
  auto& Keys = Redirections();
  Keys.erase(std::find(Keys.begin(), Keys.end(), static_cast<HKEY>(FKey)));
  // The outer test registry again, or the machine's.
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, Keys.empty() ? nullptr : Keys.back());
  RegCloseKey(static_cast<HKEY>(FKey));
  RemoveTestKey(win::Wide(FKeyPath));
  // Fails while another test registry is left below it, as it must.
  RegDeleteKeyExW(HKEY_CURRENT_USER, TestsKey.c_str(), KEY_WOW64_64KEY, 0);
  if (!FOutermost) return;
  try {
    const std::string After = MakersKeyOfTheMachine();
    if (After != FMachineBefore)
      ADD_FAILURE() << "the machine's HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn changed during a test that had "
                       "redirected HKEY_LOCAL_MACHINE\nbefore:\n"
                    << FMachineBefore << "after:\n"
                    << After;
  } catch (const std::exception& Failure) {
    ADD_FAILURE() << "cannot read the machine's HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn: " << Failure.what();
  }
}

bool TempRegistry::ViewsApart() const {
  if (Redirections().empty() || Redirections().back() != static_cast<HKEY>(FKey))
    throw std::logic_error("only the innermost test registry is in use");
  // The 32-bit view of SOFTWARE is its WOW6432Node, or SOFTWARE itself, which
  // holds that WOW6432Node.
  for (const std::string& Name : NewWin32RegistryAccess(RegistryView::Bits32)->SubKeys("SOFTWARE"))
    if (AsciiLower(Name) == "wow6432node") return false;
  return true;
}

ChildProcessRegistry::ChildProcessRegistry() {
  // A test run on a real workstation would wipe its settings.
  if (!UnderWine() && !std::getenv("OMBRINE_TESTS_MAY_WRITE_THE_REGISTRY"))
    throw std::runtime_error(
        "the tests that start ombrine-cli or ombrine write HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn: they run "
        "under Wine only (or set OMBRINE_TESTS_MAY_WRITE_THE_REGISTRY on a machine of no value)");
  if (!Redirections().empty()) throw std::logic_error("a child process never sees a TempRegistry");
  RemoveMakersKey();
}

ChildProcessRegistry::~ChildProcessRegistry() {
  try {
    RemoveMakersKey();
  } catch (const std::exception&) {
    // The next test starts by removing it again.
  }
}

namespace {

// The key Path's name below its parent, values and keys below it, as
// RawRegistryDump describes them.
void RawKey(HKEY Key, const std::wstring& Path, std::string& Out) {
  Out += "[" + win::Utf8(Path) + "]\n";
  DWORD MaxName = 0, MaxData = 0, MaxKey = 0;
  if (RegQueryInfoKeyW(Key, nullptr, nullptr, nullptr, nullptr, &MaxKey, nullptr, nullptr, &MaxName, &MaxData, nullptr,
                       nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot look into " + win::Utf8(Path));
  std::vector<std::pair<std::wstring, std::string>> Values;
  for (DWORD Index = 0;; ++Index) {
    std::wstring Name(MaxName + 1, L'\0');
    std::vector<BYTE> Data(MaxData + 1);
    DWORD NameSize = MaxName + 1, DataSize = MaxData + 1, Type = 0;
    const LONG Rc = RegEnumValueW(Key, Index, Name.data(), &NameSize, nullptr, &Type, Data.data(), &DataSize);
    if (Rc == ERROR_NO_MORE_ITEMS) break;
    if (Rc != ERROR_SUCCESS) throw std::runtime_error("cannot list the values of " + win::Utf8(Path));
    std::string Line = " " + std::to_string(Type) + " ";
    char Hex[4];
    for (DWORD I = 0; I < DataSize; ++I) {
      std::snprintf(Hex, sizeof Hex, "%02x", Data[I]);
      Line += Hex;
    }
    Values.emplace_back(Name.substr(0, NameSize), Line);
  }
  std::vector<std::wstring> Keys;
  for (DWORD Index = 0;; ++Index) {
    std::wstring Name(MaxKey + 1, L'\0');
    DWORD Size = MaxKey + 1;
    const LONG Rc = RegEnumKeyExW(Key, Index, Name.data(), &Size, nullptr, nullptr, nullptr, nullptr);
    if (Rc == ERROR_NO_MORE_ITEMS) break;
    if (Rc != ERROR_SUCCESS) throw std::runtime_error("cannot list the keys of " + win::Utf8(Path));
    Keys.push_back(Name.substr(0, Size));
  }
  // The registry keeps no order a program may rely on.
  const auto ByName = [](const std::wstring& A, const std::wstring& B) { return Upper(A) < Upper(B); };
  std::sort(Values.begin(), Values.end(), [&](const auto& A, const auto& B) { return ByName(A.first, B.first); });
  std::sort(Keys.begin(), Keys.end(), ByName);
  for (const auto& [Name, Line] : Values) Out += "\"" + win::Utf8(Name) + "\"" + Line + "\n";
  for (const std::wstring& Name : Keys) {
    HKEY Below = nullptr;
    if (RegOpenKeyExW(Key, Name.c_str(), 0, KEY_READ, &Below) != ERROR_SUCCESS)
      throw std::runtime_error("cannot open " + win::Utf8(Path + L"\\" + Name));
    RawKey(Below, Path + L"\\" + Name, Out);
    RegCloseKey(Below);
  }
}

}  // namespace

std::string RawRegistryDump(const std::wstring& Path) {
  std::string Out;
  for (const REGSAM View : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    Out += View == KEY_WOW64_32KEY ? "32-bit view:\n" : "64-bit view:\n";
    HKEY Key = nullptr;
    const LONG Rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path.c_str(), 0, KEY_READ | View, &Key);
    if (Rc == ERROR_FILE_NOT_FOUND) {
      Out += "(no " + win::Utf8(Path) + ")\n";
      continue;
    }
    if (Rc != ERROR_SUCCESS) throw std::runtime_error("cannot open " + win::Utf8(Path));
    RawKey(Key, Path, Out);
    RegCloseKey(Key);
  }
  return Out;
}

}  // namespace testing_support

// Every Windows test program checks the code page its run asks for: the runs
// in other code pages (cmake/WindowsTests.cmake) choose it through the
// locale in LANG and LC_ALL, and a process that came up in another one would
// pass their rows for the wrong reason.
TEST(AnsiCodePage, IsTheOneTheRunAsksFor) {
  const char* Wanted = std::getenv("OMBRINE_ANSI_CODE_PAGE");
  if (!Wanted) GTEST_SKIP() << "this run asks for no code page; the system's is " << GetACP();
  EXPECT_EQ(GetACP(), std::strtoul(Wanted, nullptr, 10)) << "LANG=" << (std::getenv("LANG") ? std::getenv("LANG") : "");
}
