// The registry writer and the registry access over the real Windows registry
// (Wine's, in the build's own prefix), in a registry of the test's own that
// HKEY_LOCAL_MACHINE is redirected to.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/registry_win.h"
#include "platform/win32/win_calls.h"
#include "registry_limit_cases.h"
#include "setup/ansi_text.h"
#include "setup/ascii.h"
#include "setup/exceptions.h"
#include "system/win32/win_text.h"
#include "tests/support/raw_registry.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::MessageOf;

// A key below HKEY_LOCAL_MACHINE\SOFTWARE in a registry of the test's own.
class ScratchKey {
 public:
  const std::string& Path() const { return FPath; }
  const testing_support::TempRegistry& Registry() const { return FRegistry; }

 private:
  testing_support::TempRegistry FRegistry;
  std::string FPath = "SOFTWARE\\OmbrineTests";
};

std::string StringData(RegistryAccess& Access, const std::string& Path, const std::string& Name) {
  const auto V = Access.GetValue(Path, Name);
  return V ? V->Data : "(missing)";
}

TEST(RegistryWin, WriterContract) {
  ScratchKey Scratch;
  const auto W = NewWin32RegistryWriter(RegistryView::Bits32);
  const auto Access = NewWin32RegistryAccess(RegistryView::Bits32);
  W->SetRootKeyLocalMachine();
  W->SetLazyWrite(false);
  EXPECT_TRUE(W->KeyPresent("SOFTWARE"));
  EXPECT_FALSE(W->KeyPresent(Scratch.Path() + "\\Halvorn\\"));
  W->MakeKey(Scratch.Path() + "\\Halvorn\\");
  EXPECT_TRUE(W->KeyPresent(Scratch.Path() + "\\HALVORN"));
  EXPECT_EQ(MessageOf([&] { W->PutString("Name", "x"); }), "Failed to set data for 'Name'")
      << "MakeKey does not open the key it made";

  ASSERT_TRUE(W->OpenOrCreateKey(Scratch.Path() + "\\Halvorn\\Quorvel\\Settings\\"));
  W->PutString("MAXFILEHANDLES", "48");
  W->PutString("PATH", "C:\\A=B");
  W->PutString("EMPTY", "");
  // A failure the system reports carries the system's text on the next line.
  const std::string TooLong(20000, 'n');
  const std::string Failure = MessageOf([&] { W->PutString(TooLong, "x"); });
  EXPECT_EQ(Failure.rfind("Failed to set data for '" + TooLong + "'\n\r", 0), 0u) << Failure;
  EXPECT_GT(Failure.size(), TooLong.size() + 30) << Failure;
  W->EndKey();
  EXPECT_EQ(MessageOf([&] { W->PutString("After", "x"); }), "Failed to set data for 'After'")
      << "no key is open after EndKey";
  const std::string Settings = Scratch.Path() + "\\Halvorn\\Quorvel\\Settings";
  EXPECT_EQ(StringData(*Access, Settings, "maxfilehandles"), "48");
  EXPECT_EQ(StringData(*Access, Settings, "PATH"), "C:\\A=B");
  EXPECT_EQ(Access->GetValue(Settings, "PATH")->Type, 1u) << "a string value";
  // The data carries its final zero, as a string value must: the registry
  // holds two bytes more than the text. (The system adds a zero left out
  // after text, but not after none: an empty value shows it.)
  EXPECT_EQ(testing_support::GetRawValue(Settings, "PATH"),
            (testing_support::RawValue{1, Utf16LeBytes(u"C:\\A=B") + std::string(2, '\0')}));
  EXPECT_EQ(testing_support::GetRawValue(Settings, "EMPTY"), (testing_support::RawValue{1, std::string(2, '\0')}));
}

