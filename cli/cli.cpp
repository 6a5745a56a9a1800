#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "dry_run_writer.h"
#include "exceptions.h"
#include "ini_check.h"
#include "ini_posix.h"
#include "platform.h"
#include "reg_file.h"
#include "reg_import.h"
#include "reg_path.h"
#include "registry_host.h"
#include "setup_kvx.h"

#ifndef OMBRINE_VERSION
#define OMBRINE_VERSION "unknown"
#endif

namespace cli {

namespace {

const char* const Program = "ombrine-cli";

// ---------------------------------------------------------------------------
// Help texts

const char* const MainHelp =
    "Usage: ombrine-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Sets a workstation up for a network installation of the KVX engine, as the\n"
    "Ombrine window does, for scripts and fleets.\n"
    "\n"
    "Commands:\n"
    "  tree FILE                  the file's sections and entries, as the window shows them\n"
    "  check FILE [--strict]      the required entries, and what the INI rules would drop\n"
    "  diff FILE                  what apply would change; writes nothing\n"
    "  apply FILE [--backup OUT.reg] [--test-engine] [--json]\n"
    "                             writes the file into the registry\n"
    "  reg query KEY [-s]         a key's values; with -s, every key below it too\n"
    "  reg export KEY FILE [--unicode]\n"
    "                             a key and everything below it as a registry file\n"
    "  reg import FILE            a registry file into the registry, all or nothing\n"
    "\n"
    "KEY is HKEY_LOCAL_MACHINE\\... or HKLM\\...; no other root is kept. The registry\n"
    "store is $OMBRINE_REGISTRY when set, else\n"
    "${XDG_DATA_HOME:-$HOME/.local/share}/ombrine/registry.db.\n"
    "\n"
    "Results go to standard output, errors to standard error. The tool never makes\n"
    "a working copy of FILE, so FILE may be in a read-only folder.\n"
    "\n"
    "'ombrine-cli COMMAND --help' tells more; 'ombrine-cli --version' prints the version.\n";

const std::map<std::string, const char*> CommandHelp = {
    {"tree",
     "Usage: ombrine-cli tree FILE\n"
     "\n"
     "Prints each section of FILE on its own line, in the order the window shows\n"
     "them, and below it each entry with a value as two spaces and identifier=value.\n"
     "\n"
     "Exit status: 0 when every entry was shown, 1 on an error (an entry whose value\n"
     "cannot be looked up is reported on standard error and shown without its value).\n"},
    {"check",
     "Usage: ombrine-cli check FILE [--strict]\n"
     "\n"
     "Checks that FILE holds the four entries an update requires, and warns, with\n"
     "line numbers, about what the INI rules silently drop or change: repeated\n"
     "sections and identifiers, lines without \"=\", entries above the first section,\n"
     "empty section names and identifiers, empty values (apply leaves the registry\n"
     "value as it is), text after a zero byte, and section names the registry refuses.\n"
     "\n"
     "  --strict   also fail when there are warnings\n"
     "\n"
     "Exit status: 0 when the required entries are there (and, with --strict, there\n"
     "are no warnings), 1 otherwise.\n"},
    {"diff",
     "Usage: ombrine-cli diff FILE\n"
     "\n"
     "Runs the update of apply against the registry without writing anything, and\n"
     "prints every key it would create and every value it would write, marked new,\n"
     "changed (with the old data) or same. To a user who may not write the store\n"
     "it shows the same, with a note that this user's apply would fail.\n"
     "\n"
     "Exit status: 0 when nothing would change, 2 when something would, 1 on an\n"
     "error (then apply would fail the same way, after the changes listed).\n"},
    {"apply",
     "Usage: ombrine-cli apply FILE [--backup OUT.reg] [--test-engine] [--json]\n"
     "\n"
     "Writes every entry of FILE into the registry below\n"
     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\ (making that key when missing), after\n"
     "checking the required entries, and prints \"Update / create successful\" or the\n"
     "failure's message. Values written before a failure stay written. Another\n"
     "update of the same store waits for this one (up to 5 seconds) and this one\n"
     "for it: the backup undoes this apply alone.\n"
     "\n"
     "  --backup OUT.reg  first write a REGEDIT4 file that undoes this update (the\n"
     "                    previous data of every value it changes, a deletion of\n"
     "                    every value and key it adds); it is complete on disk before\n"
     "                    the first write. 'ombrine-cli reg import OUT.reg' restores.\n"
     "                    OUT.reg may be a new or a regular file, or - for standard\n"
     "                    output.\n"
     "  --test-engine     after a successful update, start the KVX engine once and\n"
     "                    print its success message or its failure\n"
     "  --json            print one summary object instead of the texts, whatever\n"
     "                    the outcome (\"success\": false and the message in \"error\"\n"
     "                    on a failure)\n"
     "\n"
     "Exit status: 0 on success, 1 on failure.\n"},
    {"reg",
     "Usage: ombrine-cli reg query KEY [-s]\n"
     "       ombrine-cli reg export KEY FILE [--unicode]\n"
     "       ombrine-cli reg import FILE\n"
     "\n"
     "Reads and writes the registry store directly. 'ombrine-cli reg SUBCOMMAND\n"
     "--help' tells more.\n"},
    {"reg query",
     "Usage: ombrine-cli reg query KEY [-s]\n"
     "\n"
     "Prints KEY's full name and its values (name, type, data), then the full names\n"
     "of the keys directly below it. With -s (or /s), prints every key below KEY\n"
     "the same way instead. Strings show as text (the strings of a REG_MULTI_SZ\n"
     "joined by \\0), REG_DWORD and REG_QWORD as numbers, 0x12345678 (305419896),\n"
     "other data as hex bytes.\n"
     "\n"
     "Exit status: 0, or 1 when the key does not exist.\n"},
    {"reg export",
     "Usage: ombrine-cli reg export KEY FILE [--unicode]\n"
     "\n"
     "Writes KEY and everything below it to FILE in the REGEDIT4 format: CR LF line\n"
     "ends, \\ and \" escaped, other bytes of names and data as they are. Strings\n"
     "holding a line break or a zero byte, and values of other types, are written\n"
     "in the hex(type): form. FILE is replaced as a whole; it may be a new or a\n"
     "regular file (never a link, folder, device, pipe or socket), or - for\n"
     "standard output.\n"
     "\n"
     "  --unicode  write the \"Windows Registry Editor Version 5.00\" format instead:\n"
     "             UTF-16LE with a byte-order mark, the text and the string data\n"
     "             converted from the ANSI code page (Windows-1252)\n"
     "\n"
     "Exit status: 0, or 1 on an error.\n"},
    {"reg import",
     "Usage: ombrine-cli reg import FILE\n"
     "\n"
     "Reads a REGEDIT4 file, or a \"Windows Registry Editor Version 5.00\" file in\n"
     "UTF-16LE or UTF-8 (its text and string data converted to the ANSI code page,\n"
     "Windows-1252): [key] lines (made when missing), [-key] key deletions (never\n"
     "of HKEY_LOCAL_MACHINE or its SOFTWARE key), \"name\"=\"data\" string values\n"
     "(with the escapes \\\\, \\\", \\r, \\n and \\0), \"name\"=- value deletions, and\n"
     "the hex:, hex(type): and dword: forms. The whole file is read first and\n"
     "applied in one transaction: a line that cannot be read is reported with its\n"
     "line number, and on any failure nothing of the file is applied.\n"
     "\n"
     "Exit status: 0, or 1 on an error.\n"},
};

// ---------------------------------------------------------------------------
// Arguments

struct Arguments {
  std::vector<std::string> Positional;
  std::set<std::string> Flags;
  std::map<std::string, std::string> Values;
  bool Help = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Options may come anywhere after the command; "--" ends them.
Arguments ParseArguments(const std::vector<std::string>& Args, size_t From, const std::set<std::string>& Flags,
                         const std::set<std::string>& Valued) {
  Arguments Out;
  bool OptionsEnded = false;
  for (size_t I = From; I < Args.size(); ++I) {
    const std::string& A = Args[I];
    if (OptionsEnded || A.size() < 2 || (A[0] != '-' && A != "/s")) {
      Out.Positional.push_back(A);
    } else if (A == "--") {
      OptionsEnded = true;
    } else if (A == "--help" || A == "-h") {
      Out.Help = true;
    } else if (Flags.count(A)) {
      Out.Flags.insert(A);
    } else {
      const auto Eq = A.find('=');
      const std::string Name = A.substr(0, Eq);
      if (!Valued.count(Name)) throw UsageError("unknown option " + A);
      if (Eq != std::string::npos) {
        Out.Values[Name] = A.substr(Eq + 1);
      } else if (I + 1 < Args.size()) {
        Out.Values[Name] = Args[++I];
      } else {
        throw UsageError(Name + " needs a value");
      }
    }
  }
  return Out;
}

void ExpectPositional(const Arguments& A, size_t Count, const char* What) {
  if (A.Positional.size() < Count) throw UsageError(std::string("missing ") + What);
  if (A.Positional.size() > Count) throw UsageError("unexpected argument " + A.Positional[Count]);
}

// ---------------------------------------------------------------------------
// Files

std::string SystemError(int Code) { return std::strerror(Code); }

// Opens Path for reading, refusing anything but a regular file (a FIFO is
// opened without blocking, then refused).
int OpenRegularFile(const std::string& Path) {
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat St;
  if (Fd < 0) {
    const int Code = errno;
    // A socket cannot be opened at all (ENXIO); say what it is instead.
    if (Code == ENXIO && stat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode))
      throw Exception("cannot read " + Path + ": not a regular file");
    throw Exception("cannot read " + Path + ": " + SystemError(Code));
  }
  if (fstat(Fd, &St) != 0) {
    const int Code = errno;
    close(Fd);
    throw Exception("cannot read " + Path + ": " + SystemError(Code));
  }
  if (!S_ISREG(St.st_mode)) {
    close(Fd);
    if (S_ISDIR(St.st_mode))
      throw Exception("cannot read " + Path + ": " + SystemError(EISDIR) + ", not a regular file");
    throw Exception("cannot read " + Path + ": not a regular file");
  }
  return Fd;
}

// The open dialog of the window lets only existing files be chosen; the
// tool says the same plainly instead of reading a missing file as empty.
void RequireRegularFile(const std::string& Path) { close(OpenRegularFile(Path)); }

// A registry file is read whole before anything is applied; a file of this
// size is far beyond any export of the maker's keys, so a larger one (or a
// file that keeps growing) is refused instead of filling the memory.
constexpr size_t MaxRegFileSize = size_t{64} << 20;

std::string ReadWholeFile(const std::string& Path) {
  const int Fd = OpenRegularFile(Path);
  const auto TooLarge = [&] {
    close(Fd);
    throw Exception("cannot read " + Path + ": it is larger than " + std::to_string(MaxRegFileSize >> 20) + " MiB (" +
                    std::to_string(MaxRegFileSize) + " bytes), the most a registry file may hold");
  };
  struct stat St;
  if (fstat(Fd, &St) == 0 && static_cast<uint64_t>(St.st_size) > MaxRegFileSize) TooLarge();
  std::string Bytes;
  char Buf[65536];
  for (;;) {
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      const int Code = errno;
      close(Fd);
      throw Exception("cannot read " + Path + ": " + SystemError(Code));
    }
    if (N == 0) break;
    if (Bytes.size() + static_cast<size_t>(N) > MaxRegFileSize) TooLarge();
    Bytes.append(Buf, static_cast<size_t>(N));
  }
  close(Fd);
  return Bytes;
}

// Refuses to write Target over a file the command still needs: the network
// configuration file being applied, or the registry store itself.
void RefuseOverwriting(const std::string& Target, const std::vector<std::string>& Needed) {
  struct stat T;
  if (stat(Target.c_str(), &T) != 0) return;
  for (const std::string& Path : Needed) {
    struct stat N;
    if (stat(Path.c_str(), &N) == 0 && N.st_dev == T.st_dev && N.st_ino == T.st_ino)
      throw Exception("will not write " + Target + ": it is " + Path + ", which this command reads");
  }
}

std::string DirectoryOf(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

const char* KindOf(mode_t Mode) {
  if (S_ISLNK(Mode)) return "a symbolic link";
  if (S_ISDIR(Mode)) return "a folder";
  if (S_ISFIFO(Mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(Mode)) return "a socket";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  return "a special file";
}

// A written file only ever replaces a regular file: renamed over a device, a
// pipe, a socket, a folder or a link, it would put a plain file where the
// system, or whoever made that name, expects that thing (run as root,
// /dev/null itself).
void RefuseSpecialTarget(const std::string& Path) {
  struct stat St;
  if (lstat(Path.c_str(), &St) == 0 && !S_ISREG(St.st_mode))
    throw Exception("will not write " + Path + ": it is " + KindOf(St.st_mode) +
                    ", not a regular file; nothing was written");
}

// Writes Path whole or not at all: a new file beside it, forced to disk, then
// renamed over it, and the folder forced to disk so the new name survives a
// crash. Only a regular file or no file at all may be at Path, before and
// right before the rename.
void WriteFileDurably(const std::string& Path, const std::string& Bytes) {
  RefuseSpecialTarget(Path);
  std::string Temp = Path + ".tmp-XXXXXX";
  const int Fd = mkstemp(Temp.data());
  if (Fd < 0) throw Exception("cannot write " + Path + ": " + SystemError(errno));
  const auto Fail = [&](int Code) {
    close(Fd);
    unlink(Temp.c_str());
    throw Exception("cannot write " + Path + ": " + SystemError(Code));
  };
  const mode_t Mask = umask(0);
  umask(Mask);
  if (fchmod(Fd, 0666 & ~Mask) != 0) Fail(errno);
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t N = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Fail(errno);
    Done += static_cast<size_t>(N);
  }
  if (fsync(Fd) != 0) Fail(errno);
  if (close(Fd) != 0) {
    const int Code = errno;
    unlink(Temp.c_str());
    throw Exception("cannot write " + Path + ": " + SystemError(Code));
  }
  try {
    RefuseSpecialTarget(Path);
  } catch (...) {
    unlink(Temp.c_str());
    throw;
  }
  if (rename(Temp.c_str(), Path.c_str()) != 0) {
    const int Code = errno;
    unlink(Temp.c_str());
    throw Exception("cannot write " + Path + ": " + SystemError(Code));
  }
  const int Dir = open(DirectoryOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    const bool Synced = fsync(Dir) == 0;
    close(Dir);
    if (!Synced) throw Exception("cannot write " + Path + ": " + SystemError(errno));
  }
}

// ---------------------------------------------------------------------------
// The setup object's services for this tool

// Prints the engine test's message, or with Capture keeps it for a summary.
class PrintingNotices final : public UserNotices {
 public:
  enum class Mode { Print, Capture };
  explicit PrintingNotices(std::ostream& Out, Mode How = Mode::Print) : FOut(Out), FMode(How) {}
  void ShowInformation(const std::string& Text) override {
    if (FMode == Mode::Capture)
      FCaptured = Text;
    else
      FOut << Text << '\n';
  }
  const std::string& Captured() const { return FCaptured; }

 private:
  std::ostream& FOut;
  Mode FMode;
  std::string FCaptured;
};

// Hands out readers that share one parsed file per name. A lookup still sees
// a changed file (the reader parses again when its size or time changes),
// but `tree`, which looks up every entry, parses the file once, not once per
// entry.
class SharedIniReader final : public IniReader {
 public:
  explicit SharedIniReader(std::shared_ptr<IniReader> Inner) : FInner(std::move(Inner)) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    return FInner->ReadValue(Section, Identifier, Default);
  }
  void ListSections(TStringList& List) override { FInner->ListSections(List); }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    FInner->ListIdentifiers(Section, List);
  }
  // Forwarded whole: the reader answers a listing from one look at the file.
  void ListSectionValues(const std::string& Section, TStringList& List) override {
    FInner->ListSectionValues(Section, List);
  }

