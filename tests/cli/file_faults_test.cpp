// The command line's own files when the system fails under them, through the
// call tables of the file code: a disk that fills up half way through a
// write. The commands run in this process, so the tables reach them.
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli_support.h"
#include "platform/file_io.h"

#ifdef _WIN32
#include "platform/win32/win_calls.h"
#else
#include <cerrno>

#include "platform/posix/posix_calls.h"
#endif

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempRegistry;
using testing_support::WriteFile;

// The first write of a run puts half its bytes on the disk, every later one
// finds the disk full: what a write that fails part way leaves.
bool WroteHalf = false;

// The disk fills only under the writes of files whose names end in this
// (all files when it is empty): a run writes other files (its undo) first.
std::string FullFor;

#ifdef _WIN32
constexpr int DiskFull = ERROR_DISK_FULL;
bool Fills(HANDLE File) {
  if (FullFor.empty()) return true;
  wchar_t Path[4 * MAX_PATH];
  const DWORD Length = GetFinalPathNameByHandleW(File, Path, static_cast<DWORD>(std::size(Path)), 0);
  const std::wstring Name(FullFor.begin(), FullFor.end());  // ASCII
  return Length >= Name.size() && Length < std::size(Path) && std::wstring(Path, Length).ends_with(Name);
}
BOOL WINAPI HalfThenFull(HANDLE File, LPCVOID Data, DWORD Size, LPDWORD Written, LPOVERLAPPED At) {
  if (!Fills(File)) return WriteFile(File, Data, Size, Written, At);
  if (!WroteHalf) {
    WroteHalf = true;
    return WriteFile(File, Data, Size / 2, Written, At);
  }
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
struct FullDisk {
  explicit FullDisk(std::string Name = "") {
    WroteHalf = false;
    FullFor = std::move(Name);
    win::Calls.WriteFile = HalfThenFull;
  }
  win::ScopedWinCalls Saved;
};
#else
constexpr int DiskFull = ENOSPC;
bool Fills(int Fd) {
  if (FullFor.empty()) return true;
  char Path[4096];
  const ssize_t Length = readlink(("/proc/self/fd/" + std::to_string(Fd)).c_str(), Path, sizeof Path);
  return Length > 0 && std::string(Path, static_cast<size_t>(Length)).ends_with(FullFor);
}
ssize_t HalfThenFull(int Fd, const void* Data, size_t Size) {
  if (!Fills(Fd)) return write(Fd, Data, Size);
  if (!WroteHalf) {
    WroteHalf = true;
    return write(Fd, Data, Size / 2);
  }
  errno = ENOSPC;
  return -1;
}
struct FullDisk {
  explicit FullDisk(std::string Name = "") {
    WroteHalf = false;
    FullFor = std::move(Name);
    posix::Calls.Write = HalfThenFull;
  }
  posix::ScopedPosixCalls Saved;
};
#endif

struct Ran {
  int Status;
  std::string Out, Err;
};

Ran Cli(const std::vector<std::string>& Args) {
  std::ostringstream Out, Err;
  const int Status = cli::Main(Args, Out, Err);
  return {Status, Out.str(), Err.str()};
}

std::set<std::string> Names(const TempDir& Dir) {
  std::set<std::string> Out;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Out.insert(E.path().filename().string());
  return Out;
}

}  // namespace

// reg export over an existing file: the old file stays whole, nothing is
// left beside it, and the command fails.
TEST(CliFileFaults, AFullDiskDuringAnExportKeepsTheOldFile) {
  TempRegistry Registry;
  TempDir Dir;
  const std::string Target = Dir.File("export.reg");
  WriteFile(Target, "the export of yesterday\r\n");
  Ran R;
  {
    const FullDisk Full;
    R = Cli({"reg", "export", "HKLM\\SOFTWARE", Target});
  }
  EXPECT_TRUE(WroteHalf) << "the export never wrote";
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err, "ombrine-cli: cannot write " + Target + ": " + host::SystemError(DiskFull) + "\n");
  EXPECT_EQ(ReadFile(Target), "the export of yesterday\r\n");
  EXPECT_EQ(Names(Dir), std::set<std::string>{"export.reg"});
}

// An apply whose line cannot be written: the update stands, the log is as it
// was (no half line), and the run fails, saying why.
TEST(CliFileFaults, AFullDiskDuringTheLogsLineFailsTheRunAndKeepsTheLog) {
  for (const bool AsJson : {false, true}) {
    SCOPED_TRACE(AsJson ? "--json" : "text");
    TempRegistry Registry;
    TempDir Dir;
    const std::string File = cli_test::WriteNetworkFile(Dir, "net.ini");
    const std::string Log = Dir.File("runs.log");
    WriteFile(Log, "{\"earlier\": 1}\n");
    std::vector<std::string> Args = {"apply", File, "--log", Log};
    if (AsJson) Args.push_back("--json");
    Ran R;
    {
      const FullDisk Full("runs.log");
      R = Cli(Args);
    }
    EXPECT_TRUE(WroteHalf) << "the line was never written";
    EXPECT_EQ(R.Status, 1);
    const std::string Failure = "cannot write " + Log + ": " + host::SystemError(DiskFull);
    EXPECT_NE(R.Err.find("ombrine-cli: " + Failure + "\n"), std::string::npos) << R.Err;
    if (AsJson) {
      const auto Summary = cli_test::ParseJson(R.Out);
      EXPECT_EQ(Summary["success"], false);
      EXPECT_EQ(Summary["error"], Failure);
      EXPECT_EQ(Summary["result"], "Update / create successful");
    } else {
      EXPECT_EQ(R.Out, "Update / create successful\n");
    }
    EXPECT_EQ(ReadFile(Log), "{\"earlier\": 1}\n");
    EXPECT_EQ(Names(Dir), (std::set<std::string>{"kvx.cfg", "net.ini", "runs.log"}));
  }
}