// The value Name of HKEY_LOCAL_MACHINE\Path as the registry's own call reads
// it with ViewFlag (KEY_WOW64_32KEY or KEY_WOW64_64KEY), or "(missing)".
std::string MachineValue(const std::wstring& Path, const std::wstring& Name, REGSAM ViewFlag) {
  HKEY Key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path.c_str(), 0, KEY_QUERY_VALUE | ViewFlag, &Key) != ERROR_SUCCESS)
    return "(missing)";
  wchar_t Data[64] = {};
  DWORD Size = sizeof Data - sizeof(wchar_t);
  const LONG Rc = RegQueryValueExW(Key, Name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(Data), &Size);
  RegCloseKey(Key);
  return Rc == ERROR_SUCCESS ? win::Utf8(Data) : "(missing)";
}

// The machine's own registry (Wine's prefix, whose views are the machine's):
// the writer and the access of the 32-bit view reach the 32-bit view that
// the 32-bit engine reads, which a 64-bit program sees below
// SOFTWARE\WOW6432Node, and those of the 64-bit view the 64-bit view.
TEST(RegistryWin, TheViewDecidesWhereValuesLand) {
  if (!testing_support::UnderWine() && !std::getenv("OMBRINE_TESTS_MAY_WRITE_THE_REGISTRY"))
    GTEST_SKIP() << "writes the machine's HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn: under Wine only";
  BOOL Wow64 = FALSE;
  if (sizeof(void*) == 4 && !(IsWow64Process(GetCurrentProcess(), &Wow64) && Wow64))
    GTEST_SKIP() << "a 32-bit Windows has one view";
  testing_support::ChildProcessRegistry Machine;
  for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64}) {
    const auto W = NewWin32RegistryWriter(View);
    ASSERT_TRUE(W->OpenOrCreateKey("SOFTWARE\\Halvorn\\Quorvel"));
    W->PutString("DLLPATH", View == RegistryView::Bits32 ? "C:\\KVX32" : "C:\\KVX64");
    W->EndKey();
  }
  // Each view's value where a 64-bit program finds that view.
  EXPECT_EQ(MachineValue(L"SOFTWARE\\WOW6432Node\\Halvorn\\Quorvel", L"DLLPATH", KEY_WOW64_64KEY), "C:\\KVX32");
  EXPECT_EQ(MachineValue(L"SOFTWARE\\Halvorn\\Quorvel", L"DLLPATH", KEY_WOW64_64KEY), "C:\\KVX64");
  EXPECT_EQ(MachineValue(L"SOFTWARE\\Halvorn\\Quorvel", L"DLLPATH", KEY_WOW64_32KEY), "C:\\KVX32");
  for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64})
    EXPECT_EQ(StringData(*NewWin32RegistryAccess(View), "SOFTWARE\\Halvorn\\Quorvel", "DLLPATH"),
              View == RegistryView::Bits32 ? "C:\\KVX32" : "C:\\KVX64");
  NewWin32RegistryAccess(RegistryView::Bits64)->DeleteTree("SOFTWARE\\Halvorn");
  EXPECT_EQ(MachineValue(L"SOFTWARE\\WOW6432Node\\Halvorn\\Quorvel", L"DLLPATH", KEY_WOW64_64KEY), "C:\\KVX32")
      << "deleting the 64-bit view's key leaves the 32-bit view's";
}

// The key's full name in the system's own namespace (\REGISTRY\...), which
// is what a registry link's SymbolicLinkValue holds; empty when not known.
std::wstring FullNameOf(HKEY Key) {
  using QueryCall = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto Query = reinterpret_cast<QueryCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
  if (!Query) return L"";
  ULONG Buffer[1024] = {};
  ULONG Size = 0;
  const int KeyNameInformation = 3;  // a ULONG length in bytes, then the name
  if (Query(Key, KeyNameInformation, Buffer, sizeof Buffer, &Size) != 0) return L"";
  return std::wstring(reinterpret_cast<const wchar_t*>(Buffer + 1), Buffer[0] / sizeof(wchar_t));
}