 private:
  std::shared_ptr<IniReader> FInner;
};

SetupServices CliServices(UserNotices& Notices) {
  SetupServices S = PlatformServices(Notices);
  auto Cache = std::make_shared<std::map<std::string, std::shared_ptr<IniReader>>>();
  S.NewIniReader = [Inner = S.NewIniReader, Cache](const std::string& FileName) -> std::unique_ptr<IniReader> {
    auto& Reader = (*Cache)[FileName];
    if (!Reader) Reader = Inner(FileName);
    return std::make_unique<SharedIniReader>(Reader);
  };
  return S;
}

// Runs the update of `apply` against the registry without writing; on a
// failure, Error holds its message and the plan what came before it. MayWrite
// false makes the plan fail where the update of a user who may not write the
// registry would (see DryRunWriter).
std::shared_ptr<UpdatePlan> PlanUpdate(const std::string& File, const SetupServices& Services, bool MayWrite,
                                       std::optional<std::string>& Error) {
  auto Plan = std::make_shared<UpdatePlan>();
  try {
    std::shared_ptr<RegistryAccess> Registry = NewRegistryAccess(RegistryMode::Read);
    SetupServices DryRun = Services;
    DryRun.NewRegistryWriter = [Plan, Registry, MayWrite]() -> std::unique_ptr<RegistryWriter> {
      return std::make_unique<DryRunWriter>(Registry, Plan, MayWrite);
    };
    TSetupKVX Setup(File, DryRun, TSetupKVX::NoWorkingCopy{});
    Setup.UpdateRegistry(true);
  } catch (const std::exception& E) {
    Error = E.what();
  }
  return Plan;
}

