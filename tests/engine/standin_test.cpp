// The engine stand-in, loaded through the import layer: the settings it checks
// at start, and the sessions, cursors and passwords it keeps.
#ifndef _WIN32
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_codes.h"
#include "engine_test_support.h"
#include "tests/support/test_support.h"

using namespace engine_test;
using testing_support::TempDir;
using testing_support::TempRegistry;

class StandinTest : public testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteFile(ConfigFile, "[KVX]\n");
    SetSetting(QuorvelKey, "DLLPATH", StandinDir);
    SetSetting(QuorvelKey, "CONFIGFILE01", ConfigFile);
    SetSetting(InitKey, "MAXFILEHANDLES", "250");
    SetSetting("Software\\Halvorn\\Quorvel\\Settings\\NET\\DIR", "PATH", Dir.Path());
  }

  // The code of the last failure, after checking that its record and text agree with it.
  KvxErrorInfo Record(KvxResult Expected) {
    // Zeroed first, so a failed GetErrorInfo leaves code 0 and empty contexts instead of leftover
    // memory.
    KvxErrorInfo Info{};
    EXPECT_EQ(Engine.GetErrorInfo(0, &Info), KVX_OK);
    EXPECT_EQ(Info.code, Expected);
    char Buffer[KVX_MSG_LEN];
    EXPECT_EQ(Engine.GetErrorString(Expected, Buffer), KVX_OK);
    EXPECT_STREQ(Buffer, KvxEngineCodeText(Expected));
    return Info;
  }

  // Members are built in this order and destroyed in reverse. The temporary registry and folder
  // therefore exist before the import object and outlive it.
  TempRegistry Registry;
  TempDir Dir;
  // The initializer calls Dir.File, so Dir must stay declared above it.
  const std::string ConfigFile = Dir.File("kvx.cfg");
  std::unique_ptr<EngineImport> Import = NewEngineImport(EngineView);
  // Bound to the object Import owns, so it must stay below Import, and Import must not be reset
  // during a test.
  EngineImport& Engine = *Import;
};

TEST_F(StandinTest, RunsTheEngineTestsSeriesAndStartsAgainAfterExit) {
  // Both rounds use the same import object. The second InitEngine can succeed only if ExitEngine
  // really cleared the started state; otherwise it would return KvxAlreadyStarted.
  for (int Round = 0; Round < 2; ++Round) {
    KvxSession Session = nullptr;
    KvxCursor Cursor = nullptr;
    ASSERT_EQ(Engine.InitEngine(nullptr), KVX_OK);
    ASSERT_EQ(Engine.StartSession("TestSession", &Session, nullptr), KVX_OK);
    EXPECT_NE(Session, nullptr);
    ASSERT_EQ(Engine.SetCurrentSession(Session), KVX_OK);
    ASSERT_EQ(Engine.OpenConfigList(nullptr, 0, 0, "\\", &Cursor), KVX_OK);
    // CloseCursor takes the address of the handle, because on success it also sets the caller's
    // variable to null.
    ASSERT_EQ(Engine.CloseCursor(&Cursor), KVX_OK);
    EXPECT_EQ(Cursor, nullptr);
    ASSERT_EQ(Engine.AddPassword("TAPIR"), KVX_OK);
    ASSERT_EQ(Engine.DropPassword("TAPIR"), KVX_OK);
    ASSERT_EQ(Engine.ExitEngine(), KVX_OK);
  }
}

