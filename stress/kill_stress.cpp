// Kill test: applies a large network configuration file in a child process,
// kills that process with SIGKILL at a random moment, and checks that the
// store is sound and holds the update all or not at all (every key as before
// the apply, or every key as after it; after it once the update had ended),
// and that the next apply completes with the full content. Prints its
// figures; exits non-zero when any check failed.
//
//   kill_stress [--kills N] [--sections S] [--entries E] [--seed X] [--dir D]
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registry/registry_store.h"
#include "registry/sqlite_registry_writer.h"
#include "setup/setup_kvx.h"

namespace {

struct Options {
  int Kills = 100;
  int Sections = 300;
  int Entries = 20;
  uint64_t Seed = 0;
  std::string Dir;
};

const char* const VendorKey = "SOFTWARE\\Halvorn\\";

std::string SectionName(int I) { return "Stress\\Key" + std::to_string(I); }
std::string ValueFor(int Generation, int Section, int Entry) {
  return "g" + std::to_string(Generation) + "-" + std::to_string(Section) + "-" + std::to_string(Entry);
}

// A file whose every value carries its generation, so a key left with a mix
// of two generations, or with values missing, shows up at once.
void WriteIni(const std::string& Path, const Options& O, int Generation) {
  std::ostringstream Out;
  Out << "[Quorvel]\nDLLPATH=/opt/kvx\nCONFIGFILE01=/opt/kvx/kvx.cfg\n[ZQW32]\nZQAPIPATH=/opt/zq\n"
      << "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";
  for (int S = 0; S < O.Sections; ++S) {
    Out << '[' << SectionName(S) << "]\n";
    for (int E = 0; E < O.Entries; ++E) Out << 'V' << E << '=' << ValueFor(Generation, S, E) << '\n';
  }
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File << Out.str();
  if (!File) {
    std::fprintf(stderr, "cannot write %s\n", Path.c_str());
    std::exit(2);
  }
}

// Passes every call on to the store's writer and tells the parent, through a
// pipe, once EndUpdate has returned: the update is then reported written.
class ReportingWriter final : public RegistryWriter {
 public:
  explicit ReportingWriter(int Fd) : FFd(Fd) {}
  void SetRootKeyLocalMachine() override { FInner.SetRootKeyLocalMachine(); }
  void SetLazyWrite(bool Lazy) override { FInner.SetLazyWrite(Lazy); }
  bool KeyPresent(const std::string& Path) override { return FInner.KeyPresent(Path); }
  void MakeKey(const std::string& Path) override { FInner.MakeKey(Path); }
  bool OpenOrCreateKey(const std::string& Path) override { return FInner.OpenOrCreateKey(Path); }
  void PutString(const std::string& Name, const std::string& Value) override { FInner.PutString(Name, Value); }
  void EndKey() override { FInner.EndKey(); }
  void EndUpdate() override {
    FInner.EndUpdate();
    // One write of a short line to a pipe is atomic: the parent sees it whole or not at all.
    if (write(FFd, "ended\n", 6) != 6) _exit(4);
  }

 private:
  SqliteRegistryWriter FInner{registry::DefaultStorePath()};
  int FFd;
};

class NoNotices final : public UserNotices {
 public:
  void ShowInformation(const std::string&) override {}
};

// The apply of the window: the setup object over this platform's services,
// with its working copy, writing through the reporting writer.
[[noreturn]] void ApplyInChild(const std::string& Ini, int Fd) {
  NoNotices Notices;
  SetupServices Services = PlatformServices(Notices, DefaultRegistryView);
  Services.NewRegistryWriter = [Fd]() -> std::unique_ptr<RegistryWriter> {
    return std::make_unique<ReportingWriter>(Fd);
  };
  try {
    TSetupKVX Setup(Ini, nullptr, Services);
    Setup.UpdateRegistry(true);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "apply failed: %s\n", E.what());
    _exit(3);
  }
  _exit(0);
}

struct RunResult {
  bool Ended = false;  // EndUpdate had returned: the update was reported written
  bool Killed = false;
  int ExitCode = 0;
};

