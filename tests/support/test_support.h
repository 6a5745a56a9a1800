// Shared test helpers: a temporary folder per test and small file utilities.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The separator the platform's file names use, so that the setup object finds
// the folder of a file name the tests make.
#ifdef _WIN32
inline constexpr char Sep = '\\';
#else
inline constexpr char Sep = '/';
#endif

// A path in the build folder, as the build names it, as this platform's
// programs name it: unchanged off Windows; under Wine, where the build folder
// lies on drive Z:, with that drive and backslashes.
std::string BuildPath(const std::string& Path);

// A fresh folder below the temporary folder, removed with everything in it on
// destruction, whatever the test's outcome; a folder that cannot be removed
// (a file some process still holds) fails the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + Sep + Name
  std::string File(const std::string& Name) const;

 private:
  std::string FPath;
};

// The file name Name (UTF-8, as every file name inside the program) for the
// standard library's file system calls.
std::filesystem::path FsPath(const std::string& Name);

// Writes Bytes to Path exactly (creating or truncating it); throws on failure.
void WriteFile(const std::string& Path, const std::string& Bytes);
// The whole content of Path; throws when it cannot be read.
std::string ReadFile(const std::string& Path);
bool Exists(const std::string& Path);  // a dangling link exists too

// Read-only as the platform has it: no write permission bits off Windows, the
// read-only attribute on Windows.
void MakeReadOnly(const std::string& Path);
bool IsReadOnly(const std::string& Path);

// The system's own text for an error number, as the file operations ask for
// it: strerror off Windows; on Windows FormatMessageA from the system alone,
// its final line break kept.
std::string SystemErrorText(int Code);

// How the registry's refusals read on this system: a key path too long for
// the ANSI functions (ERROR_MORE_DATA), a value name over the limit
// (ERROR_INVALID_PARAMETER). Off Windows, Windows' English words.
std::string PathTooLongText();
std::string InvalidParameterText();

// The bytes of Text as a Windows editor saves it as "Unicode": the byte-order
// mark, then each UTF-16 unit, little-endian or big-endian.
std::string Utf16File(std::u16string_view Text, bool BigEndian);

// A registry of the test's own for the life of the object, for the registry
// work of this process. Off Windows: OMBRINE_REGISTRY names a store in a fresh
// temporary folder (the previous value is put back afterwards), which the
// programs a test starts inherit too. On Windows: HKEY_LOCAL_MACHINE is
// redirected, for this process alone, to a fresh key below
// HKEY_CURRENT_USER\Software\OmbrineTests holding an empty SOFTWARE and its
// WOW6432Node (the 32-bit view), removed afterwards; the machine's own
// HKEY_LOCAL_MACHINE is never written, and a test that changed its
// SOFTWARE\Halvorn all the same fails. One inside another redirects to a
// fresh key of its own and puts the outer one back when it ends.
class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
#ifndef _WIN32
  const std::string& StorePath() const { return FStorePath; }
#else
  // The key below HKEY_CURRENT_USER that stands for HKEY_LOCAL_MACHINE.
  const std::string& KeyPath() const { return FKeyPath; }
  // Whether the 32-bit view is apart from the 64-bit one here, below
  // SOFTWARE\WOW6432Node, as on the machine. Wine keeps it so; Windows
  // redirects the views of the machine's own SOFTWARE key only, so a test of
  // the views themselves has nothing to check there.
  bool ViewsApart() const;
#endif

 private:
#ifndef _WIN32
  TempDir FDir;
  std::string FStorePath;
  bool FHadPrevious = false;
  std::string FPrevious;
#else
  std::string FKeyPath;
  void* FKey = nullptr;        // the open key (an HKEY) HKEY_LOCAL_MACHINE stands for
  std::string FMachineBefore;  // the machine's SOFTWARE\Halvorn as it was, when this one redirected first
  bool FOutermost = false;
#endif
};

