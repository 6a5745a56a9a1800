#include "cli_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "changes/reg_path.h"
#include "platform/registry_host.h"
#include "setup/ascii.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/registry_win.h"
#include "system/win32/win_text.h"
#endif

namespace cli_test {

#ifdef _WIN32
std::string NoSuchFile() { return win::ErrorMessage(ERROR_FILE_NOT_FOUND); }

std::string Software() {
  return NewWin32RegistryAccess(RegistryView::Bits32)->StoredPath("SOFTWARE").value_or("(no SOFTWARE key)");
}

std::string Arg(const std::string& AnsiText) {
  const int Size = MultiByteToWideChar(CP_ACP, 0, AnsiText.data(), static_cast<int>(AnsiText.size()), nullptr, 0);
  std::wstring Wide(static_cast<size_t>(Size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, AnsiText.data(), static_cast<int>(AnsiText.size()), Wide.data(), Size);
  return win::Utf8(Wide);
}
#else
std::string NoSuchFile() { return "No such file or directory"; }
std::string Software() { return "SOFTWARE"; }
std::string Arg(const std::string& AnsiText) { return AnsiText; }
#endif

std::vector<std::string> EngineViewArguments() {
#ifdef _WIN64
  return {"--registry-view", "64"};
#else
  return {};
#endif
}

std::string InRegFile(const std::string& ShownKey) {
  const std::string Root = "HKEY_LOCAL_MACHINE\\";
  if (ShownKey.rfind(Root, 0) != 0) return ShownKey;
  return Root + changes::FileKeyPath(ShownKey.substr(Root.size()), DefaultRegistryView, RegistryHasViews());
}

std::string ValuesInNameOrder(const std::string& QueryOutput) {
  std::vector<std::string> Lines;
  for (size_t Start = 0; Start < QueryOutput.size();) {
    const size_t End = QueryOutput.find('\n', Start);
    Lines.push_back(QueryOutput.substr(Start, End == std::string::npos ? std::string::npos : End + 1 - Start));
    Start = End == std::string::npos ? QueryOutput.size() : End + 1;
  }
  const auto IsValue = [](const std::string& Line) { return Line.rfind("    ", 0) == 0; };
  for (auto Run = Lines.begin(); Run != Lines.end();) {
    auto End = std::find_if_not(Run, Lines.end(), IsValue);
    std::sort(Run, End, [](const std::string& A, const std::string& B) { return AsciiLower(A) < AsciiLower(B); });
    Run = End == Lines.end() ? End : End + 1;
  }
  std::string Out;
  for (const std::string& Line : Lines) Out += Line;
  return Out;
}

std::vector<StringBytes> StringBytePatterns() {
  using testing_support::RawValue;
  const uint32_t Sz = 1, ExpandSz = 2, MultiSz = 7;
  return {
#ifdef _WIN32
      {"odd count", RawValue{Sz, std::string("a\0b\0c", 5)}},
      {"no final zero", RawValue{Sz, std::string("a\0b\0", 4)}},
      {"empty", RawValue{Sz, ""}},
      {"expandable without its zero", RawValue{ExpandSz, std::string("%\0A\0%\0", 6)}},
      {"multi-string of odd size", RawValue{MultiSz, std::string("a\0b", 3)}},
      {"well-formed", RawValue{Sz, std::string("o\0k\0\0\0", 6)}},
      {"well-formed multi-string", RawValue{MultiSz, std::string("a\0\0\0b\0\0\0\0\0", 10)}},
#else
      {"zero inside", RawValue{Sz, std::string("a\0b", 3)}},
      {"final zero", RawValue{Sz, std::string("ab\0", 3)}},
      {"empty", RawValue{Sz, ""}},
      {"undefined bytes", RawValue{ExpandSz, "\x81\x8D\x8F\x90\x9D"}},
      {"multi-string without its zeros", RawValue{MultiSz, std::string("a\0b", 3)}},
      {"multi-string of one zero", RawValue{MultiSz, std::string(1, '\0')}},
      {"well-formed", RawValue{Sz, "ok"}},
      {"well-formed multi-string", RawValue{MultiSz, std::string("a\0b\0\0", 5)}},
#endif
  };
}

std::string Escaped(const std::string& Text) {
  std::string Out;
  for (const char C : Text) Out += C == '\\' || C == '"' ? std::string{'\\', C} : std::string(1, C);
  return Out;
}

RunResult RunCli(const std::vector<std::string>& Args) { return RunCliIn("", Args); }

RunResult RunCliIn(const std::string& WorkDir, const std::vector<std::string>& Args) {
  std::vector<std::string> Argv{OMBRINE_CLI};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return RunProgram(Argv, WorkDir);
}

std::string WriteNetworkFile(const testing_support::TempDir& Dir, const std::string& Name, const std::string& Extra,
                             const std::string& DllPath) {
  const std::string Config = Dir.File("kvx.cfg");
  testing_support::WriteFile(Config, "configuration\n");
  const std::string Path = Dir.File(Name);
  testing_support::WriteFile(Path,
                             "[Quorvel]\n"
                             "DLLPATH=" +
                                 DllPath +
                                 "\n"
                                 "CONFIGFILE01=" +
                                 Config +
                                 "\n"
                                 "[ZQW32]\n"
                                 "ZQAPIPATH=C:\\ZQ\n"
                                 "[Quorvel\\Settings\\SYSTEM\\INIT]\n"
                                 "MAXFILEHANDLES=60\n" +
                                 Extra);
  return Path;
}

nlohmann::json ParseJson(const std::string& Out) {
  EXPECT_TRUE(!Out.empty() && Out.back() == '\n' && Out.find('\n') == Out.size() - 1) << "not one line: " << Out;
  nlohmann::json Object = nlohmann::json::parse(Out, nullptr, false);
  EXPECT_TRUE(Object.is_object()) << "not a JSON object: " << Out;
  return Object.is_object() ? Object : nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace cli_test
