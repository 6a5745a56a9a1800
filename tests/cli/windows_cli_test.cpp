// ombrine-cli.exe on the real registry and files of Windows (Wine's): the
// views of the registry, the engine test through the DLLPATH just written,
// and the file names and targets Windows has of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli.h"
#include "cli_support.h"
#include "platform/win32/registry_win.h"
#include "setup/ansi_text.h"
#include "system/win32/win_text.h"
#include "tests/support/raw_registry.h"

using cli_test::RunCli;
using cli_test::RunResult;
using cli_test::WriteNetworkFile;
using testing_support::ChildProcessRegistry;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// The folder of the engine stand-in as DLLPATH holds a folder on Windows.
std::string EngineFolder() {
  std::string Folder = KVX_ENGINE_DIR;
  for (char& C : Folder)
    if (C == '/') C = '\\';
  return Folder;
}

std::string StringIn(RegistryView View, const std::string& Key, const std::string& Name) {
  const auto Value = NewWin32RegistryAccess(View)->GetValue(Key, Name);
  return Value ? Value->Data : "(missing)";
}

// Written and read with the registry's own Unicode calls in the 32-bit view,
// as another program does, so the test does not rest on our own access.
void SetWide(const std::wstring& Key, const std::wstring& Name, const std::wstring& Data) {
  HKEY Handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &Handle, nullptr),
            ERROR_SUCCESS);
  const auto Size = static_cast<DWORD>((Data.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(RegSetValueExW(Handle, Name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Data.c_str()), Size),
            ERROR_SUCCESS);
  RegCloseKey(Handle);
}

// The value's UTF-16 data with its final zero, or "(missing)".
std::wstring GetWide(const std::wstring& Key, const std::wstring& Name) {
  HKEY Handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &Handle) != ERROR_SUCCESS)
    return L"(missing)";
  wchar_t Data[256] = {};
  DWORD Size = sizeof Data, Type = 0;
  const LONG Rc = RegQueryValueExW(Handle, Name.c_str(), nullptr, &Type, reinterpret_cast<BYTE*>(Data), &Size);
  RegCloseKey(Handle);
  return Rc == ERROR_SUCCESS ? std::wstring(Data, Size / sizeof(wchar_t)) : L"(missing)";
}

bool KeyThere(const std::wstring& Key) {
  HKEY Handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &Handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(Handle);
  return true;
}

}  // namespace

