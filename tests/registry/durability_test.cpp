// A killed update leaves the store as it was before the update or as after it:
// one commit, never a key half-written and never some keys of the update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/ini_file.h"
#include "registry/registry_store.h"
#include "registry/sqlite_registry_writer.h"
#include "setup/exceptions.h"
#include "setup/setup_kvx.h"
#include "tests/support/test_support.h"

using registry::Store;
using testing_support::TempDir;
using testing_support::TempRegistry;

namespace {

constexpr int Sections = 200;
constexpr int EntriesPerSection = 100;
constexpr int MidKeyValue = 50;

std::string SectionName(int I) { return "Bulk\\S" + std::to_string(I); }

// A large file whose values all carry Tag, so old and new data can be told apart.
std::string BigIni(const std::string& Tag) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx\nCONFIGFILE01=/opt/kvx/kvx.cfg\n[ZQW32]\nZQAPIPATH=/opt/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int I = 0; I < Sections; ++I) {
    Out << "[" << SectionName(I) << "]\n";
    for (int J = 0; J < EntriesPerSection; ++J) Out << "V" << J << "=" << Tag << "-" << I << "-" << J << "\n";
  }
  return Out.str();
}

// Passes every call on, and tells the parent through a pipe how far the
// update is: "K <path>" once EndKey returned, "U" once EndUpdate returned,
// after which it waits to be killed. At the chosen key it reports "V <path>"
// halfway through the key's values and then waits to be killed.
class ReportingWriter final : public RegistryWriter {
 public:
  ReportingWriter(int Fd, std::string StopInKey) : FFd(Fd), FStopInKey(std::move(StopInKey)) {}
  void SetRootKeyLocalMachine() override { FInner.SetRootKeyLocalMachine(); }
  void SetLazyWrite(bool Lazy) override { FInner.SetLazyWrite(Lazy); }
  bool KeyPresent(const std::string& Path) override { return FInner.KeyPresent(Path); }
  void MakeKey(const std::string& Path) override { FInner.MakeKey(Path); }
  bool OpenOrCreateKey(const std::string& Path) override {
    FPath = Path;
    FValues = 0;
    return FInner.OpenOrCreateKey(Path);
  }
  void PutString(const std::string& Name, const std::string& Value) override {
    FInner.PutString(Name, Value);
    if (++FValues == MidKeyValue && FPath == FStopInKey) {
      Report("V " + FPath);
      for (;;) pause();
    }
  }
  void EndKey() override {
    FInner.EndKey();
    Report("K " + FPath);
  }
  void EndUpdate() override {
    FInner.EndUpdate();
    Report("U");
    for (;;) pause();
  }

