// The two views of a 64-bit Windows registry (Wine's, in its own prefix) as
// the command-line tool's registry files meet them: an apply's backup undoes
// that apply in the view it wrote, whatever view its import runs in, and
// leaves the other view byte for byte as it was. The commands run in this
// process (cli::Main, the program's own code), so that the x86 build, where
// every new Wine process is dear, runs the table too.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/cli.h"
#include "platform/win32/registry_win.h"
#include "setup/ascii.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ChildProcessRegistry;
using testing_support::RawRegistryDump;
using testing_support::TempDir;

const wchar_t* const Halvorn = L"SOFTWARE\\Halvorn";

struct Outcome {
  int Status;
  std::string Out, Err;
};

Outcome Cli(const std::vector<std::string>& Args) {
  std::ostringstream Out, Err;
  const int Status = cli::Main(Args, Out, Err);
  return {Status, Out.str(), Err.str()};
}

std::vector<std::string> With(std::vector<std::string> Args, const std::vector<std::string>& More) {
  Args.insert(Args.end(), More.begin(), More.end());
  return Args;
}

// The maker's keys as a site may have them in a view before an apply: a
// value the apply changes, one it leaves (not a string), a key it never names.
void Seed(RegistryView View, const std::string& Mark) {
  const auto Access = NewWin32RegistryAccess(View);
  Access->CreateKey("SOFTWARE\\Halvorn\\Quorvel");
  Access->CreateKey("SOFTWARE\\Halvorn\\Other\\Deep");
  Access->SetValue("SOFTWARE\\Halvorn\\Quorvel", {"DLLPATH", TypeCode(RegType::String), "D:\\" + Mark});
  Access->SetValue("SOFTWARE\\Halvorn\\Quorvel", {"Keep", TypeCode(RegType::Binary), std::string("\0\xFF", 2)});
  Access->SetValue("SOFTWARE\\Halvorn\\Other\\Deep", {"", TypeCode(RegType::ExpandString), "%" + Mark + "%"});
}

std::string ViewOption(RegistryView View) { return View == RegistryView::Bits32 ? "32" : "64"; }

// Tests that write the machine's registry refuse to run outside Wine unless
// told they may (see ChildProcessRegistry).
bool MayWriteTheMachinesRegistry() {
  return testing_support::UnderWine() || std::getenv("OMBRINE_TESTS_MAY_WRITE_THE_REGISTRY");
}

bool TwoViews() {
  BOOL Wow64 = FALSE;
  return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &Wow64) && Wow64);
}

}  // namespace

// One row per (view at apply, view or none at import, the maker's keys in
// the apply's view before, and in the other view). The backup names its
// keys by the view they are in; imported with no view it undoes the apply
// exactly, in both views; with the apply's view the same; with the other
// view it is refused and nothing is written.
TEST(RegistryViews, ABackupUndoesItsApplyInItsOwnViewWhateverViewTheImportRunsIn) {
  if (!MayWriteTheMachinesRegistry()) GTEST_SKIP() << "writes the machine's HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn";
  if (!TwoViews()) GTEST_SKIP() << "a 32-bit Windows has one view";
  enum class Import { None, Same, Other };
  for (const RegistryView Applied : {RegistryView::Bits32, RegistryView::Bits64})
    for (const Import How : {Import::None, Import::Same, Import::Other})
      for (const bool HereBefore : {false, true})
        for (const bool OtherBefore : {false, true}) {
          const RegistryView Other = Applied == RegistryView::Bits32 ? RegistryView::Bits64 : RegistryView::Bits32;
          SCOPED_TRACE("applied in the " + ViewOption(Applied) + "-bit view, imported " +
                       (How == Import::None   ? "with no view"
                        : How == Import::Same ? "in that view"
                                              : "in the other view") +
                       (HereBefore ? "; the maker's keys were there" : "; no maker's keys there") +
                       (OtherBefore ? ", and in the other view" : ", none in the other view"));
          ChildProcessRegistry Registry;
          TempDir Dir;
          if (HereBefore) Seed(Applied, "HERE");
          if (OtherBefore) Seed(Other, "OTHER");
          const std::string Before = RawRegistryDump(Halvorn);

          const std::string Config = Dir.File("kvx.cfg"), File = Dir.File("net.ini"), Undo = Dir.File("undo.reg");
          testing_support::WriteFile(Config, "configuration\n");
          testing_support::WriteFile(File, "[Quorvel]\nDLLPATH=C:\\KVX\nCONFIGFILE01=" + Config +
                                               "\n[ZQW32]\nZQAPIPATH=C:\\ZQ\n[Quorvel\\Settings\\SYSTEM\\INIT]\n"
                                               "MAXFILEHANDLES=60\n");
          const std::vector<std::string> AppliedView = Applied == RegistryView::Bits32
                                                           ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"--registry-view", "64"};
          Outcome R = Cli(With({"apply", File, "--backup", Undo}, AppliedView));
          ASSERT_EQ(R.Status, 0) << R.Err;
          const std::string AfterApply = RawRegistryDump(Halvorn);
          ASSERT_NE(AfterApply, Before) << "the apply changed nothing";

          std::vector<std::string> ImportArgs = {"reg", "import", Undo};
          if (How == Import::Same) ImportArgs = With(ImportArgs, {"--registry-view", ViewOption(Applied)});
          if (How == Import::Other) ImportArgs = With(ImportArgs, {"--registry-view", ViewOption(Other)});
          R = Cli(ImportArgs);
          if (How != Import::Other) {
            EXPECT_EQ(R.Status, 0) << R.Err;
            EXPECT_EQ(RawRegistryDump(Halvorn), Before) << "the backup undoes the apply exactly, in both views";
            continue;
          }
          EXPECT_EQ(R.Status, 1);
          // The first key line, named as the file names it (Wine keeps "Software").
          const std::string Named =
              Applied == RegistryView::Bits32 ? "software\\wow6432node\\halvorn" : "software\\halvorn";
          EXPECT_NE(AsciiLower(R.Err).find(":3: hkey_local_machine\\" + Named), std::string::npos) << R.Err;
          EXPECT_NE(R.Err.find(" is a key of the " + ViewOption(Applied) + "-bit view, and --registry-view " +
                               ViewOption(Other) + " asks for the " + ViewOption(Other) + "-bit view"),
                    std::string::npos)
              << R.Err;
          EXPECT_NE(R.Err.find("; nothing was imported"), std::string::npos) << R.Err;
          EXPECT_EQ(RawRegistryDump(Halvorn), AfterApply) << "refused before anything was written";
        }
}