TEST_F(StandinTest, ChecksTheSettingsAtStartEachFailureWithItsOwnCodeAndContexts) {
  const std::string Missing = Dir.File("missing.cfg");
  const std::string InitKeyText = "Key: HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT";
  // Where the engine looked for a setting it did not find: its own registry view.
#ifdef _WIN64
  const std::string SettingsPlace = "Registry: HKEY_LOCAL_MACHINE, 64-bit view";
#elif defined(_WIN32)
  const std::string SettingsPlace = "Registry: HKEY_LOCAL_MACHINE, 32-bit view";
#else
  const std::string SettingsPlace = "Registry store: " + Registry.StorePath();
#endif
  // A name that exists but is a folder must give the "unreadable" code, not the "missing" one.
  std::filesystem::create_directory(Dir.File("folder.cfg"));
#ifdef _WIN32
  const std::string Device = "NUL";
#else
  const std::string Device = "/dev/null";
#endif
  // Each row spoils one setting and lists the contexts expected from the first one on. Contexts
  // beyond the list must be empty; all rows list three, so the fourth is expected to be "".
  const struct {
    const char* Name;
    const char* Key;
    const char* Setting;
    std::optional<std::string> Value;  // nullopt: the value is deleted
    KvxResult Code;
    std::vector<std::string> Contexts;
  } Cases[] = {
      {"config file not set",
       QuorvelKey,
       "CONFIGFILE01",
       std::nullopt,
       KvxConfigFileNotSet,
       {"CONFIGFILE01 is not set", "Key: HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Quorvel", SettingsPlace}},
      {"config file missing",
       QuorvelKey,
       "CONFIGFILE01",
       Missing,
       KvxConfigFileMissing,
       {"The configuration file named by CONFIGFILE01 does not exist", "CONFIGFILE01 = " + Missing, NoSuchFileText()}},
      {"config file empty name",
       QuorvelKey,
       "CONFIGFILE01",
       "",
       KvxConfigFileMissing,
       {"The configuration file named by CONFIGFILE01 does not exist", "CONFIGFILE01 = ", NoSuchFileText()}},
      {"config file is a folder",
       QuorvelKey,
       "CONFIGFILE01",
       Dir.File("folder.cfg"),
       KvxConfigFileUnreadable,
       {"The configuration file named by CONFIGFILE01 cannot be read", "CONFIGFILE01 = " + Dir.File("folder.cfg"),
        "It is not a regular file"}},
      {"config file is a device",
       QuorvelKey,
       "CONFIGFILE01",
       Device,
       KvxConfigFileUnreadable,
       {"The configuration file named by CONFIGFILE01 cannot be read", "CONFIGFILE01 = " + Device,
        "It is not a regular file"}},
      {"handles not set",
       InitKey,
       "MAXFILEHANDLES",
       std::nullopt,
       KvxMaxFileHandlesNotSet,
       {"MAXFILEHANDLES is not set", InitKeyText, SettingsPlace}},
      {"handles below range",
       InitKey,
       "MAXFILEHANDLES",
       "4",
       KvxMaxFileHandlesInvalid,
       {"MAXFILEHANDLES must be a whole number from 5 to 4096", "MAXFILEHANDLES = 4", InitKeyText}},
      {"handles above range",
       InitKey,
       "MAXFILEHANDLES",
       "4097",
       KvxMaxFileHandlesInvalid,
       {"MAXFILEHANDLES must be a whole number from 5 to 4096", "MAXFILEHANDLES = 4097", InitKeyText}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Read before the change so the row can be undone. SetUp stored both settings the table
    // touches, so there is a value to put back.
    const std::string Previous = Setting(C.Key, C.Setting);
    if (C.Value)
      SetSetting(C.Key, C.Setting, *C.Value);
    else
      DeleteSetting(C.Key, C.Setting);

    // The checks in this loop are EXPECT, not ASSERT, so a failing row still reaches the line that
    // restores its setting.
    EXPECT_EQ(Engine.InitEngine(nullptr), C.Code);
    const KvxErrorInfo Info = Record(C.Code);
    const std::string Got[] = {Text(Info.context1), Text(Info.context2), Text(Info.context3), Text(Info.context4)};
    for (size_t I = 0; I < 4; ++I) EXPECT_EQ(Got[I], I < C.Contexts.size() ? C.Contexts[I] : "") << "context " << I + 1;
    // A refused start leaves the engine stopped.
    KvxSession Session = nullptr;
    EXPECT_EQ(Engine.StartSession("S", &Session, nullptr), KvxNotStarted);

    // Without this the next row would start with two bad settings and might be answered with the
    // code of the wrong one.
    SetSetting(C.Key, C.Setting, Previous);
  }
}

TEST_F(StandinTest, MaxFileHandlesMustBeAWholeNumberFrom5To4096) {
  // Only digits are accepted, and leading zeros are allowed, so "0250" counts as 250. The last
  // value is 2^64 + 5: a parser that let 64-bit arithmetic wrap would read it as 5 and accept it.
  const struct {
    const char* Value;
    bool Accepted;
  } Cases[] = {
      {"5", true},    {"4096", true}, {"0250", true}, {"", false},   {"abc", false}, {"12x", false},
      {" 12", false}, {"12 ", false}, {"-5", false},  {"+5", false}, {"5.0", false}, {"18446744073709551621", false},
  };
  for (const auto& C : Cases) {
    SetSetting(InitKey, "MAXFILEHANDLES", C.Value);
    const KvxResult Result = Engine.InitEngine(nullptr);
    EXPECT_EQ(Result, C.Accepted ? KVX_OK : KvxResult{KvxMaxFileHandlesInvalid}) << "MAXFILEHANDLES: " << C.Value;
    // An accepted value leaves the engine running, and the next InitEngine would then return
    // KvxAlreadyStarted whatever the setting says.
    if (Result == KVX_OK) Engine.ExitEngine();
  }
}

#ifndef _WIN32
// Wine runs every program with an administrator's rights, and reads a file
// whatever its Unix permission bits say to its own user: Linux only.
TEST_F(StandinTest, RefusesAnUnreadableConfigurationFile) {
  // Root reads every file: the engine starts as "nobody" then, who may reach
  // the store (a reader of its write-ahead log needs its folder writable) and a
  // copy of the engine (the build may lie in a private folder), but not the
  // configuration file.
  std::filesystem::create_directory(Dir.File("engine"));
  std::filesystem::copy_file(StandinDir + Sep + LibraryFile, Dir.File("engine") + Sep + LibraryFile);
  SetSetting(QuorvelKey, "DLLPATH", Dir.File("engine"));
  // With no permission bits at all, only root can still open the file, which is why the start
  // below gives up root's rights.
  ASSERT_EQ(chmod(ConfigFile.c_str(), 0), 0);
  // Others may now pass through the folder, so the refusal comes from the file's own mode and not
  // from a folder on the way to it.
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(std::filesystem::path(Registry.StorePath()).parent_path().c_str(), 0777), 0);

  // The lambda captures nothing and makes its own import object instead of using the fixture's
  // Engine. What it saw comes back as a single string, so the code and both contexts are compared
  // in one check.
  const std::string Seen = testing_support::RunUnprivileged([]() -> std::string {
    const auto Unprivileged = NewEngineImport(EngineView);
    const KvxResult Result = Unprivileged->InitEngine(nullptr);
    KvxErrorInfo Info{};
    Unprivileged->GetErrorInfo(0, &Info);
    return std::to_string(Result) + ": " + Text(Info.context1) + " | " + Text(Info.context3);
  });
  EXPECT_EQ(Seen, std::to_string(KvxConfigFileUnreadable) +
                      ": The configuration file named by CONFIGFILE01 cannot be read | Permission denied");
}
#endif