std::string NotWritableLine(const std::string& Reason) { return std::string(Program) + ": " + Reason; }

// ---------------------------------------------------------------------------
// Output helpers

// JSON text for bytes: valid UTF-8 passes, other bytes become the code point
// of the same number (as a Latin-1 reading would give).
std::string JsonString(const std::string& Text) {
  std::string Out = "\"";
  char Buf[8];
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20 || C == 0x7F) {
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      Out += Buf;
    } else if (C < 0x80) {
      Out += static_cast<char>(C);
    } else {
      size_t Length = C >= 0xF0 && C <= 0xF4 ? 4 : C >= 0xE0 ? 3 : C >= 0xC2 && C <= 0xDF ? 2 : 0;
      if (C >= 0xF5) Length = 0;
      bool Valid = Length > 0 && I + Length <= Text.size();
      for (size_t K = 1; Valid && K < Length; ++K) Valid = (static_cast<unsigned char>(Text[I + K]) & 0xC0) == 0x80;
      if (Valid && Length == 3) {
        const unsigned char C1 = static_cast<unsigned char>(Text[I + 1]);
        Valid = !(C == 0xE0 && C1 < 0xA0) && !(C == 0xED && C1 >= 0xA0);
      }
      if (Valid && Length == 4) {
        const unsigned char C1 = static_cast<unsigned char>(Text[I + 1]);
        Valid = !(C == 0xF0 && C1 < 0x90) && !(C == 0xF4 && C1 >= 0x90);
      }
      if (Valid) {
        Out.append(Text, I, Length);
        I += Length - 1;
      } else {
        std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
        Out += Buf;
      }
    }
  }
  return Out + "\"";
}