TEST(CliWindows, ApplyWritesThe32BitViewByDefault) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini", "", EngineFolder());
  RunResult R = RunCli({"apply", File, "--backup", Dir.File("before.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "Update / create successful\n");
  EXPECT_EQ(R.Err, "");

  // Where the 32-bit engine reads: the 32-bit view, which a 64-bit program
  // sees below WOW6432Node; nothing in the 64-bit view itself.
  EXPECT_EQ(StringIn(RegistryView::Bits32, "SOFTWARE\\Halvorn\\Quorvel", "DLLPATH"), EngineFolder());
  EXPECT_EQ(StringIn(RegistryView::Bits32, "SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT", "MAXFILEHANDLES"),
            "60");
  EXPECT_EQ(StringIn(RegistryView::Bits64, "SOFTWARE\\WOW6432Node\\Halvorn\\ZQW32", "ZQAPIPATH"), "C:\\ZQ");
  EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits64)->StoredPath("SOFTWARE\\Halvorn"));

  EXPECT_EQ(RunCli({"diff", File}).Status, 0);
  R = RunCli({"reg", "import", Dir.File("before.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits32)->StoredPath("SOFTWARE\\Halvorn"));
}

// Each build's engine stand-in reads the view a real engine of its
// architecture reads: the x86 one the 32-bit view, which every apply writes by
// default; the x64 one the 64-bit view, which --registry-view 64 writes.
// Settings in the other view are the engine's own failure, naming the setting
// it missed and where it looked.
TEST(CliWindows, TheEngineTestReadsTheViewOfTheEnginesArchitecture) {
#ifdef _WIN64
  const int EngineBits = 64;
  const bool TwoViews = true;
#else
  const int EngineBits = 32;
  BOOL Wow64 = FALSE;
  const bool TwoViews = IsWow64Process(GetCurrentProcess(), &Wow64) && Wow64;  // else one view serves both
#endif
  const struct {
    const char* Name;
    std::vector<std::string> View;
    int Bits;
  } Cases[] = {
      {"default", {}, 32},
      {"--registry-view 64", {"--registry-view", "64"}, 64},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ChildProcessRegistry Registry;
    TempDir Dir;
    std::vector<std::string> Args = {"apply", WriteNetworkFile(Dir, "net.ini", "", EngineFolder()), "--test-engine"};
    Args.insert(Args.end(), C.View.begin(), C.View.end());
    const RunResult R = RunCli(Args);
    if (C.Bits == EngineBits || !TwoViews) {
      EXPECT_EQ(R.Status, 0) << R.Err;
      EXPECT_EQ(R.Out, "Update / create successful\nAll tests completed successfully\n");
      EXPECT_EQ(R.Err, "");
    } else {
      EXPECT_EQ(R.Status, 1);
      EXPECT_EQ(R.Out, "Update / create successful\n");
      EXPECT_EQ(R.Err,
                "CONFIGFILE01 is not set\n\rKey: HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Quorvel\n\r"
                "Registry: HKEY_LOCAL_MACHINE, " +
                    std::to_string(EngineBits) + "-bit view\n\r\n");
    }
  }
}

TEST(CliWindows, RegistryViewChoosesWhereEveryCommandReadsAndWrites) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  RunResult R = RunCli({"apply", File, "--registry-view", "64"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(StringIn(RegistryView::Bits64, "SOFTWARE\\Halvorn\\ZQW32", "ZQAPIPATH"), "C:\\ZQ");
  EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits32)->StoredPath("SOFTWARE\\Halvorn"));

  EXPECT_EQ(RunCli({"diff", File, "--registry-view=64"}).Status, 0) << "the same view: nothing to change";
  EXPECT_EQ(RunCli({"--registry-view", "64", "diff", File}).Status, 0) << "before the command, the same";
  EXPECT_EQ(RunCli({"diff", File}).Status, 2) << "the 32-bit view has none of it";
  R = RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\ZQW32", "--registry-view", "64"});
  EXPECT_EQ(R.Out,
            "\nHKEY_LOCAL_MACHINE\\" + cli_test::Software() + "\\Halvorn\\ZQW32\n    ZQAPIPATH    REG_SZ    C:\\ZQ\n");
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).Status, 1);
}

// The view belongs to one run: in one process, a run given the 64-bit view
// leaves the next run, given none, in the 32-bit view, and back.
TEST(CliWindows, RunsInOneProcessKeepTheirOwnViews) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  const auto Run = [](const std::vector<std::string>& Args) {
    std::ostringstream Out, Err;
    const int Status = cli::Main(Args, Out, Err);
    return std::make_pair(Status, Err.str());
  };
  const auto First = Run({"apply", File, "--registry-view", "64"});
  ASSERT_EQ(First.first, 0) << First.second;
  EXPECT_EQ(Run({"diff", File}).first, 2) << "the 32-bit view has none of it";
  EXPECT_EQ(Run({"reg", "query", "HKLM\\SOFTWARE\\Halvorn"}).first, 1);
  const auto Second = Run({"apply", File});
  ASSERT_EQ(Second.first, 0) << Second.second;
  EXPECT_EQ(StringIn(RegistryView::Bits32, "SOFTWARE\\Halvorn\\ZQW32", "ZQAPIPATH"), "C:\\ZQ");
  EXPECT_EQ(Run({"diff", File, "--registry-view", "64"}).first, 0);
  EXPECT_EQ(Run({"diff", File}).first, 0);
}