 private:
  void Report(const std::string& Line) {
    const std::string Text = Line + "\n";
    if (write(FFd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) _exit(4);
  }
  SqliteRegistryWriter FInner{registry::DefaultStorePath()};
  int FFd;
  std::string FStopInKey;
  std::string FPath;
  int FValues = 0;
};

SetupServices Services(std::function<std::unique_ptr<RegistryWriter>()> NewWriter) {
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = std::move(NewWriter);
  return S;
}

void UpdateInProcess(const std::string& Ini) {
  TSetupKVX Setup(Ini, Services([] { return std::make_unique<SqliteRegistryWriter>(registry::DefaultStorePath()); }),
                  TSetupKVX::NoWorkingCopy{});
  Setup.UpdateRegistry(true);
}

struct KillOutcome {
  size_t EndedKeys = 0;  // keys whose EndKey had returned
  bool Ended = false;    // EndUpdate had returned
  bool Killed = false;
};

// Runs the update of Ini in a child process and kills it with SIGKILL once
// the child has reported KillAfterKeys ended keys, once it is halfway
// through the key StopInKey, or once the update has ended.
KillOutcome UpdateAndKill(const std::string& Ini, size_t KillAfterKeys, const std::string& StopInKey) {
  int Pipe[2];
  if (pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  if (Child == 0) {
    close(Pipe[0]);
    try {
      TSetupKVX Setup(Ini, Services([&] { return std::make_unique<ReportingWriter>(Pipe[1], StopInKey); }),
                      TSetupKVX::NoWorkingCopy{});
      Setup.UpdateRegistry(true);
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  close(Pipe[1]);
  KillOutcome Outcome;
  std::string Pending;
  size_t Keys = 0;
  bool KillSent = false;
  char Buffer[4096];
  ssize_t Got;
  while ((Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0) {
    Pending.append(Buffer, static_cast<size_t>(Got));
    size_t Eol;
    while ((Eol = Pending.find('\n')) != std::string::npos) {
      const std::string Line = Pending.substr(0, Eol);
      Pending.erase(0, Eol + 1);
      if (Line.rfind("K ", 0) == 0) ++Keys;
      Outcome.Ended = Outcome.Ended || Line == "U";
      if (!KillSent && ((KillAfterKeys && Keys >= KillAfterKeys) || Line.rfind("V ", 0) == 0 || Outcome.Ended)) {
        kill(Child, SIGKILL);
        KillSent = true;
      }
    }
  }
  close(Pipe[0]);
  Outcome.EndedKeys = Keys;
  int Status = 0;
  waitpid(Child, &Status, 0);
  Outcome.Killed = WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
  return Outcome;
}

std::string IntegrityCheck(const std::string& Path) {
  sqlite3* Db = nullptr;
  std::string Result = "cannot open";
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(Db, "PRAGMA integrity_check", -1, &Stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(Stmt) == SQLITE_ROW)
      Result = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 0));
    else
      Result = sqlite3_errmsg(Db);
    sqlite3_finalize(Stmt);
  }
  sqlite3_close(Db);
  return Result;
}

}  // namespace

TEST(Durability, AKilledUpdateLeavesTheStoreAllBeforeOrAllAfterIt) {
  TempRegistry Reg;
  TempDir Dir;
  const std::string OldIni = Dir.File("old.ini"), NewIni = Dir.File("new.ini");
  testing_support::WriteFile(OldIni, BigIni("old"));
  testing_support::WriteFile(NewIni, BigIni("new"));

  struct KillPoint {
    const char* Name;
    size_t AfterKeys;
    std::string InKey;
    const char* Expected;  // the data every key holds after the kill
  } Points[] = {
      {"halfway through the first bulk key", 0, "SOFTWARE\\Halvorn\\" + SectionName(0) + "\\", "old"},
      {"after 40 keys were ended", 40, "", "old"},
      {"halfway through a later key", 0, "SOFTWARE\\Halvorn\\" + SectionName(120) + "\\", "old"},
      {"after 150 keys were ended", 150, "", "old"},
      {"once the update has ended", 0, "", "new"},
  };
  for (const KillPoint& P : Points) {
    // Every key holds the old data before the update that is killed.
    UpdateInProcess(OldIni);
    const KillOutcome Outcome = UpdateAndKill(NewIni, P.AfterKeys, P.InKey);
    ASSERT_TRUE(Outcome.Killed) << P.Name << ": the update was not killed";
    EXPECT_EQ(Outcome.Ended, std::string(P.Expected) == "new") << P.Name << ": killed at another moment";
    EXPECT_GE(Outcome.EndedKeys, P.AfterKeys) << P.Name;

    EXPECT_EQ(IntegrityCheck(Reg.StorePath()), "ok") << P.Name;
    auto S = Store::Open(Reg.StorePath(), Store::Access::Read);
    for (int I = 0; I < Sections; ++I) {
      const std::string Path = "SOFTWARE\\Halvorn\\" + SectionName(I) + "\\";
      const auto Key = S->FindKey(Path);
      ASSERT_TRUE(Key) << P.Name << ": " << Path;
      const auto Values = S->Values(*Key);
      ASSERT_EQ(Values.size(), static_cast<size_t>(EntriesPerSection)) << P.Name << ": " << Path;
      for (int J = 0; J < EntriesPerSection; ++J)
        ASSERT_EQ(Values[J].Data, P.Expected + ("-" + std::to_string(I) + "-" + std::to_string(J)))
            << P.Name << ": " << Path;
    }
  }
}