std::string TypeName(uint32_t Type) {
  static const char* const Names[] = {
      "REG_NONE",
      "REG_SZ",
      "REG_EXPAND_SZ",
      "REG_BINARY",
      "REG_DWORD",
      "REG_DWORD_BIG_ENDIAN",
      "REG_LINK",
      "REG_MULTI_SZ",
      "REG_RESOURCE_LIST",
      "REG_FULL_RESOURCE_DESCRIPTOR",
      "REG_RESOURCE_REQUIREMENTS_LIST",
      "REG_QWORD",
  };
  return Type < std::size(Names) ? Names[Type] : "REG_TYPE_" + std::to_string(Type);
}

// A little-endian number, as hex and in decimal: 0x12345678 (305419896).
std::string QueryNumber(const std::string& Data) {
  uint64_t N = 0;
  for (size_t I = Data.size(); I-- > 0;) N = N << 8 | static_cast<unsigned char>(Data[I]);
  char Buf[48];
  std::snprintf(Buf, sizeof Buf, "0x%llx (%llu)", static_cast<unsigned long long>(N),
                static_cast<unsigned long long>(N));
  return Buf;
}

// A value's data as a registry query shows it: text for the string types
// (without the terminating zero; the strings of a multi-string joined by
// "\0"), numbers for the number types, hex bytes for everything else and
// for a number of the wrong size.
std::string QueryData(const RegValue& V) {
  const auto WithoutTerminator = [&] {
    const auto End = V.Data.find_last_not_of('\0');
    return End == std::string::npos ? std::string() : V.Data.substr(0, End + 1);
  };
  if (V.Type == TypeCode(RegType::String) || V.Type == TypeCode(RegType::ExpandString)) return WithoutTerminator();
  if (V.Type == TypeCode(RegType::MultiString)) {
    std::string Out;
    for (const char C : WithoutTerminator()) Out += C ? std::string(1, C) : std::string("\\0");
    return Out;
  }
  if ((V.Type == TypeCode(RegType::Dword) && V.Data.size() == 4) ||
      (V.Type == TypeCode(RegType::Qword) && V.Data.size() == 8))
    return QueryNumber(V.Data);
  std::string Out;
  char Buf[4];
  for (unsigned char C : V.Data) {
    std::snprintf(Buf, sizeof Buf, "%02X", C);
    Out += Buf;
  }
  return Out;
}