// Makes Link (below HKEY_LOCAL_MACHINE, 64-bit view) a registry link to
// Target, as the system makes one: a key created as a link, whose
// SymbolicLinkValue (REG_LINK) names the key it points to.
bool MakeLink(const std::wstring& Link, const std::wstring& Target) {
  HKEY Key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Target.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &Key) != ERROR_SUCCESS)
    return false;
  const std::wstring TargetName = FullNameOf(Key);
  RegCloseKey(Key);
  if (TargetName.empty()) return false;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Link.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &Key, nullptr) != ERROR_SUCCESS)
    return false;
  // The target's full name, without a terminating zero.
  const LONG Rc =
      RegSetValueExW(Key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(TargetName.data()),
                     static_cast<DWORD>(TargetName.size() * sizeof(wchar_t)));
  RegCloseKey(Key);
  return Rc == ERROR_SUCCESS;
}

// Deleting a tree deletes a registry link in it as the key it is: the key it
// points to, elsewhere in the registry, keeps its values and keys. Both a
// link below the tree and a tree that is itself a link.
TEST(RegistryWin, DeletingATreeNeverFollowsARegistryLink) {
  ScratchKey Scratch;
  const auto Access = NewWin32RegistryAccess(RegistryView::Bits64);
  const std::string Target = Scratch.Path() + "\\Target", Tree = Scratch.Path() + "\\Tree";
  Access->CreateKey(Target + "\\Deep");
  Access->SetValue(Target, {"kept", TypeCode(RegType::String), "yes"});
  Access->CreateKey(Tree + "\\Sub");
  const std::wstring Below = win::Wide(Tree + "\\Link"), Itself = win::Wide(Scratch.Path() + "\\Itself");
  if (!MakeLink(Below, win::Wide(Target)) || !MakeLink(Itself, win::Wide(Target)) ||
      StringData(*Access, Tree + "\\Link", "kept") != "yes")
    GTEST_SKIP() << "this system made no registry link, so not following one cannot be shown here";
  const std::string Before =
      StringData(*Access, Target, "kept") + (Access->StoredPath(Target + "\\Deep") ? "+Deep" : "");
  ASSERT_EQ(Before, "yes+Deep");

  EXPECT_TRUE(Access->DeleteTree(Tree));
  EXPECT_FALSE(Access->StoredPath(Tree)) << "the tree is gone, its link with it";
  EXPECT_EQ(StringData(*Access, Target, "kept") + (Access->StoredPath(Target + "\\Deep") ? "+Deep" : ""), Before);

  EXPECT_TRUE(Access->DeleteTree(Scratch.Path() + "\\Itself"));
  HKEY Link = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Itself.c_str(), REG_OPTION_OPEN_LINK, KEY_READ | KEY_WOW64_64KEY, &Link),
            ERROR_FILE_NOT_FOUND)
      << "the link itself is deleted";
  if (Link) RegCloseKey(Link);
  EXPECT_EQ(StringData(*Access, Target, "kept") + (Access->StoredPath(Target + "\\Deep") ? "+Deep" : ""), Before);
}

// The system's calling convention (stdcall on 32-bit Windows), which no
// lambda has: the stand-ins for the writer's calls are plain functions.
int Flushes;
LONG WINAPI CountingFlush(HKEY Key) {
  ++Flushes;
  return RegFlushKey(Key);
}

LONG WINAPI RefusingCreate(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD) {
  return ERROR_ACCESS_DENIED;
}