// Runs an apply in a child; kills it after Delay unless Delay is negative.
RunResult Apply(const std::string& Ini, std::chrono::microseconds Delay) {
  int Pipe[2];
  if (pipe(Pipe) != 0) std::exit(2);
  const pid_t Child = fork();
  if (Child < 0) std::exit(2);
  if (Child == 0) {
    close(Pipe[0]);
    ApplyInChild(Ini, Pipe[1]);
  }
  close(Pipe[1]);
  if (Delay.count() >= 0) {
    timespec T{static_cast<time_t>(Delay.count() / 1000000), static_cast<long>(Delay.count() % 1000000) * 1000};
    while (nanosleep(&T, &T) != 0) {
    }
    kill(Child, SIGKILL);
  }
  RunResult R;
  std::string Text;
  char Buffer[4096];
  ssize_t N;
  while ((N = read(Pipe[0], Buffer, sizeof Buffer)) != 0) {
    if (N > 0) Text.append(Buffer, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  R.Killed = WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  R.Ended = Text == "ended\n";
  return R;
}

// PRAGMA integrity_check on the store file, through SQLite directly.
std::string IntegrityCheck(const std::string& Path) {
  sqlite3* Db = nullptr;
  std::string Verdict = "cannot open";
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(Db, 5000);
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(Db, "PRAGMA integrity_check", -1, &Stmt, nullptr) == SQLITE_OK) {
      Verdict.clear();
      while (sqlite3_step(Stmt) == SQLITE_ROW) {
        if (!Verdict.empty()) Verdict += "; ";
        Verdict += reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 0));
      }
    } else {
      Verdict = sqlite3_errmsg(Db);
    }
    sqlite3_finalize(Stmt);
  }
  sqlite3_close_v2(Db);
  return Verdict;
}

// Which generation a section's key holds: -1 when the key or values are
// missing, -2 when its values are not all of one generation and complete.
int GenerationOf(registry::Store& Store, const Options& O, int Section) {
  const auto Key = Store.FindKey(VendorKey + SectionName(Section));
  if (!Key) return -1;
  const std::vector<RegValue> Values = Store.Values(*Key);
  if (Values.empty()) return -1;
  if (static_cast<int>(Values.size()) != O.Entries) return -2;
  const std::string& First = Values[0].Data;
  const int Generation = std::atoi(First.c_str() + 1);
  for (int E = 0; E < O.Entries; ++E) {
    const auto& V = Values[static_cast<size_t>(E)];
    if (V.Name != "V" + std::to_string(E) || V.Data != ValueFor(Generation, Section, E)) return -2;
  }
  return Generation;
}

Options Parse(int Argc, char** Argv) {
  Options O;
  O.Seed = std::random_device{}();
  for (int I = 1; I + 1 < Argc; I += 2) {
    const std::string A = Argv[I];
    const char* V = Argv[I + 1];
    if (A == "--kills")
      O.Kills = std::atoi(V);
    else if (A == "--sections")
      O.Sections = std::atoi(V);
    else if (A == "--entries")
      O.Entries = std::atoi(V);
    else if (A == "--seed")
      O.Seed = std::strtoull(V, nullptr, 10);
    else if (A == "--dir")
      O.Dir = V;
    else {
      std::fprintf(stderr, "usage: kill_stress [--kills N] [--sections S] [--entries E] [--seed X] [--dir D]\n");
      std::exit(2);
    }
  }
  if ((Argc - 1) % 2 != 0 || O.Kills < 1 || O.Sections < 1 || O.Entries < 1) {
    std::fprintf(stderr, "usage: kill_stress [--kills N] [--sections S] [--entries E] [--seed X] [--dir D]\n");
    std::exit(2);
  }
  return O;
}

}  // namespace