TEST_F(StandinTest, KeepsTheEndOfAValueTooLongForAContext) {
  // The folder is never created, so the file counts as missing. At 150 characters its name stays
  // below the usual limit of 255 for one path component, which keeps a "name too long" error out
  // of the test.
  const std::string Long = Dir.File(std::string(150, 'd') + Sep + "kvx.cfg");
  SetSetting(QuorvelKey, "CONFIGFILE01", Long);
  EXPECT_EQ(Engine.InitEngine(nullptr), KvxConfigFileMissing);
  const std::string Context = Text(Record(KvxConfigFileMissing).context2);
  // One byte of KVX_MSG_LEN is left for the terminating null. The setting's name stays whole, and
  // the value loses its front, marked by "...", because the end of a path says more.
  EXPECT_EQ(Context.size(), KVX_MSG_LEN - 1u);
  EXPECT_THAT(Context, testing::StartsWith("CONFIGFILE01 = ..."));
  EXPECT_THAT(Context, testing::EndsWith("ddd" + std::string(1, Sep) + "kvx.cfg"));
}

TEST_F(StandinTest, RefusesASecondStartAndOtherInterfaceVersions) {
  ASSERT_EQ(Engine.InitEngine(nullptr), KVX_OK);
  EXPECT_EQ(Engine.InitEngine(nullptr), KvxAlreadyStarted);
  Record(KvxAlreadyStarted);
  // Stopped first, so that the direct call below cannot be answered with KvxAlreadyStarted.
  ASSERT_EQ(Engine.ExitEngine(), KVX_OK);

  // The import layer always asks for 300, so ask the library directly: the
  // same instance, since it is loaded already.
  const TestLibrary Library(StandinDir + Sep + LibraryFile);
  // The library's own InitEngine takes the version as its first argument, which the import layer's
  // method does not offer. The pointer type has to match the exported function exactly, including
  // its calling convention.
  const auto Init = Library.Symbol<KvxResult(KVX_CALL*)(uint16_t, const KvxEnv*)>("InitEngine");
  EXPECT_EQ(Init(299, nullptr), KvxBadVersion);
  // The failing call went through Library, yet Record asks through Engine. This works because both
  // reach the same loaded instance and so the same error record.
  const KvxErrorInfo Info = Record(KvxBadVersion);
  EXPECT_EQ(Text(Info.context2), "Requested version: 299");
}