// A strict update (lazy write off) forces each key to disk once as it ends;
// a lazy one leaves that to the system.
TEST(RegistryWin, AStrictUpdateFlushesEachEndedKeyOnce) {
  Win32WriterCalls Counting;
  Counting.FlushKey = CountingFlush;
  for (const bool Lazy : {false, true}) {
    SCOPED_TRACE(Lazy ? "lazy" : "strict");
    ScratchKey Scratch;
    Flushes = 0;
    const auto W = NewWin32RegistryWriter(RegistryView::Bits32, Counting);
    W->SetRootKeyLocalMachine();
    W->SetLazyWrite(Lazy);
    for (const char* Key : {"\\A", "\\B", "\\A\\C"}) {
      ASSERT_TRUE(W->OpenOrCreateKey(Scratch.Path() + Key));
      W->PutString("N", "v");
      W->EndKey();
      W->EndKey();  // no key is open any more: nothing to flush
    }
    // Opening the next key ends the one before it.
    ASSERT_TRUE(W->OpenOrCreateKey(Scratch.Path() + "\\D"));
    ASSERT_TRUE(W->OpenOrCreateKey(Scratch.Path() + "\\E"));
    W->EndKey();
    EXPECT_EQ(Flushes, Lazy ? 0 : 5);
  }
}

// The listing's stand-in for RegEnumValueW: at the first call for GrowAt, the
// key's values grow past the buffers the listing sized for them, so the
// system answers "more data" for that value and the listing must ask again.
std::string GrowKey;
int GrowAt = -1;
LONG WINAPI EnumWhileValuesGrow(HKEY Key, DWORD Index, LPWSTR Name, LPDWORD NameSize, LPDWORD Reserved, LPDWORD Type,
                                LPBYTE Data, LPDWORD DataSize) {
  if (static_cast<int>(Index) == GrowAt) {
    GrowAt = -1;
    for (const char* Grown : {"a", "b", "c"})
      testing_support::SetRawValue(GrowKey, Grown,
                                   {1, Utf16LeBytes(std::u16string(4000, u'g')) + std::string(2, '\0')});
  }
  return RegEnumValueW(Key, Index, Name, NameSize, Reserved, Type, Data, DataSize);
}

LONG WINAPI EnumAlwaysMoreData(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
  return ERROR_MORE_DATA;
}

// A value that outgrows the listing's buffers while its key is listed: the
// listing asks for the sizes again and lists that same value, so no value is
// skipped or listed twice, whichever it was.
TEST(RegistryWin, AValueThatGrowsWhileItsKeyIsListedIsListedOnce) {
  for (int At = 0; At < 3; ++At) {
    SCOPED_TRACE("value " + std::to_string(At) + " grows");
    ScratchKey Scratch;
    const auto Access = NewWin32RegistryAccess(RegistryView::Bits32);
    for (const char* Name : {"a", "b", "c"})
      testing_support::SetRawValue(Scratch.Path(), Name, {1, Utf16LeBytes(u"v") + std::string(2, '\0')});
    win::ScopedWinCalls Restore;
    win::Calls.RegEnumValueW = EnumWhileValuesGrow;
    GrowKey = Scratch.Path();
    GrowAt = At;
    std::vector<std::string> Listed;
    for (const RegValue& V : Access->Values(Scratch.Path())) {
      Listed.push_back(V.Name);
      // The value that answered "more data" and those after it are read grown.
      if (Listed.size() > static_cast<size_t>(At)) {
        EXPECT_EQ(V.Data.size(), 4000u) << V.Name;
      }
    }
    EXPECT_EQ(GrowAt, -1) << "the values grew during the listing";
    std::sort(Listed.begin(), Listed.end());
    EXPECT_EQ(Listed, (std::vector<std::string>{"a", "b", "c"}));
  }

  // A value that keeps outgrowing every buffer is a failure, not an endless loop.
  ScratchKey Scratch;
  testing_support::SetRawValue(Scratch.Path(), "a", {1, std::string(2, '\0')});
  win::ScopedWinCalls Restore;
  win::Calls.RegEnumValueW = EnumAlwaysMoreData;
  EXPECT_NE(MessageOf([&] {
              NewWin32RegistryAccess(RegistryView::Bits32)->Values(Scratch.Path());
            }).find("cannot list its values: " + win::ErrorMessage(ERROR_MORE_DATA)),
            std::string::npos);
}