// The path of an existing key in the case the registry keeps it; raises
// "key not found" when it does not exist.
std::string ExistingKey(RegistryAccess& Registry, const std::string& Path) {
  const auto Shown = Registry.StoredPath(Path);
  if (!Shown) throw Exception("key not found: " + FullKeyName(Path));
  return *Shown;
}

std::string KeyArgument(const std::string& Argument) {
  std::string Error;
  const auto Path = ParseKeyArgument(Argument, Error);
  if (!Path) throw UsageError(Error);
  return *Path;
}

// ---------------------------------------------------------------------------
// Commands

class ListTree final : public Tree {
 public:
  struct Item {
    std::string Text;
    Item* Parent = nullptr;
    std::vector<Item*> Children;
  };

  void Clear() override {
    FItems.clear();
    FTop.clear();
  }
  Node AddTopLevel(const std::string& Text) override {
    FItems.push_back({Text, nullptr, {}});
    FTop.push_back(&FItems.back());
    return &FItems.back();
  }
  Node AddChild(Node Parent, const std::string& Text) override {
    auto* P = static_cast<Item*>(Parent);
    FItems.push_back({Text, P, {}});
    P->Children.push_back(&FItems.back());
    return &FItems.back();
  }
  Node Selected() const override { return nullptr; }
  std::string Text(Node N) const override { return static_cast<Item*>(N)->Text; }
  Node Parent(Node N) const override { return static_cast<Item*>(N)->Parent; }
  int Level(Node N) const override { return static_cast<Item*>(N)->Parent ? 1 : 0; }

  const std::vector<Item*>& TopLevel() const { return FTop; }

 private:
  std::deque<Item> FItems;  // a deque keeps the nodes where they are as it grows
  std::vector<Item*> FTop;
};

class Commands {
 public:
  Commands(std::ostream& Out, std::ostream& Err) : FOut(Out), FErr(Err), FNotices(Out) {}