TEST_F(StandinTest, RefusesEveryCallOutsideAStartedEngine) {
  ASSERT_EQ(Engine.InitEngine(nullptr), KVX_OK);
  KvxSession Session = nullptr;
  // A handle from a real session, so SetCurrentSession below is refused for the stopped engine and
  // not for a null argument.
  ASSERT_EQ(Engine.StartSession("S", &Session, nullptr), KVX_OK);
  ASSERT_EQ(Engine.ExitEngine(), KVX_OK);

  KvxCursor Cursor = nullptr;
  // The names are part of the check: each must be spelled as the engine writes it into context1.
  // The lambdas capture by reference, so they may only run while Session and Cursor are in scope.
  const std::pair<const char*, std::function<KvxResult()>> Calls[] = {
      {"ExitEngine", [&] { return Engine.ExitEngine(); }},
      {"StartSession", [&] { return Engine.StartSession("S", &Session, nullptr); }},
      {"SetCurrentSession", [&] { return Engine.SetCurrentSession(Session); }},
      {"OpenConfigList", [&] { return Engine.OpenConfigList(nullptr, 0, 0, "\\", &Cursor); }},
      {"CloseCursor", [&] { return Engine.CloseCursor(&Cursor); }},
      {"AddPassword", [&] { return Engine.AddPassword("P"); }},
      {"DropPassword", [&] { return Engine.DropPassword("P"); }},
  };
  for (const auto& [Name, Call] : Calls) {
    EXPECT_EQ(Call(), KvxNotStarted) << Name;
    EXPECT_EQ(Text(Record(KvxNotStarted).context1), std::string(Name) + " was called while the engine is not started");
  }
}