// A key the system refuses to create: the writer's message names the key and
// carries the system's own text on the next line.
TEST(RegistryWin, AFailedKeyCreationKeepsTheSystemsText) {
  ScratchKey Scratch;
  Win32WriterCalls Refusing;
  Refusing.CreateKey = RefusingCreate;
  const auto W = NewWin32RegistryWriter(RegistryView::Bits32, Refusing);
  const std::string Path = Scratch.Path() + "\\Halvorn\\";
  const std::string Failure = MessageOf([&] { W->MakeKey(Path); });
  EXPECT_EQ(Failure, "Failed to create key " + Path + "\n\r" + win::ErrorMessage(ERROR_ACCESS_DENIED));
  EXPECT_GT(win::ErrorMessage(ERROR_ACCESS_DENIED).size(), 5u) << "the system has a text for it";

  // A key the update cannot open: its first value fails with the reason;
  // once the key is ended, the reason is gone with it.
  EXPECT_FALSE(W->OpenOrCreateKey(Path));
  EXPECT_EQ(MessageOf([&] { W->PutString("A", "x"); }),
            "Failed to set data for 'A'\n\r" + win::ErrorMessage(ERROR_ACCESS_DENIED));
  W->EndKey();
  EXPECT_EQ(MessageOf([&] { W->PutString("A", "x"); }), "Failed to set data for 'A'");
}

// The registry's limits as the writer meets them, in both views: the cases the
// writer over the store off Windows runs too, each failure with the system's
// text after the writer's message.
TEST(RegistryWin, TheRegistrysLimitsFailWithTheSystemsReason) {
  for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64}) {
    SCOPED_TRACE(View == RegistryView::Bits32 ? "32-bit view" : "64-bit view");
    ScratchKey Scratch;
    const auto W = NewWin32RegistryWriter(View);
    const auto Access = NewWin32RegistryAccess(View);
    W->SetRootKeyLocalMachine();
    W->SetLazyWrite(false);
    for (const registry_limits::Case& C : registry_limits::Cases(Scratch.Path())) {
      SCOPED_TRACE(C.Name);
      const std::string Reason = C.Code ? "\n\r" + win::ErrorMessage(C.Code) : "";
      EXPECT_EQ(W->OpenOrCreateKey(C.KeyPath), C.KeyOpens);
      EXPECT_EQ(MessageOf([&] { W->PutString(C.ValueName, C.Data); }),
                C.Code ? "Failed to set data for '" + C.ValueName + "'" + Reason : "(no failure)");
      W->EndKey();
      if (C.KeyOpens) {
        // The access reads names and data as UTF-8.
        EXPECT_EQ(StringData(*Access, Utf8FromAnsi(C.KeyPath), Utf8FromAnsi(C.ValueName)),
                  C.Code ? "(missing)" : Utf8FromAnsi(C.Data));
      } else {
        EXPECT_EQ(MessageOf([&] { W->MakeKey(C.KeyPath); }), "Failed to create key " + C.KeyPath + Reason);
        EXPECT_FALSE(W->KeyPresent(C.KeyPath));
      }
    }
  }
}

// The value Name of Path below HKEY_CURRENT_USER (64-bit view), or "(missing)".
std::string UserValue(const std::string& Path, const std::string& Name) {
  HKEY Key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &Key) != ERROR_SUCCESS)
    return "(missing)";
  char Data[256] = {};
  DWORD Size = sizeof Data;
  const LONG Rc = RegQueryValueExA(Key, Name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(Data), &Size);
  RegCloseKey(Key);
  return Rc == ERROR_SUCCESS ? std::string(Data) : "(missing)";
}

bool UserKeyThere(const std::string& Path) {
  HKEY Key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &Key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(Key);
  return true;
}