  int Tree(const Arguments& A) {
    ExpectPositional(A, 1, "FILE");
    const std::string& File = A.Positional[0];
    RequireRegularFile(File);
    const SetupServices Services = CliServices(FNotices);
    TSetupKVX Setup(File, Services, TSetupKVX::NoWorkingCopy{});
    ListTree View;
    Setup.SetTree(&View);
    Setup.FillTree();
    int Status = 0;
    for (const ListTree::Item* Section : View.TopLevel()) {
      FOut << Section->Text << '\n';
      for (const ListTree::Item* Entry : Section->Children) {
        try {
          const std::string Value = Setup.GetValue(Section->Text, Entry->Text);
          FOut << "  " << Entry->Text << '=' << Value << '\n';
        } catch (const std::exception& E) {
          FOut << "  " << Entry->Text << '\n';
          FErr << Program << ": [" << Section->Text << "] " << Entry->Text << ": " << E.what() << '\n';
          Status = 1;
        }
      }
    }
    return Status;
  }

  int Check(const Arguments& A) {
    ExpectPositional(A, 1, "FILE");
    const std::string& File = A.Positional[0];
    RequireRegularFile(File);
    const auto Warnings = CheckIniText(ini::ReadIniBytes(File));
    for (const CheckWarning& W : Warnings) {
      FOut << File;
      if (W.Line) FOut << ':' << W.Line;
      FOut << ": warning: " << W.Text << " [" << W.Code << "]\n";
    }
    const SetupServices Services = CliServices(FNotices);
    TSetupKVX Setup(File, Services, TSetupKVX::NoWorkingCopy{});
    try {
      Setup.CheckRequiredEntries();
    } catch (const std::exception& E) {
      FErr << E.what() << '\n';
      return 1;
    }
    FOut << "The required entries are present";
    if (!Warnings.empty()) FOut << "; " << Warnings.size() << (Warnings.size() == 1 ? " warning" : " warnings");
    FOut << ".\n";
    return A.Flags.count("--strict") && !Warnings.empty() ? 1 : 0;
  }

  int Diff(const Arguments& A) {
    ExpectPositional(A, 1, "FILE");
    const std::string& File = A.Positional[0];
    RequireRegularFile(File);
    const SetupServices Services = CliServices(FNotices);
    std::optional<std::string> Error;
    // Shows what an update would change even to a user who may only read the
    // store; a note says that this user's apply would fail.
    const auto Plan = PlanUpdate(File, Services, true, Error);
    if (const auto NotWritable = RegistryNotWritable(); NotWritable && !Plan->RegistryUnreadable)
      FErr << NotWritableLine(*NotWritable) << ": apply would fail with \"SOFTWARE key does not exist.\"\n";
    for (const auto& K : Plan->CreatedKeys) FOut << "create   " << FullKeyName(K.Path) << '\n';
    for (const auto& V : Plan->Values) {
      const std::string Written = RegNameText(V.Name) + "=" + RegDataText({V.Name, TypeCode(RegType::String), V.After});
      if (V.IsNew())
        FOut << "new      " << FullKeyName(V.KeyPath) << "  " << Written << '\n';
      else if (V.IsSame())
        FOut << "same     " << FullKeyName(V.KeyPath) << "  " << Written << '\n';
      else
        FOut << "changed  " << FullKeyName(V.KeyPath) << "  " << Written << "  (was " << RegDataText(*V.Before)
             << ")\n";
    }
    if (Error) {
      FErr << *Error << '\n';
      return 1;
    }
    if (!Plan->ChangesAnything()) {
      FOut << "No changes: " << Plan->CountSame() << " values are the same.\n";
      return 0;
    }
    FOut << Plan->CreatedKeys.size() << " keys to create, " << Plan->CountNew() << " new values, "
         << Plan->CountChanged() << " changed, " << Plan->CountSame() << " the same.\n";
    return 2;
  }