#ifndef _WIN32
// The programs a test starts inherit the store of a TempRegistry.
using ChildProcessRegistry = TempRegistry;
#else
// The registry that the programs a test starts (ombrine-cli.exe, ombrine.exe)
// write and the test reads. A redirection of HKEY_LOCAL_MACHINE holds for
// the process that made it only, so these tests use the real registry of the
// Wine prefix they run in, with HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn (the
// key the programs write) removed from both views before and after. It refuses
// to run outside Wine, so such a test never touches a real workstation's
// settings.
class ChildProcessRegistry {
 public:
  ChildProcessRegistry();
  ~ChildProcessRegistry();
  ChildProcessRegistry(const ChildProcessRegistry&) = delete;
  ChildProcessRegistry& operator=(const ChildProcessRegistry&) = delete;
};

// Whether this Windows program runs under Wine, in a prefix of no value.
bool UnderWine();

// Everything at and below HKEY_LOCAL_MACHINE\Path in each view, read with
// the registry's own calls (not the program's access): each key's name as
// stored, each value's name, type and raw bytes in hex, in name order; a
// view without the key says so. Two dumps are equal when both views hold
// the same bytes.
std::string RawRegistryDump(const std::wstring& Path);
#endif

// What a program printed and how it ended.
struct RunResult {
  int Status = -1;  // exit status; -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

// Runs Argv[0] (a path; off Windows also a name found through PATH) with the
// other arguments, standard input empty and both outputs kept, in WorkDir
// when given, with this process's environment and the variables of
// Environment set for the child alone. On Windows the child is a Windows
// program (under Wine, one inside the same Wine), its arguments quoted as
// the C runtime reads them, and its outputs go to files that the system
// deletes once the child's handles and ours are closed: nothing is left.
RunResult RunProgram(const std::vector<std::string>& Argv, const std::string& WorkDir = "",
                     const std::map<std::string, std::string>& Environment = {});

#ifndef _WIN32
// How a child process ended, with what it wrote.
struct ChildOutcome {
  bool Finished = false;  // false: the watchdog killed it
  int ExitCode = -1;      // -1 when it died from a signal
  std::string Text;       // what the work returned, or the program's standard output
  std::string Err;        // the program's standard error
  long MaxRssKb = 0;      // peak resident memory of the child
  double Seconds = 0;
};

// The user a child becomes (only root may switch), with its supplementary
// groups (none: only Gid).
struct ChildUser {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;
};

// Runs Work in a child process and returns its text; a failure it raises
// comes back as "failure: " followed by the message. The child is killed
// after Timeout, so a hang fails the test instead of hanging the run.
ChildOutcome RunWatched(const std::function<std::string()>& Work, std::chrono::milliseconds Timeout,
                        const std::optional<ChildUser>& As = std::nullopt);

// Runs each of Works in a child process of its own, as RunWatched does, and
// lets them all start at the same moment (they wait at a gate that opens when
// the last child is made), so they meet on what they share.
std::vector<ChildOutcome> RunWatchedTogether(const std::vector<std::function<std::string()>>& Works,
                                             std::chrono::milliseconds Timeout);

// Runs Program with Args under the same watchdog, both outputs kept apart.
ChildOutcome RunProgramWatched(const std::string& Program, const std::vector<std::string>& Args,
                               std::chrono::milliseconds Timeout, const std::optional<ChildUser>& As = std::nullopt);

// Runs Check as the user "nobody" in a child process when this process runs as
// root, whom file permissions do not stop; otherwise runs it here. Returns what
// Check returned, or why it could not run or what it raised. The child sees
// only what "nobody" may read: the folders it needs must allow it.
std::string RunUnprivileged(const std::function<std::string()>& Check);
#endif

// The text of a failure: an Exception's message whole, else its what().
std::string TextOf(const std::exception& Failure);

// The text of what Action raised as Raised, or "(no failure)". A failure of
// another type passes through, so a test can insist on the type as well:
// MessageOf<ERegistryException>(...).
template <class Raised = std::exception>
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Raised& Failure) {
    return TextOf(Failure);
  }
  return "(no failure)";
}

}  // namespace testing_support