// What a test writes to HKEY_LOCAL_MACHINE, in either view, lands in its own
// key below HKEY_CURRENT_USER and goes with it; the machine's own key never
// sees it. One test registry inside another hides the outer one until it ends.
TEST(RegistryWin, ATestRegistryKeepsTheMachinesOwnUntouched) {
  const std::string Marker = "Z:\\OmbrineTest-" + std::to_string(GetCurrentProcessId());
  const std::string Quorvel = "SOFTWARE\\Halvorn\\Quorvel";
  std::string Own;
  {
    testing_support::TempRegistry Registry;
    Own = Registry.KeyPath();
    EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits64)->StoredPath("SOFTWARE\\Microsoft"))
        << "the machine's keys are out of sight";
    // Each view's value where that view lies in the test registry.
    const std::string Where32 = Registry.ViewsApart() ? "\\SOFTWARE\\WOW6432Node" : "\\SOFTWARE";
    for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64}) {
      const auto W = NewWin32RegistryWriter(View);
      W->SetLazyWrite(false);
      ASSERT_TRUE(W->OpenOrCreateKey(Quorvel));
      W->PutString(View == RegistryView::Bits32 ? "DLLPATH" : "DLLPATH64", Marker);
      W->EndKey();
    }
    EXPECT_EQ(UserValue(Own + Where32 + "\\Halvorn\\Quorvel", "DLLPATH"), Marker);
    EXPECT_EQ(UserValue(Own + "\\SOFTWARE\\Halvorn\\Quorvel", "DLLPATH64"), Marker);
    {
      testing_support::TempRegistry Inner;
      EXPECT_NE(Inner.KeyPath(), Own);
      EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits32)->StoredPath(Quorvel)) << "a fresh registry";
    }
    EXPECT_EQ(StringData(*NewWin32RegistryAccess(RegistryView::Bits32), Quorvel, "DLLPATH"), Marker)
        << "the outer test registry is back";
  }
  EXPECT_FALSE(UserKeyThere(Own)) << "the test registry is removed";
  for (const RegistryView View : {RegistryView::Bits32, RegistryView::Bits64}) {
    const auto Machine = NewWin32RegistryAccess(View);
    EXPECT_TRUE(Machine->StoredPath("SOFTWARE\\Microsoft")) << "the machine's own registry is back";
    EXPECT_NE(StringData(*Machine, Quorvel, "DLLPATH"), Marker);
    EXPECT_NE(StringData(*Machine, Quorvel, "DLLPATH64"), Marker);
  }
}

// A test that changed the machine's SOFTWARE\Halvorn while HKEY_LOCAL_MACHINE
// was redirected fails as its test registry ends. The change is made on
// purpose here, so only in Wine's throwaway prefix.
TEST(RegistryWin, ATestRegistryFailsATestThatChangedTheMachine) {
  if (!testing_support::UnderWine()) GTEST_SKIP() << "writes the machine's registry: under Wine only";
  const auto Machine = NewWin32RegistryAccess(RegistryView::Bits32);
  const std::string Stray =
      Machine->StoredPath("SOFTWARE\\Halvorn") ? "SOFTWARE\\Halvorn\\OmbrineTestStray" : "SOFTWARE\\Halvorn";
  EXPECT_NONFATAL_FAILURE(
      {
        testing_support::TempRegistry Registry;
        // Past the redirection for a moment, as a fault in it would be.
        EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
        Machine->CreateKey("SOFTWARE\\Halvorn\\OmbrineTestStray");
        HKEY Own = nullptr;
        EXPECT_EQ(
            RegOpenKeyExA(HKEY_CURRENT_USER, Registry.KeyPath().c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &Own),
            ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, Own), ERROR_SUCCESS);
        RegCloseKey(Own);
      },
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn changed during a test");
  EXPECT_TRUE(Machine->DeleteTree(Stray));
}

}  // namespace