TEST_F(StandinTest, ChecksSessionsCursorsAndPasswords) {
  ASSERT_EQ(Engine.InitEngine(nullptr), KVX_OK);
  KvxSession Session = nullptr;
  KvxCursor Cursor = nullptr;
  // A made-up value that is not null, so the refusal has to come from looking the handle up among
  // the known sessions.
  const KvxSession Unknown = reinterpret_cast<KvxSession>(static_cast<uintptr_t>(0xdead));

  // Nothing is current yet.
  EXPECT_EQ(Engine.OpenConfigList(nullptr, 0, 0, "\\", &Cursor), KvxNoCurrentSession);
  EXPECT_EQ(Engine.AddPassword("TAPIR"), KvxNoCurrentSession);
  EXPECT_EQ(Engine.SetCurrentSession(Unknown), KvxUnknownSession);
  Record(KvxUnknownSession);
  EXPECT_EQ(Engine.OpenConfigList(Unknown, 0, 0, "\\", &Cursor), KvxUnknownSession);
  EXPECT_EQ(Engine.StartSession("", &Session, nullptr), KvxInvalidArgument);
  // The third argument, when given, must name an existing folder; the same call with Dir.Path()
  // succeeds below.
  EXPECT_EQ(Engine.StartSession("S", &Session, Dir.File("no-such-folder").c_str()), KvxInvalidArgument);

  ASSERT_EQ(Engine.StartSession("S", &Session, Dir.Path().c_str()), KVX_OK);
  ASSERT_EQ(Engine.SetCurrentSession(Session), KVX_OK);

  // Cursors: paths below the configuration's top, each closed once.
  for (const char* Path : {"\\", "NET", "\\NET\\DIR\\", "SYSTEM\\INIT"}) {
    ASSERT_EQ(Engine.OpenConfigList(nullptr, 0, 0, Path, &Cursor), KVX_OK) << Path;
    // CloseCursor clears Cursor, so the old value is kept here to show that closing the same
    // handle twice is refused.
    const KvxCursor Copy = Cursor;
    ASSERT_EQ(Engine.CloseCursor(&Cursor), KVX_OK) << Path;
    KvxCursor Again = Copy;
    EXPECT_EQ(Engine.CloseCursor(&Again), KvxUnknownCursor) << Path;
  }
  Record(KvxUnknownCursor);
  EXPECT_EQ(Engine.OpenConfigList(nullptr, 0, 0, "\\NOPE", &Cursor), KvxNoSuchConfigEntry);
  EXPECT_EQ(Text(Record(KvxNoSuchConfigEntry).context2), "Path = \\NOPE");

  // Passwords belong to the current session.
  EXPECT_EQ(Engine.DropPassword("TAPIR"), KvxPasswordNotAdded);
  Record(KvxPasswordNotAdded);
  ASSERT_EQ(Engine.AddPassword("TAPIR"), KVX_OK);
  KvxSession Other = nullptr;
  ASSERT_EQ(Engine.StartSession("Other", &Other, nullptr), KVX_OK);
  ASSERT_EQ(Engine.SetCurrentSession(Other), KVX_OK);
  // The password was added under Session, so it cannot be dropped while Other is current, and the
  // failed attempt must leave it in place for Session.
  EXPECT_EQ(Engine.DropPassword("TAPIR"), KvxPasswordNotAdded);
  ASSERT_EQ(Engine.SetCurrentSession(Session), KVX_OK);
  EXPECT_EQ(Engine.DropPassword("TAPIR"), KVX_OK);
  // One add allows one drop; the second finds nothing.
  EXPECT_EQ(Engine.DropPassword("TAPIR"), KvxPasswordNotAdded);
  EXPECT_EQ(Engine.AddPassword(""), KvxInvalidArgument);
  EXPECT_EQ(Engine.AddPassword(nullptr), KvxInvalidArgument);

  // ExitEngine ends every session: the handle means nothing to a new start.
  ASSERT_EQ(Engine.ExitEngine(), KVX_OK);
  ASSERT_EQ(Engine.InitEngine(nullptr), KVX_OK);
  EXPECT_EQ(Engine.SetCurrentSession(Session), KvxUnknownSession);
  // The current session is forgotten too, not just the handle: after a new start,
  // SetCurrentSession has to be called again.
  EXPECT_EQ(Engine.AddPassword("TAPIR"), KvxNoCurrentSession);
  ASSERT_EQ(Engine.ExitEngine(), KVX_OK);
}

