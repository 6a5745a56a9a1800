// The events of ombrine-cli.exe in the Application log. Wine keeps no event
// log: its ReportEventW traces what it is given (WINEDEBUG=+eventlog), the
// ID and type in one line, each string in a line of its own, on the Unix
// standard error of the process, which a program started under Wine inherits
// from its parent whatever handles it is given. So the test that reads the
// trace runs as the ctest entry cli.events, whose standard error is a file
// (OMBRINE_WINE_TRACE names it), never a pipe. The message table is read back
// from the programs with FormatMessageW, as Event Viewer reads it from the
// source's EventMessageFile.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cli_support.h"
#include "platform/audit_event.h"
#include "platform/system_info.h"
#include "system/win32/win_text.h"

using cli_test::ParseJson;
using cli_test::WriteNetworkFile;
using testing_support::ChildProcessRegistry;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One call of ReportEventW as Wine traced it.
struct Traced {
  unsigned Type = 0;  // EVENTLOG_INFORMATION_TYPE, EVENTLOG_ERROR_TYPE, ...
  unsigned Id = 0;
  std::vector<std::string> Strings;  // UTF-8
};

// A string as Wine's debugstr_w writes it (L"...", with \\, \", \n, \r, \t
// and \XXXX for every other character outside printable ASCII), as UTF-8.
std::string Unescaped(const std::string& Quoted) {
  std::wstring Out;
  for (size_t I = 2; I + 1 < Quoted.size(); ++I) {
    if (Quoted[I] != '\\') {
      Out += static_cast<wchar_t>(static_cast<unsigned char>(Quoted[I]));
      continue;
    }
    const char Next = Quoted[++I];
    if (Next == 'n')
      Out += L'\n';
    else if (Next == 'r')
      Out += L'\r';
    else if (Next == 't')
      Out += L'\t';
    else if (Next == '\\' || Next == '"')
      Out += static_cast<wchar_t>(Next);
    else {
      Out += static_cast<wchar_t>(std::stoul(Quoted.substr(I, 4), nullptr, 16));
      I += 3;
    }
  }
  return win::Utf8(Out);
}

// The events in the trace Err, in order: the "ReportEventW (handle,type,
// category,id,...)" line, then the strings it traced.
std::vector<Traced> EventsIn(const std::string& Err) {
  std::vector<Traced> Events;
  for (size_t At = 0; At < Err.size();) {
    size_t End = Err.find('\n', At);
    if (End == std::string::npos) End = Err.size();
    const std::string Line = Err.substr(At, End - At);
    At = End + 1;
    static const std::string CallMark = ":fixme:advapi:ReportEventW (", StringMark = ":eventlog:ReportEventW ";
    const size_t Call = Line.find(CallMark);
    const size_t String = Line.find(StringMark);
    if (Call != std::string::npos) {
      Traced E;
      if (std::sscanf(Line.c_str() + Call + CallMark.size(), "%*[^,],0x%x,0x%*x,0x%x", &E.Type, &E.Id) == 2)
        Events.push_back(E);
    } else if (String != std::string::npos && !Events.empty()) {
      Events.back().Strings.push_back(Unescaped(Line.substr(String + StringMark.size())));
    }
  }
  return Events;
}

// The file this program's standard error goes to, where the children's
// traces land; "" when it is not one.
std::string TraceFile() {
  const char* Name = std::getenv("OMBRINE_WINE_TRACE");
  return Name ? Name : "";
}

// ombrine-cli.exe with Args, Wine tracing its events; Err is the trace it
// added to the trace file.
RunResult RunTraced(const std::vector<std::string>& Args) {
  std::vector<std::string> Argv{OMBRINE_CLI};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  const size_t Before = ReadFile(TraceFile()).size();
  RunResult R = RunProgram(Argv, "", {{"WINEDEBUG", "+eventlog"}});
  R.Err += ReadFile(TraceFile()).substr(Before);
  return R;
}

// The one event a run reported, which must be of Type and Id and carry the
// message table's eleven strings.
Traced OneEvent(const RunResult& R, unsigned Type, unsigned Id) {
  const std::vector<Traced> Events = EventsIn(R.Err);
  EXPECT_EQ(Events.size(), 1u) << R.Err;
  if (Events.size() != 1) return {};
  EXPECT_EQ(Events[0].Type, Type);
  EXPECT_EQ(Events[0].Id, Id);
  EXPECT_EQ(Events[0].Strings.size(), 11u) << R.Err;
  return Events[0];
}

}  // namespace