// Options in the form of Windows' own tools: /name, and /name:value for one
// that takes a value; a name no option has is refused, not read as a file.
TEST(CliWindows, SlashOptions) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  RunResult R = RunCli({"apply", File, "/backup:" + Dir.File("undo.reg"), "/registry-view:64"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Exists(Dir.File("undo.reg")));
  EXPECT_EQ(StringIn(RegistryView::Bits64, "SOFTWARE\\Halvorn\\ZQW32", "ZQAPIPATH"), "C:\\ZQ");
  R = RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn", "/s", "/registry-view:64"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("ZQAPIPATH"), std::string::npos) << R.Out;
  R = RunCli({"diff", File, "/bogus"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "ombrine-cli: unknown option /bogus\nTry 'ombrine-cli diff --help'.\n");
}

TEST(CliWindows, UnicodeFileNamesAndWhatWindowsKeepsFromBeingWritten) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string Cafe = Dir.File("Caf\xC3\xA9");  // UTF-8, as every file name inside the program
  std::filesystem::create_directory(std::filesystem::path(std::u8string(Cafe.begin(), Cafe.end())));
  const std::string File = WriteNetworkFile(Dir, "Caf\xC3\xA9\\net.ini");
  RunResult R = RunCli({"tree", File});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("Quorvel\n  DLLPATH=C:\\KVX\n", 0), 0u) << R.Out;
  R = RunCli({"apply", File, "--backup", Cafe + "\\before.reg"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Cafe + "\\before.reg"),
            "REGEDIT4\r\n\r\n[-" + cli_test::InRegFile("HKEY_LOCAL_MACHINE\\" + cli_test::Software() + "\\Halvorn") +
                "]\r\n\r\n");

  // A device is never read from nor replaced.
  R = RunCli({"tree", "NUL"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "ombrine-cli: cannot read NUL: not a regular file\n");
  R = RunCli({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", "NUL"});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err,
            "ombrine-cli: will not write NUL: it is a device or a pipe, not a regular file; nothing was written\n");
}

TEST(CliWindows, ALinkAtTheTargetIsNeverWrittenThrough) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  ASSERT_EQ(RunCli({"apply", WriteNetworkFile(Dir, "net.ini")}).Status, 0);
  // A link at the target is refused: what it points to stays as it was.
  const std::string Target = Dir.File("target.reg"), Link = Dir.File("link.reg");
  testing_support::WriteFile(Target, "kept");
  // Wine 8 reports success without making the link.
  if (!CreateSymbolicLinkW(win::Wide(Link).c_str(), win::Wide(Target).c_str(), 0) ||
      GetFileAttributesW(win::Wide(Link).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system made no symbolic link, so refusing one cannot be shown here";
  }
  const RunResult R = RunCli({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", Link});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "ombrine-cli: will not write " + Link +
                       ": it is a link or junction (a reparse point), not a regular file; nothing was written\n");
  EXPECT_EQ(ReadFile(Target), "kept");
  EXPECT_TRUE(Exists(Link));
}

TEST(CliWindows, ABackupOfThe32BitViewRestoresThereThroughWindowsOwnEditor) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const auto View32 = NewWin32RegistryAccess(RegistryView::Bits32);
  View32->CreateKey("SOFTWARE\\Halvorn\\Quorvel");
  View32->SetValue("SOFTWARE\\Halvorn\\Quorvel", {"DLLPATH", 1, "D:\\OLD"});
  const std::string File = WriteNetworkFile(Dir, "net.ini");
  RunResult R = RunCli({"apply", File, "--backup", Dir.File("undo.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  const std::string Undo = ReadFile(Dir.File("undo.reg"));
  EXPECT_NE(Undo.find("\r\n[HKEY_LOCAL_MACHINE\\" + cli_test::Software() + "\\WOW6432Node\\Halvorn\\Quorvel]\r\n"),
            std::string::npos)
      << Undo;
  EXPECT_EQ(StringIn(RegistryView::Bits32, "SOFTWARE\\Halvorn\\Quorvel", "DLLPATH"), "C:\\KVX");

  // The system's editor, a 64-bit program, writes what the file names.
  R = testing_support::RunProgram({"C:\\windows\\regedit.exe", "/s", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(StringIn(RegistryView::Bits32, "SOFTWARE\\Halvorn\\Quorvel", "DLLPATH"), "D:\\OLD");
  EXPECT_FALSE(View32->StoredPath("SOFTWARE\\Halvorn\\ZQW32")) << "the keys the apply made are gone";
  EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits64)->StoredPath("SOFTWARE\\Halvorn"))
      << "nothing landed in the 64-bit view";

  // Our own import maps the path back to the 32-bit view; an export names it the same way.
  ASSERT_EQ(RunCli({"apply", File}).Status, 0);
  R = RunCli({"reg", "import", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(StringIn(RegistryView::Bits32, "SOFTWARE\\Halvorn\\Quorvel", "DLLPATH"), "D:\\OLD");
  EXPECT_FALSE(View32->StoredPath("SOFTWARE\\Halvorn\\ZQW32"));
  EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits64)->StoredPath("SOFTWARE\\Halvorn"));
  ASSERT_EQ(RunCli({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", Dir.File("export.reg")}).Status, 0);
  EXPECT_NE(ReadFile(Dir.File("export.reg")).find("\\WOW6432Node\\Halvorn\\Quorvel]"), std::string::npos);

  // The name the files give the 32-bit view is that view's key in every
  // view, for query and export too.
  const std::string Wow = "HKLM\\SOFTWARE\\WOW6432Node\\Halvorn";
  for (const std::vector<std::string>& View : {std::vector<std::string>{}, {"--registry-view", "64"}}) {
    SCOPED_TRACE(View.empty() ? "the default view" : "--registry-view 64");
    std::vector<std::string> Args = {"reg", "query", Wow + "\\Quorvel"};
    Args.insert(Args.end(), View.begin(), View.end());
    R = RunCli(Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "\nHKEY_LOCAL_MACHINE\\" + cli_test::Software() +
                         "\\WOW6432Node\\Halvorn\\Quorvel\n    DLLPATH    REG_SZ    D:\\OLD\n");
    Args = {"reg", "export", Wow, Dir.File("wow.reg")};
    Args.insert(Args.end(), View.begin(), View.end());
    R = RunCli(Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Dir.File("wow.reg")), ReadFile(Dir.File("export.reg"))) << "the same keys, named alike";
  }

  // The 64-bit view's files name plain paths, and their import with no view
  // option (the undo step the docs show) undoes the apply there: the 32-bit
  // view's keys, which that backup does not name, stay byte for byte.
  const std::string Before = testing_support::RawRegistryDump(L"SOFTWARE\\Halvorn");
  R = RunCli({"apply", File, "--registry-view", "64", "--backup", Dir.File("undo64.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Dir.File("undo64.reg")),
            "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\" + cli_test::Software() + "\\Halvorn]\r\n\r\n");
  R = RunCli({"reg", "import", Dir.File("undo64.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(testing_support::RawRegistryDump(L"SOFTWARE\\Halvorn"), Before);
}

// String data in every form, seeded with the system's own call, through
// Windows' own editor both ways: the editor reads what we export into the
// very bytes, and what the editor exports our import reads so that the
// editor exports it again the same.
TEST(CliWindows, StringDataRoundTripsThroughWindowsOwnEditorByteForByte) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const auto View32 = NewWin32RegistryAccess(RegistryView::Bits32);
  const std::string Key = "SOFTWARE\\Halvorn\\T";
  const std::string Shown = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Halvorn\\T";
  const auto Patterns = cli_test::StringBytePatterns();
  const auto Seed = [&] {
    View32->DeleteTree(Key);
    for (const auto& P : Patterns) testing_support::SetRawValue(Key, P.Name, P.Raw);
  };
  const auto Editor = [&](const std::vector<std::string>& Args) {
    std::vector<std::string> Argv = {"C:\\windows\\regedit.exe"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    const RunResult E = testing_support::RunProgram(Argv);
    EXPECT_EQ(E.Status, 0) << E.Err;
  };
  const auto Import = [&](const std::string& File, bool Ours) {
    View32->DeleteTree(Key);
    if (Ours) {
      const RunResult R = RunCli({"reg", "import", File});
      EXPECT_EQ(R.Status, 0) << R.Err;
    } else {
      Editor({"/s", File});
    }
    std::vector<std::optional<testing_support::RawValue>> Read;
    for (const auto& P : Patterns) Read.push_back(testing_support::GetRawValue(Key, P.Name));
    return Read;
  };

  // Ours, read by the editor. It completes hex string data that lacks its
  // final zero, whatever file it reads, so only the data that ends in its
  // zero, or holds no bytes, can come back whole through it; our own import
  // keeps the rest (CliRegFiles.StringDataComesBackByteForByte).
  Seed();
  RunResult R = RunCli({"reg", "export", "HKLM\\" + Key, Dir.File("ours.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Err.find("(string data whose bytes are not whole text"), std::string::npos) << R.Err;
  const auto ReadByTheEditor = Import(Dir.File("ours.reg"), false);
  for (size_t I = 0; I < Patterns.size(); ++I) {
    const std::string& Bytes = Patterns[I].Raw.Bytes;
    if (Bytes.empty() || (Bytes.size() % 2 == 0 && Bytes.compare(Bytes.size() - 2, 2, std::string(2, '\0')) == 0)) {
      EXPECT_EQ(ReadByTheEditor[I], Patterns[I].Raw) << Patterns[I].Name;
    }
  }

  // The editor's, read by ours as by the editor, and written out again the same.
  Seed();
  Editor({"/e", Dir.File("first.reg"), Shown});
  const std::string First = ReadFile(Dir.File("first.reg"));
  ASSERT_NE(First.find(Utf16LeBytes(u"\"well-formed\"=\"ok\"")), std::string::npos) << "the system's editor wrote it";
  Import(Dir.File("first.reg"), true);
  Editor({"/e", Dir.File("second.reg"), Shown});
  EXPECT_EQ(ReadFile(Dir.File("second.reg")), First);
}

// Text the ANSI code page lacks, written by another program: the backup keeps
// it (version 5.00), its import restores the very UTF-16, and every command
// walks into a key named in it.
TEST(CliWindows, TextOutsideTheAnsiCodePageIsBackedUpRestoredListedAndDeleted) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::wstring Init = L"SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT";
  const std::wstring Japan = L"SOFTWARE\\Halvorn\\Quorvel\\Settings\\\u65e5\u672c";
  const std::wstring Foreign = L"3.2 \u65e5\u672c \u03a9";
  SetWide(Init, L"MAXFILEHANDLES", Foreign);
  SetWide(Japan, L"Inner", L"\u03a9");

  // The file changes the value: the backup must hold its data exactly.
  const std::string File = WriteNetworkFile(Dir, "net.ini", "", EngineFolder());
  RunResult R = RunCli({"apply", File, "--backup", Dir.File("undo.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Err.find("REGEDIT4 cannot hold"), std::string::npos) << R.Err;
  EXPECT_EQ(GetWide(Init, L"MAXFILEHANDLES"), std::wstring(L"60\0", 3));  // as stored: with its final zero
  const std::string Undo = ReadFile(Dir.File("undo.reg"));
  EXPECT_EQ(Undo.rfind("\xFF\xFE" + Utf16LeBytes(u"Windows Registry Editor Version 5.00\r\n"), 0), 0u)
      << "version 5.00, UTF-16LE";
  EXPECT_NE(Undo.find(Utf16LeBytes(u"\"MAXFILEHANDLES\"=\"3.2 \u65e5\u672c \u03a9\"\r\n")), std::string::npos);
  R = RunCli({"reg", "import", Dir.File("undo.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(GetWide(Init, L"MAXFILEHANDLES"), Foreign + L'\0') << "the very UTF-16 it held";

  // The query walks into the key (its output is ANSI: "?" there only).
  R = RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\Quorvel\\Settings", "-s"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("\\Settings\\??\n    Inner    REG_SZ    ?\n"), std::string::npos) << R.Out;
  // The key is named on the command line too.
  R = RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\Quorvel\\Settings\\\u65e5\u672c"});
  EXPECT_EQ(R.Status, 0) << R.Err;

  // Exported with and without --unicode: version 5.00 either way, and said so without.
  const std::string Key = "HKLM\\SOFTWARE\\Halvorn\\Quorvel";
  const std::u16string JapanLine = u"\\Quorvel\\Settings\\\u65e5\u672c]\r\n\"Inner\"=\"\u03a9\"\r\n";
  for (const bool Unicode : {false, true}) {
    SCOPED_TRACE(Unicode ? "--unicode" : "REGEDIT4 asked for");
    const std::string Out = Dir.File(Unicode ? "unicode.reg" : "plain.reg");
    R = Unicode ? RunCli({"reg", "export", Key, Out, "--unicode"}) : RunCli({"reg", "export", Key, Out});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err.find("REGEDIT4 cannot hold") != std::string::npos, !Unicode) << R.Err;
    const std::string Exported = ReadFile(Out);
    EXPECT_EQ(Exported.rfind("\xFF\xFE", 0), 0u);
    EXPECT_NE(Exported.find(Utf16LeBytes(JapanLine)), std::string::npos);
  }

  // Deleting the parent deletes the key below it.
  testing_support::WriteFile(
      Dir.File("delete.reg"),
      "REGEDIT4\r\n\r\n[-" +
          cli_test::InRegFile("HKEY_LOCAL_MACHINE\\" + cli_test::Software() + "\\Halvorn\\Quorvel\\Settings") +
          "]\r\n");
  R = RunCli({"reg", "import", Dir.File("delete.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(KeyThere(Japan));
  EXPECT_FALSE(KeyThere(L"SOFTWARE\\Halvorn\\Quorvel\\Settings"));
}

// In the run's ANSI code page, check, diff and apply count a key path as the
// system counts it and agree: in code page 932 the bytes 93 FA are one
// character, so a section of 130 of them (260 bytes) makes a key path of 148
// characters, which every command takes; in a single-byte code page it makes
// one of 278, which every command refuses. Either way the backup, made from
// the dry run, undoes what the apply wrote.
TEST(CliWindows, CheckDiffAndApplyCountAKeyPathAsTheSystemDoes) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const bool DoubleByte = AnsiCodePage() == 932;
  std::string Section;
  for (int I = 0; I < 130; ++I) Section += "\x93\xFA";
  const std::string File = WriteNetworkFile(Dir, "net.ini", "[" + Section + "]\nV=1\n", EngineFolder());

  RunResult R = RunCli({"check", File});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.find("[key-path-too-long]") == std::string::npos, DoubleByte) << R.Out;
  if (!DoubleByte) {
    EXPECT_NE(R.Out.find("makes a key path of 278 characters"), std::string::npos) << R.Out;
  }

  R = RunCli({"diff", File});
  EXPECT_EQ(R.Status, DoubleByte ? 2 : 1) << R.Err;
  EXPECT_EQ(R.Err.find("Failed to set data for 'V'") == std::string::npos, DoubleByte) << R.Err;

  R = RunCli({"apply", File, "--backup", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, DoubleByte ? 0 : 1) << R.Err;
  // The reason follows in the system's words (Wine's: "More data available.").
  EXPECT_EQ(R.Err.find("Failed to set data for 'V'\n\r" + win::ErrorMessage(ERROR_MORE_DATA)) == std::string::npos,
            DoubleByte)
      << R.Err;
  EXPECT_EQ(StringIn(RegistryView::Bits32, "SOFTWARE\\Halvorn\\" + Utf8FromAnsi(Section), "V"),
            DoubleByte ? "1" : "(missing)");
  if (DoubleByte) {
    EXPECT_EQ(RunCli({"diff", File}).Status, 0) << "applied, nothing is left to change";
  }

  R = RunCli({"reg", "import", Dir.File("undo.reg")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(NewWin32RegistryAccess(RegistryView::Bits32)->StoredPath("SOFTWARE\\Halvorn"))
      << "the undo removes every key the apply made";
}

// A name or value that is not valid text in the ANSI code page (in code page
// 932 one ending in the lead byte 83) is refused before anything is written:
// check fails on it, diff and apply say which section and entry, and the
// registry is as before. In a single-byte code page it is a character, and
// the same file applies.
TEST(CliWindows, TextNotValidInTheCodePageIsRefusedByEveryCommand) {
  const bool DoubleByte = AnsiCodePage() == 932;
  const struct {
    const char* Name;
    std::string Extra;
    std::string Names;  // what the refusal names
  } Cases[] = {
      {"a name ending in a lead byte", "[Quorvel\\Extra]\nA\x83=1\n", "entry A\x83 in section [Quorvel\\Extra]"},
      {"a value ending in a lead byte", "[Quorvel\\Extra]\nB=x\x83\n", "entry B in section [Quorvel\\Extra]"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ChildProcessRegistry Registry;
    TempDir Dir;
    const std::string File = WriteNetworkFile(Dir, "net.ini", C.Extra, EngineFolder());
    const std::string Refusal = C.Names + " is not valid text in the ANSI code page (932): nothing was written.";
    RunResult R = RunCli({"check", File});
    EXPECT_EQ(R.Status, DoubleByte ? 1 : 0) << R.Err;
    EXPECT_EQ(R.Err.find(Refusal) != std::string::npos, DoubleByte) << R.Err;
    R = RunCli({"diff", File});
    EXPECT_EQ(R.Status, DoubleByte ? 1 : 2) << R.Err;
    EXPECT_EQ(R.Err.find(Refusal) != std::string::npos, DoubleByte) << R.Err;
    R = RunCli({"apply", File, "--backup", Dir.File("undo.reg")});
    EXPECT_EQ(R.Status, DoubleByte ? 1 : 0) << R.Err;
    EXPECT_EQ(R.Err.find(Refusal) != std::string::npos, DoubleByte) << R.Err;
    EXPECT_EQ(NewWin32RegistryAccess(RegistryView::Bits32)->StoredPath("SOFTWARE\\Halvorn").has_value(), !DoubleByte)
        << "refused: not even the maker key is made";
  }
}