namespace {

#ifdef _WIN32
// The names a DLL exports: its export directory's name table.
std::set<std::string> ExportedSymbols(const std::string& Path) {
  const std::string Image = testing_support::ReadFile(Path);
  // Reads a little-endian number of at most 8 bytes; the bytes not copied stay zero. Offset is
  // tested first so that the subtraction cannot wrap, as Offset + Size could with a damaged file.
  const auto Read = [&](uint64_t Offset, size_t Size) {
    if (Offset > Image.size() || Size > Image.size() - Offset) throw std::runtime_error(Path + ": truncated PE file");
    uint64_t Value = 0;
    std::memcpy(&Value, Image.data() + Offset, Size);  // little-endian, as the file
    return Value;
  };
  const uint64_t Pe = Read(0x3C, 4);
  if (Read(Pe, 4) != 0x00004550) throw std::runtime_error(Path + " is not a PE file");
  const uint64_t Sections = Read(Pe + 6, 2);
  // The 4-byte signature and the 20-byte file header come before the optional header.
  const uint64_t Optional = Pe + 24;
  const uint64_t SectionTable = Optional + Read(Pe + 20, 2);
  // The first data directory, after the optional header's fixed part (PE32 or PE32+).
  const uint64_t Directories = Optional + (Read(Optional, 2) == 0x20B ? 112 : 96);
  // Turns an address in the loaded image into a position in the file. With a section loaded at
  // 0x1000 whose data starts at 0x400 in the file, 0x1234 becomes 0x634.
  const auto FileOffset = [&](uint64_t Rva) {
    for (uint64_t S = 0; S < Sections; ++S) {
      const uint64_t Header = SectionTable + S * 40;
      // A section's size in memory and its size in the file can differ, so the larger one decides
      // whether an address belongs to it.
      const uint64_t Address = Read(Header + 12, 4), Size = std::max(Read(Header + 8, 4), Read(Header + 16, 4));
      if (Rva >= Address && Rva < Address + Size) return Rva - Address + Read(Header + 20, 4);
    }
    throw std::runtime_error(Path + ": an address outside every section");
  };
  std::set<std::string> Names;
  const uint64_t Exports = Read(Directories, 4);
  // A zero address means the file has no export directory, so the result is an empty set and not
  // an error.
  if (Exports == 0) return Names;
  const uint64_t Directory = FileOffset(Exports);
  // This counts names, not functions: a function exported by ordinal alone does not appear in the
  // result.
  const uint64_t Count = Read(Directory + 24, 4);
  const uint64_t NameTable = FileOffset(Read(Directory + 32, 4));
  for (uint64_t I = 0; I < Count; ++I) {
    const uint64_t Name = FileOffset(Read(NameTable + I * 4, 4));
    Names.insert(std::string(Image.c_str() + Name));
  }
  return Names;
}
#else
// The names a 64-bit shared library exports: the defined, visible global and
// weak symbols of its dynamic symbol table.
std::set<std::string> ExportedSymbols(const std::string& Path) {
  const std::string Image = testing_support::ReadFile(Path);
  // Returns a pointer into Image once the whole range is known to lie inside it. The pointer is
  // good only as long as Image is neither changed nor destroyed.
  const auto At = [&](uint64_t Offset, uint64_t Size) {
    if (Offset > Image.size() || Size > Image.size() - Offset) throw std::runtime_error(Path + ": truncated ELF file");
    return Image.data() + Offset;
  };
  // Copies instead of casting the pointer, because nothing guarantees that a structure in the
  // file's bytes is aligned for its type.
  const auto Read = [&](auto& Into, uint64_t Offset) { std::memcpy(&Into, At(Offset, sizeof Into), sizeof Into); };
  // The size is tested before the class byte is indexed. An image shorter than the magic number
  // already fails the comparison.
  if (Image.compare(0, SELFMAG, ELFMAG) != 0 || Image.size() <= EI_CLASS || Image[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(Path + " is not a 64-bit ELF file");
  Elf64_Ehdr Header;
  Read(Header, 0);
  std::set<std::string> Names;
  for (unsigned I = 0; I < Header.e_shnum; ++I) {
    Elf64_Shdr Table;
    Read(Table, Header.e_shoff + uint64_t{I} * Header.e_shentsize);
    if (Table.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr Strings;
    // For a symbol table, sh_link is the index of the section that holds its names.
    Read(Strings, Header.e_shoff + uint64_t{Table.sh_link} * Header.e_shentsize);
    // Checks the whole string table once, so a name below only needs its start to be less than
    // sh_size.
    const char* Text = At(Strings.sh_offset, Strings.sh_size);
    // Entry 0 of a symbol table is a reserved empty one.
    for (uint64_t S = 1; S < Table.sh_size / sizeof(Elf64_Sym); ++S) {
      Elf64_Sym Symbol;
      Read(Symbol, Table.sh_offset + S * sizeof Symbol);
      const unsigned Visibility = ELF64_ST_VISIBILITY(Symbol.st_other);
      // Undefined symbols are those the library imports. Local, hidden and internal ones cannot be
      // reached by name from outside, while protected ones can and so are kept.
      if (Symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(Symbol.st_info) == STB_LOCAL || Visibility == STV_HIDDEN ||
          Visibility == STV_INTERNAL || Symbol.st_name >= Strings.sh_size)
        continue;
      const char* Name = Text + Symbol.st_name;
      // The search ends with the table, so a last name without a terminating null is not read past
      // its end.
      Names.insert(std::string(Name, std::find(Name, Text + Strings.sh_size, '\0')));
    }
  }
  return Names;
}
#endif

}  // namespace

TEST(Standin, ExportsOnlyTheEntryPoints) {
// KVX_ENTRY_POINTS applies this to each entry point; only the name is used, turned into a string
// with a comma after it. An entry point added to that list is therefore expected here without
// changing the test.
#define KVX_NAME(name, params, args) #name,
  const std::set<std::string> EntryPoints = {KVX_ENTRY_POINTS(KVX_NAME)};
#undef KVX_NAME
  // Nothing else, and by their plain names: not the registry code it links,
  // not a template of the standard library, not "InitEngine@8".
  EXPECT_EQ(ExportedSymbols(StandinDir + Sep + LibraryFile), EntryPoints);
}