// apply and reg import call ReportEventW once each, with the event's ID, its
// type and the eleven strings of the message table, in their order.
TEST(CliWindowsEvents, ApplyAndImportReachTheApplicationLog) {
  if (!testing_support::UnderWine()) GTEST_SKIP() << "reads Wine's trace of ReportEventW";
  if (TraceFile().empty()) GTEST_SKIP() << "runs as cli.events, whose standard error is a file";
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string Good = WriteNetworkFile(Dir, "net.ini");
  WriteFile(Dir.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");

  RunResult R = RunTraced({"apply", Good, "--json"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  const auto Summary = ParseJson(R.Out);
  Traced E = OneEvent(R, EVENTLOG_INFORMATION_TYPE, 1000);
  const std::vector<std::string> Applied = {
      "apply",
      Good,
      host::Sha256Hex(ReadFile(Good)),
      "keys_created=" + std::to_string(Summary["keys_created"].size()) + " new=4 changed=0 same=0",
      "Update / create successful",
      "-",
      "HKEY_LOCAL_MACHINE, 32-bit view",
      host::UserName(),
      "yes",                               // Wine runs every program as an administrator
      Summary["undo"].get<std::string>(),  // the undo the apply wrote first
      "-"};
  EXPECT_EQ(E.Strings, Applied) << R.Err;

  R = RunTraced({"apply", Dir.File("partial.ini"), "--registry-view", "64"});
  EXPECT_EQ(R.Status, 1);
  E = OneEvent(R, EVENTLOG_ERROR_TYPE, 1001);
  ASSERT_EQ(E.Strings.size(), 11u);
  EXPECT_EQ(E.Strings[0], "apply");
  EXPECT_EQ(E.Strings[5], "Could not find KVX entries in open INI file.\n\r   FILE: " + Dir.File("partial.ini"));
  EXPECT_EQ(E.Strings[6], "HKEY_LOCAL_MACHINE, 64-bit view");

  ASSERT_EQ(cli_test::RunCli({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", Dir.File("h.reg")}).Status, 0);
  R = RunTraced({"reg", "import", Dir.File("h.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  E = OneEvent(R, EVENTLOG_INFORMATION_TYPE, 1003);
  ASSERT_EQ(E.Strings.size(), 11u);
  EXPECT_EQ(E.Strings[0], "import");
  EXPECT_EQ(E.Strings[1], Dir.File("h.reg"));
  EXPECT_EQ(E.Strings[2], host::Sha256Hex(ReadFile(Dir.File("h.reg"))));
  EXPECT_EQ(E.Strings[3], "values=4 keys=" + std::to_string(Summary["keys_created"].size()));
  EXPECT_EQ(E.Strings[4], R.Out.substr(0, R.Out.size() - 1));
}

// Both programs carry the message table, and it has a text for every event
// ID with the inserts that event needs: Event Viewer renders an event with
// FormatMessage from the source's EventMessageFile and its strings, as here.
TEST(CliWindowsEvents, TheProgramsCarryATextForEveryEvent) {
  const std::vector<std::wstring> Inserts = {L"<1>", L"<2>", L"<3>", L"<4>",  L"<5>", L"<6>",
                                             L"<7>", L"<8>", L"<9>", L"<10>", L"<11>"};
  std::vector<DWORD_PTR> Arguments;
  for (const std::wstring& I : Inserts) Arguments.push_back(reinterpret_cast<DWORD_PTR>(I.c_str()));
  struct Case {
    audit::EventId Id;
    std::vector<std::wstring> Shown;  // what its text must show
  };
  const std::vector<Case> Cases = {
      {audit::EventId::Applied, {L"<2>", L"<3>", L"<4>", L"<5>", L"<7>", L"<8>", L"<9>", L"<10>"}},
      {audit::EventId::Failed, {L"<1>", L"<2>", L"<3>", L"<4>", L"<5>", L"<6>", L"<7>", L"<8>", L"<9>"}},
      {audit::EventId::Undone, {L"<2>", L"<3>", L"<4>", L"<5>", L"<7>", L"<8>", L"<9>", L"<10>", L"<11>"}},
      {audit::EventId::Imported, {L"<2>", L"<3>", L"<4>", L"<5>", L"<7>", L"<8>", L"<9>"}},
  };
  for (std::string Program : {OMBRINE_CLI, OMBRINE_WINDOW}) {
    // LoadLibraryEx takes backslashes only.
    for (char& C : Program)
      if (C == '/') C = '\\';
    SCOPED_TRACE(Program);
    const HMODULE Module =
        LoadLibraryExW(win::Wide(Program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(Module, nullptr) << win::ErrorMessage(GetLastError());
    for (const Case& C : Cases) {
      SCOPED_TRACE(static_cast<unsigned>(C.Id));
      wchar_t* Text = nullptr;
      const DWORD Size =
          FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                         Module, static_cast<DWORD>(C.Id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         reinterpret_cast<LPWSTR>(&Text), 0, reinterpret_cast<va_list*>(Arguments.data()));
      ASSERT_NE(Size, 0u) << win::ErrorMessage(GetLastError());
      const std::wstring Shown(Text, Size);
      LocalFree(Text);
      EXPECT_TRUE(Shown.rfind(L"Ombrine ", 0) == 0 || Shown.rfind(L"An Ombrine ", 0) == 0) << win::Utf8(Shown);
      for (const std::wstring& I : C.Shown) EXPECT_NE(Shown.find(I), std::wstring::npos) << win::Utf8(I);
      EXPECT_EQ(Shown.find(L'%'), std::wstring::npos) << "an insert left unfilled: " << win::Utf8(Shown);
    }
    FreeLibrary(Module);
  }
}