  int Apply(const Arguments& A) {
    ExpectPositional(A, 1, "FILE");
    const std::string& File = A.Positional[0];
    const auto BackupValue = A.Values.find("--backup");
    const std::optional<std::string> Backup =
        BackupValue == A.Values.end() ? std::nullopt : std::optional<std::string>(BackupValue->second);
    const bool Json = A.Flags.count("--json");
    const bool TestEngine = A.Flags.count("--test-engine");
    if (Json && Backup == "-") throw UsageError("--backup - and --json would both write to standard output");
    const auto Started = std::chrono::steady_clock::now();

    // The summary keeps the engine's message; the notices live no longer than this call.
    PrintingNotices Notices(FOut, Json ? PrintingNotices::Mode::Capture : PrintingNotices::Mode::Print);
    std::shared_ptr<UpdatePlan> Plan;
    std::optional<std::string> Failure;
    std::optional<std::string> EngineResult;
    std::string Result;
    bool Updated = false;
    try {
      RequireRegularFile(File);
      const SetupServices Services = CliServices(Notices);
      // From the dry run to the end of the update no other update may run, so
      // the plan, the backup built from it and the update agree.
      const auto Unit = HoldRegistryForUpdate();
      // The plan is taken before anything is written: the backup is built
      // from it and is on disk before the update starts.
      if (Json || Backup) {
        std::optional<std::string> Error;  // an update failure is reported by the update itself below
        Plan = PlanUpdate(File, Services, !RegistryNotWritable(), Error);
        // No backup of a registry that could not be read: it would undo nothing.
        if (Plan->RegistryUnreadable && Backup) throw Exception(*Error);
      }
      if (Backup) {
        std::vector<std::string> Needed = RegistryFiles();
        Needed.push_back(File);
        WriteOutput(*Backup, Plan->UndoFile(), Needed);
      }

      try {
        TSetupKVX Setup(File, Services, TSetupKVX::NoWorkingCopy{});
        Setup.UpdateRegistry(true);
        Updated = true;
        Result = "Update / create successful";
        if (!Json) FOut << Result << '\n';
        if (TestEngine) {
          try {
            Setup.TestEngine();
            EngineResult = Notices.Captured();
          } catch (const std::exception& E) {
            Failure = E.what();
            EngineResult = *Failure;
          }
        }
      } catch (const std::exception& E) {
        Failure = E.what();
        Result = *Failure;
      }
      if (Failure) FErr << *Failure << '\n';
      // The update's own message names no registry; say what an administrator must fix.
      if (const auto NotWritable = Updated ? std::nullopt : RegistryNotWritable())
        FErr << NotWritableLine(*NotWritable) << '\n';
    } catch (const std::exception& E) {
      // Stopped before the update (the file, the store, the backup): without
      // --json it ends as any command's failure; with it, the summary follows.
      if (!Json) throw;
      Failure = E.what();
      Result = *Failure;
      FErr << Program << ": " << *Failure << '\n';
    }

    if (Json) {
      const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
      FOut << "{\"file\": " << JsonString(File) << ", \"success\": " << (Failure ? "false" : "true")
           << ", \"result\": " << JsonString(Result) << ", \"error\": " << (Failure ? JsonString(*Failure) : "null")
           << ", \"keys_created\": ";
      // Without a dry run (it stopped before one) the counts are unknown, not zero.
      if (Plan) {
        FOut << '[';
        for (size_t I = 0; I < Plan->CreatedKeys.size(); ++I)
          FOut << (I ? ", " : "") << JsonString(FullKeyName(Plan->CreatedKeys[I].Path));
        FOut << "], \"values\": {\"new\": " << Plan->CountNew() << ", \"changed\": " << Plan->CountChanged()
             << ", \"same\": " << Plan->CountSame() << '}';
      } else {
        FOut << "null, \"values\": null";
      }
      FOut << ", \"backup\": " << (Backup ? JsonString(*Backup) : "null")
           << ", \"engine_test\": " << (EngineResult ? JsonString(*EngineResult) : "null");
      char Buf[32];
      std::snprintf(Buf, sizeof Buf, "%.3f", Seconds);
      FOut << ", \"seconds\": " << Buf << "}\n";
    }
    return Failure ? 1 : 0;
  }

  int RegQuery(const Arguments& A) {
    ExpectPositional(A, 1, "KEY");
    const std::string Path = KeyArgument(A.Positional[0]);
    const auto Registry = NewRegistryAccess(RegistryMode::Read);
    const bool Recursive = A.Flags.count("-s") || A.Flags.count("/s");
    QueryKey(*Registry, ExistingKey(*Registry, Path), Recursive);
    return 0;
  }

  int RegExport(const Arguments& A) {
    ExpectPositional(A, 2, "KEY and FILE");
    const std::string Path = KeyArgument(A.Positional[0]);
    const RegFormat Format = A.Flags.count("--unicode") ? RegFormat::Version5 : RegFormat::Regedit4;
    const auto Registry = NewRegistryAccess(RegistryMode::Read);
    std::string Text = RegHeader(Format);
    ExportKey(*Registry, ExistingKey(*Registry, Path), Format, Text);
    WriteOutput(A.Positional[1], EncodeRegFile(Text + "\r\n", Format), RegistryFiles());
    return 0;
  }

  int RegImport(const Arguments& A) {
    ExpectPositional(A, 1, "FILE");
    const std::string& File = A.Positional[0];
    std::vector<RegOperation> Ops;
    try {
      Ops = ParseRegFile(ReadWholeFile(File));
    } catch (const RegFileError& E) {
      throw Exception(File + ":" + std::to_string(E.Line()) + ": " + E.what() + "; nothing was imported");
    }
    const auto Unit = HoldRegistryForUpdate();
    const auto Registry = NewRegistryAccess(RegistryMode::Write);
    try {
      ImportRegOperations(*Registry, Ops);
    } catch (const RegImportError& E) {
      throw Exception(File + ":" + std::to_string(E.Line()) + ": " + E.what());
    }
    return 0;
  }