int main(int Argc, char** Argv) {
  Options O = Parse(Argc, Argv);
  namespace fs = std::filesystem;
  std::string Dir = O.Dir;
  bool OwnDir = false;
  if (Dir.empty()) {
    std::string Pattern = (fs::temp_directory_path() / "ombrine-kill-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) return 2;
    Dir = Pattern;
    OwnDir = true;
  }
  const std::string Ini = Dir + "/network.ini";
  const std::string StorePath = Dir + "/registry.db";
  setenv("OMBRINE_REGISTRY", StorePath.c_str(), 1);
  std::mt19937_64 Random(O.Seed);
  std::printf("kill_stress: %d kills, %d keys of %d values, seed %llu, in %s\n", O.Kills, O.Sections, O.Entries,
              static_cast<unsigned long long>(O.Seed), Dir.c_str());

  // The kill moments are spread over the time of the last unkilled apply
  // into an existing store; the first apply also makes the store.
  WriteIni(Ini, O, 0);
  std::chrono::microseconds Full{0};
  for (int I = 0; I < 2; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    if (Apply(Ini, std::chrono::microseconds(-1)).ExitCode != 0) {
      std::fprintf(stderr, "the first apply failed\n");
      return 1;
    }
    Full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start);
  }
  std::printf("one full apply: %.3f s\n", static_cast<double>(Full.count()) / 1e6);

  int Killed = 0, Damaged = 0, LostUpdates = 0, SplitStores = 0, MixedKeys = 0, FailedFollowUps = 0, FreshStores = 0;
  int Ended = 0, FoundBefore = 0, FoundAfter = 0;
  for (int K = 1; K <= O.Kills; ++K) {
    // Now and then start from no store at all, so kills also land while the
    // store is being made.
    const bool Fresh = K % 10 == 0;
    if (Fresh) {
      for (const char* Suffix : {"", "-wal", "-shm"}) fs::remove(StorePath + Suffix);
      ++FreshStores;
    }
    WriteIni(Ini, O, K);
    std::uniform_int_distribution<int64_t> Moment(0, Full.count());
    const RunResult R = Apply(Ini, std::chrono::microseconds(Moment(Random)));
    Killed += R.Killed;
    Ended += R.Ended;

    bool Bad = false;
    const std::string Verdict = fs::exists(StorePath) ? IntegrityCheck(StorePath) : "ok";
    if (Verdict != "ok") {
      ++Damaged;
      Bad = true;
      std::printf("kill %d: integrity_check: %s\n", K, Verdict.c_str());
    }
    // Before: the previous apply's generation, or no keys in a fresh store.
    const int Before = Fresh ? -1 : K - 1;
    std::map<int, int> Generations;  // generation -> keys holding it
    if (!Bad && fs::exists(StorePath)) {
      try {
        const auto Store = registry::Store::Open(StorePath, registry::Store::Access::Read);
        for (int S = 0; S < O.Sections; ++S) {
          const int G = GenerationOf(*Store, O, S);
          ++Generations[G];
          if (G == -2) {
            ++MixedKeys;
            std::printf("kill %d: key %s is half-written\n", K, SectionName(S).c_str());
          }
        }
      } catch (const std::exception& E) {
        // Only a store being made may be unreadable (killed before it was whole).
        if (R.Ended || !Fresh) {
          ++Damaged;
          std::printf("kill %d: store unreadable: %s\n", K, E.what());
        }
        Bad = true;
      }
    } else if (!Bad) {
      Generations[-1] = O.Sections;
    }
    if (!Bad) {
      const bool Whole = Generations.size() == 1;
      const int Held = Whole ? Generations.begin()->first : -3;
      if (!Whole || (Held != Before && Held != K)) {
        ++SplitStores;
        std::printf("kill %d: the store is neither as before the apply nor as after it:", K);
        for (const auto& [G, Keys] : Generations) std::printf(" %d keys of generation %d", Keys, G);
        std::printf(" (before: %d, after: %d)\n", Before, K);
      } else if (R.Ended && Held != K) {
        ++LostUpdates;
        std::printf("kill %d: the update was reported written but the store holds generation %d\n", K, Held);
      }
      FoundBefore += Whole && Held == Before && Held != K;
      FoundAfter += Whole && Held == K;
    }

    // The next apply must complete and leave the full content.
    const auto Start = std::chrono::steady_clock::now();
    const RunResult Again = Apply(Ini, std::chrono::microseconds(-1));
    Full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start);
    bool Complete = Again.ExitCode == 0;
    if (Complete) {
      const auto Store = registry::Store::Open(StorePath, registry::Store::Access::Read);
      for (int S = 0; S < O.Sections && Complete; ++S) Complete = GenerationOf(*Store, O, S) == K;
    }
    if (!Complete) {
      ++FailedFollowUps;
      std::printf("kill %d: the following apply did not give the full content\n", K);
    }
  }

  std::printf("SIGKILLs sent: %d, of which landed before the apply had finished: %d; stores made afresh: %d\n", O.Kills,
              Killed, FreshStores);
  std::printf("updates reported written before the kill: %d; stores found as before the apply: %d, as after it: %d\n",
              Ended, FoundBefore, FoundAfter);
  std::printf(
      "damaged stores: %d, stores neither before nor after: %d, lost written updates: %d, half-written keys: %d, "
      "failed follow-up applies: %d\n",
      Damaged, SplitStores, LostUpdates, MixedKeys, FailedFollowUps);
  if (OwnDir) fs::remove_all(Dir);
  return Damaged + SplitStores + LostUpdates + MixedKeys + FailedFollowUps == 0 ? 0 : 1;
}