 private:
  void QueryKey(RegistryAccess& Registry, const std::string& Path, bool Recursive) {
    FOut << '\n' << FullKeyName(Path) << '\n';
    for (const RegValue& V : Registry.Values(Path))
      FOut << "    " << (V.Name.empty() ? "(Default)" : V.Name) << "    " << TypeName(V.Type) << "    " << QueryData(V)
           << '\n';
    const auto Children = Registry.SubKeys(Path);
    if (Recursive) {
      for (const std::string& Name : Children) QueryKey(Registry, Path.empty() ? Name : Path + "\\" + Name, true);
    } else if (!Children.empty()) {
      FOut << '\n';
      for (const std::string& Name : Children) FOut << FullKeyName(Path.empty() ? Name : Path + "\\" + Name) << '\n';
    }
  }

  void ExportKey(RegistryAccess& Registry, const std::string& Path, RegFormat Format, std::string& Text) {
    Text += RegKeyLine(Path);
    for (const RegValue& V : Registry.Values(Path)) Text += RegValueLine(V, Format);
    for (const std::string& Name : Registry.SubKeys(Path))
      ExportKey(Registry, Path.empty() ? Name : Path + "\\" + Name, Format, Text);
  }

  // "-" is standard output; any other name is written whole and durably,
  // unless it is one of the files in Needed, which the command reads.
  void WriteOutput(const std::string& Path, const std::string& Bytes, const std::vector<std::string>& Needed) {
    if (Path != "-") {
      RefuseOverwriting(Path, Needed);
      WriteFileDurably(Path, Bytes);
      return;
    }
    FOut.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!FOut.flush()) throw Exception("cannot write to standard output");
  }

  std::ostream& FOut;
  std::ostream& FErr;
  PrintingNotices FNotices;
};

int ShowHelp(std::ostream& Out, const std::string& Topic) {
  const auto It = CommandHelp.find(Topic);
  Out << (It == CommandHelp.end() ? MainHelp : It->second);
  return 0;
}

}  // namespace

int Main(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  if (Args.empty()) {
    Err << MainHelp;
    return 1;
  }
  const std::string& Command = Args[0];
  if (Command == "--help" || Command == "-h" || Command == "help")
    return ShowHelp(Out, Args.size() > 1 ? Args[1] + (Args.size() > 2 ? " " + Args[2] : "") : "");
  if (Command == "--version") {
    Out << Program << ' ' << OMBRINE_VERSION << '\n';
    return 0;
  }

  std::string Topic = Command;
  Commands Run(Out, Err);
  try {
    using Handler = int (Commands::*)(const Arguments&);
    struct Entry {
      Handler Run;
      std::set<std::string> Flags;
      std::set<std::string> Valued;
    };
    const std::map<std::string, Entry> Table = {
        {"tree", {&Commands::Tree, {}, {}}},
        {"check", {&Commands::Check, {"--strict"}, {}}},
        {"diff", {&Commands::Diff, {}, {}}},
        {"apply", {&Commands::Apply, {"--json", "--test-engine"}, {"--backup"}}},
        {"reg query", {&Commands::RegQuery, {"-s", "/s"}, {}}},
        {"reg export", {&Commands::RegExport, {"--unicode"}, {}}},
        {"reg import", {&Commands::RegImport, {}, {}}},
    };
    size_t From = 1;
    if (Command == "reg") {
      if (Args.size() < 2 || Args[1] == "--help" || Args[1] == "-h") {
        if (Args.size() < 2) throw UsageError("reg needs a subcommand: query, export or import");
        return ShowHelp(Out, "reg");
      }
      Topic = "reg " + Args[1];
      From = 2;
    }
    const auto Found = Table.find(Topic);
    if (Found == Table.end()) {
      Topic.clear();
      throw UsageError("unknown command '" + (Command == "reg" ? "reg " + Args[1] : Command) + "'");
    }
    const Arguments A = ParseArguments(Args, From, Found->second.Flags, Found->second.Valued);
    if (A.Help) return ShowHelp(Out, Topic);
    return (Run.*(Found->second.Run))(A);
  } catch (const UsageError& E) {
    Err << Program << ": " << E.what() << "\nTry '" << Program << ' '
        << (Topic.empty() || CommandHelp.count(Topic) == 0 ? std::string() : Topic + ' ') << "--help'.\n";
    return 1;
  } catch (const std::exception& E) {
    Err << Program << ": " << E.what() << '\n';
    return 1;
  }
}

}  // namespace cli
