// TSetupKVX over the platform's real reader and file operations: the working
// copy, entry lines, the required entries, tree loading and value lookup.
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/setup_kvx.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include "platform/win32/file_ops_win.h"
using NativeFileOps = Win32FileOps;
constexpr int AccessDenied = 5;  // ERROR_ACCESS_DENIED
#else
#include <cerrno>

#include "platform/posix/file_ops_posix.h"
using NativeFileOps = PosixFileOps;
constexpr int AccessDenied = EACCES;
#endif

namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::Sep;
using testing_support::TempDir;
using testing_support::Utf16File;
using testing_support::WriteFile;

// Records what the setup object does to the tree, one line per call.
class RecordingTree : public Tree {
 public:
  std::vector<std::string> Calls;

  // Dropping the nodes invalidates every Node handed out before, so a handle must not be used
  // across a Clear.
  void Clear() override {
    Calls.push_back("clear");
    FNodes.clear();
  }
  Node AddTopLevel(const std::string& Text) override {
    Calls.push_back("top " + Text);
    FNodes.push_back({Text, nullptr});
    return &FNodes.back();
  }
  Node AddChild(Node Parent, const std::string& Text) override {
    Calls.push_back("child " + static_cast<Item*>(Parent)->Text + " / " + Text);
    FNodes.push_back({Text, static_cast<Item*>(Parent)});
    return &FNodes.back();
  }
  Node Selected() const override { return nullptr; }
  std::string Text(Node N) const override { return static_cast<Item*>(N)->Text; }
  Node Parent(Node N) const override { return static_cast<Item*>(N)->Parent; }
  int Level(Node N) const override { return static_cast<Item*>(N)->Parent ? 1 : 0; }

 private:
  struct Item {
    std::string Text;
    Item* Parent;
  };
  std::deque<Item> FNodes;  // a deque keeps the nodes' addresses
};

// The real reader, recording the lookups made through it.
class RecordingReader : public IniReader {
 public:
  // Log is held by reference, so the vector must be declared before the setup object whose reader
  // writes to it.
  RecordingReader(std::unique_ptr<IniReader> Inner, std::vector<std::string>& Log)
      : FInner(std::move(Inner)), FLog(Log) {}
  std::string ReadValue(const std::string& Section, const std::string& Identifier,
                        const std::string& Default) override {
    // Logged before the inner reader is asked, so a lookup that finds nothing is recorded too.
    FLog.push_back(Section + "/" + Identifier);
    return FInner->ReadValue(Section, Identifier, Default);
  }
  void ListSections(TStringList& List) override { FInner->ListSections(List); }
  void ListIdentifiers(const std::string& Section, TStringList& List) override {
    FInner->ListIdentifiers(Section, List);
  }

 private:
  std::unique_ptr<IniReader> FInner;
  std::vector<std::string>& FLog;
};

// Records what the update writes, one line per key and per value; every key
// is there already.
class RecordingWriter : public RegistryWriter {
 public:
  explicit RecordingWriter(std::vector<std::string>& Log) : FLog(Log) {}
  void SetRootKeyLocalMachine() override {}
  void SetLazyWrite(bool) override {}
  bool KeyPresent(const std::string&) override { return true; }
  void MakeKey(const std::string& Path) override { FLog.push_back("make " + Path); }
  bool OpenOrCreateKey(const std::string& Path) override {
    FLog.push_back("key " + Path);
    return true;
  }
  void PutString(const std::string& Name, const std::string& Value) override { FLog.push_back(Name + "=" + Value); }
  void EndKey() override {}
  void EndUpdate() override {}

 private:
  std::vector<std::string>& FLog;
};

// The real file operations, with an attribute change that fails.
class FailingAttributes : public FileOps {
 public:
  bool Copy(const std::string& From, const std::string& To, bool FailIfExists) override {
    return FReal.Copy(From, To, FailIfExists);
  }
  // Fails without touching the file. Copy has really run by then, so a working copy is on disk
  // that the caller has to remove.
  bool SetNormalAttributes(const std::string&) override {
    FError = AccessDenied;
    return false;
  }
  bool Delete(const std::string& Path) override { return FReal.Delete(Path); }
  // Zero means no failure was forced, and the real error shows through. Once set, FError stays
  // set, so a Delete made while cleaning up cannot replace the code the test expects.
  int LastError() const override { return FError ? FError : FReal.LastError(); }
  std::optional<std::string> ErrorText(int Code) const override { return FReal.ErrorText(Code); }

 private:
  NativeFileOps FReal;
  int FError = 0;
};

// Written may stay null as long as the test never makes a registry writer, because only that
// factory dereferences it. Files is kept as a pointer and must outlive the setup object.
SetupServices Services(FileOps& Files, std::vector<std::string>* Written = nullptr) {
  SetupServices S;
  S.NewIniReader = [](const std::string& FileName) { return NewIniFile(FileName); };
  S.NewRegistryWriter = [Written] { return std::make_unique<RecordingWriter>(*Written); };
  S.Files = &Files;
  return S;
}

// The smallest file that passes the required-entry check: four entries in three sections. Tests
// that update the registry or compare tree calls depend on this exact content and order.
const char* const Complete =
    "[Quorvel]\nDLLPATH=C:\\kvx\nCONFIGFILE01=C:\\kvx\\net.cfg\n"
    "[ZQW32]\nZQAPIPATH=C:\\zq\n"
    "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n";

class SetupTest : public testing::Test {
 protected:
  // Returns the full path. Table tests call it with the same name for each case, so every case
  // opens its own text.
  std::string Make(const std::string& Name, const std::string& Text) {
    WriteFile(Dir.File(Name), Text);
    return Dir.File(Name);
  }

  TempDir Dir;
  NativeFileOps Files;
};

// The opened file is made read-only first, so a working copy that kept that attribute would fail
// the IsReadOnly check. The inner block ends the setup object's life before the last two checks,
// which look at what its destructor left behind.
TEST_F(SetupTest, OpenMakesAWritableWorkingCopyBesideTheFileAndDestroyDeletesIt) {
  const std::string Net = Make("net.ini", Complete);
  testing_support::MakeReadOnly(Net);
  {
    TSetupKVX Setup(Net, nullptr, Services(Files));
    EXPECT_EQ(Setup.IniFileName(), Net);
    EXPECT_EQ(Setup.WorkingFile(), Dir.Path() + Sep + "~working.ini");
    EXPECT_EQ(ReadFile(Setup.WorkingFile()), Complete);
    EXPECT_FALSE(testing_support::IsReadOnly(Setup.WorkingFile()));
  }
  // Only the working copy goes; the opened file must still be there with its bytes unchanged.
  EXPECT_FALSE(Exists(Dir.File("~working.ini")));
  EXPECT_EQ(ReadFile(Net), Complete);
}

// Here the opened file and the working copy would be one and the same path, and destroying the
// setup object deletes the working copy. Accepting the name would therefore cost the user the
// file, so the constructor has to throw before it copies or deletes anything.
TEST_F(SetupTest, FileNamedLikeTheWorkingCopyIsRefusedAndKept) {
  const std::string Own = Make("~working.ini", Complete);
  const std::string Message =
      testing_support::MessageOf<Exception>([&] { TSetupKVX Setup(Own, nullptr, Services(Files)); });
  EXPECT_EQ(Message,
            "Cannot open a file named \"~working.ini\": Ombrine keeps its working copy under that name beside the "
            "opened file.\n\rRename the file, or copy it under another name, and open that");
  EXPECT_EQ(ReadFile(Own), Complete);
}

// A constructor that throws leaves no object to destroy, so the destructor cannot tidy up here.
// The constructor itself has to delete the copy it made before the attribute change failed, and
// still report the code of that failure.
TEST_F(SetupTest, FailedAttributeChangeRemovesTheCopy) {
  const std::string Net = Make("net.ini", Complete);
  FailingAttributes Failing;
  EXPECT_EQ(testing_support::MessageOf<Exception>([&] { TSetupKVX Setup(Net, nullptr, Services(Failing)); }),
            testing_support::SystemErrorText(AccessDenied));
  EXPECT_FALSE(Exists(Dir.File("~working.ini")));
  EXPECT_EQ(ReadFile(Net), Complete);
}

// The line splits at its first "=", so "PATH=C:\A=B" gives the name PATH and the value C:\A=B.
// Nothing is trimmed, and either side may be empty; only a line with no "=" at all throws.
TEST(SetupEntryLines, NameOfAndValueOf) {
  struct Case {
    const char* Line;
    const char* Name;
    const char* Value;
  };
  const Case Cases[] = {
      {"PATH=C:\\A=B", "PATH", "C:\\A=B"},
      {"EMPTY=", "EMPTY", ""},
      {"=v", "", "v"},
      {" spaced = kept ", " spaced ", " kept "},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TSetupKVX::NameOf(C.Line), C.Name) << C.Line;
    EXPECT_EQ(TSetupKVX::ValueOf(C.Line), C.Value) << C.Line;
  }
  EXPECT_EQ(testing_support::MessageOf<Exception>([] { TSetupKVX::NameOf("no terminator"); }),
            "Could not find identifier terminator (=)");
  EXPECT_EQ(testing_support::MessageOf<Exception>([] { TSetupKVX::ValueOf("no terminator"); }),
            "Could not find identifier terminator (=)");
}

// Each case checks two things: whether the check throws, and which lookups it made. The second
// shows the order of the four entries and that the first missing one ends the check.
TEST_F(SetupTest, RequiredEntries) {
  struct Case {
    const char* Name;
    std::string Text;
    bool Missing;
    std::vector<std::string> Reads;  // the lookups made, in order
  };
  const std::string Init = "[Quorvel\\Settings\\SYSTEM\\INIT]\n";
  // The full run of lookups. A case whose only bad entry is the last one, MAXFILEHANDLES, still
  // reads all four.
  const std::vector<std::string> All = {"Quorvel/DLLPATH", "Quorvel/CONFIGFILE01", "ZQW32/ZQAPIPATH",
                                        "Quorvel\\Settings\\SYSTEM\\INIT/MAXFILEHANDLES"};
  // In the second case CONFIGFILE01 and the whole ZQW32 section are absent, yet the reads end at
  // Quorvel/CONFIGFILE01, the first of them. The word OOPS is matched in capitals only, so "oops"
  // and "Oops" pass as ordinary values.
  const std::vector<Case> Cases = {
      {"all present", Complete, false, All},
      {"first missing stops the check",
       "[Quorvel]\nDLLPATH=C:\\kvx\n" + Init + "MAXFILEHANDLES=60\n",
       true,
       {"Quorvel/DLLPATH", "Quorvel/CONFIGFILE01"}},
      {"value OOPS counts as missing",
       "[Quorvel]\nDLLPATH=a\nCONFIGFILE01=b\n[ZQW32]\nZQAPIPATH=c\n" + Init + "MAXFILEHANDLES=OOPS\n", true, All},
      {"other case of oops is a value",
       "[Quorvel]\nDLLPATH=oops\nCONFIGFILE01=b\n[ZQW32]\nZQAPIPATH=c\n" + Init + "MAXFILEHANDLES=Oops\n", false, All},
      // It would never be written: the update would report success without it.
      {"empty value counts as missing",
       "[Quorvel]\nDLLPATH=\nCONFIGFILE01=b\n[ZQW32]\nZQAPIPATH=c\n" + Init + "MAXFILEHANDLES=d\n",
       true,
       {"Quorvel/DLLPATH"}},
      {"empty quoted value counts as missing",
       "[Quorvel]\nDLLPATH=a\nCONFIGFILE01=b\n[ZQW32]\nZQAPIPATH=c\n" + Init + "MAXFILEHANDLES=\"\"\n", true, All},
  };
  for (const Case& C : Cases) {
    const std::string Net = Make("net.ini", C.Text);
    std::vector<std::string> Reads;
    SetupServices S = Services(Files);
    // Replaces the plain factory from Services. However many readers get made, they all append to
    // the one Reads vector of this case.
    S.NewIniReader = [&Reads](const std::string& FileName) {
      return std::make_unique<RecordingReader>(NewIniFile(FileName), Reads);
    };
    TSetupKVX Setup(Net, nullptr, S);
    const std::string Message = testing_support::MessageOf<Exception>([&] { Setup.CheckRequiredEntries(); });
    // The message names the file the user opened, not the working copy that was actually read.
    EXPECT_EQ(Message, C.Missing ? "Could not find KVX entries in open INI file.\n\r   FILE: " + Net : "(no failure)")
        << C.Name;
    // An exact comparison, so a lookup made while opening the file would fail the case as well.
    EXPECT_EQ(Reads, C.Reads) << C.Name;
  }
}

// The recorded calls pin the order: one clear, then each section followed at once by its own
// children. A tree filled twice would therefore start empty the second time.
TEST_F(SetupTest, FillTree) {
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<std::string> Calls;
  };
  // An entry ahead of the first section header belongs to no section, which is why "k=v" alone
  // leaves just the clear. A section is shown even when it has no entries, but an entry with an
  // empty value, quoted or not, is left out.
  const std::vector<Case> Cases = {
      {"sections in file order, backslashes kept, no nesting",
       "[Quorvel]\nDLLPATH=C:\\kvx\n[ZQW32]\nZQAPIPATH=C:\\zq\n[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n",
       {"clear", "top Quorvel", "child Quorvel / DLLPATH", "top ZQW32", "child ZQW32 / ZQAPIPATH",
        "top Quorvel\\Settings\\SYSTEM\\INIT", "child Quorvel\\Settings\\SYSTEM\\INIT / MAXFILEHANDLES"}},
      {"empty values give no child", "[S]\nempty=\nfull=1\nquoted=\"\"\n", {"clear", "top S", "child S / full"}},
      {"repeated identifier gives one child", "[S]\nk=1\nk=2\n", {"clear", "top S", "child S / k"}},
      {"no sections", "k=v\n; only a comment\n", {"clear"}},
      {"section without entries", "[Empty]\n[S]\nk=v\n", {"clear", "top Empty", "top S", "child S / k"}},
  };
  for (const Case& C : Cases) {
    const std::string Net = Make("net.ini", C.Text);
    // Declared before Setup, which holds a pointer to it, so the tree is destroyed last.
    RecordingTree T;
    TSetupKVX Setup(Net, &T, Services(Files));
    Setup.FillTree();
    EXPECT_EQ(T.Calls, C.Calls) << C.Name;
  }
  // Without a tree there is nothing to fill and nothing fails.
  TSetupKVX NoTree(Make("net.ini", Complete), nullptr, Services(Files));
  NoTree.FillTree();
}

TEST_F(SetupTest, GetValueReadsTheWorkingCopy) {
  const std::string Net =
      Make("net.ini",
           "[Quorvel]\nDLLPATH=C:\\kvx\nLEVEL=ERROR\nLOGLEVEL=error\nEMPTY=\nLONG=" + std::string(100000, 'v') + "\n");
  TSetupKVX Setup(Net, nullptr, Services(Files));
  EXPECT_EQ(Setup.GetValue("Quorvel", "DLLPATH"), "C:\\kvx");
  // Section and identifier are matched without regard to case.
  EXPECT_EQ(Setup.GetValue("quorvel", "dllpath"), "C:\\kvx");
  // An entry that is present but empty gives an empty string, while an absent one throws, so
  // callers can tell the two apart.
  EXPECT_EQ(Setup.GetValue("Quorvel", "EMPTY"), "");
  EXPECT_EQ(Setup.GetValue("Quorvel", "LONG"), std::string(100000, 'v'));
  // A value that reads like the lookup's own default is still a value.
  EXPECT_EQ(Setup.GetValue("Quorvel", "LEVEL"), "ERROR");
  EXPECT_EQ(Setup.GetValue("Quorvel", "LOGLEVEL"), "error");
  const std::string NotFound = "Could not find identifier in INI file";
  EXPECT_EQ(testing_support::MessageOf<Exception>([&] { Setup.GetValue("Quorvel", "ABSENT"); }), NotFound);
  // A missing section and a missing identifier give the same message.
  EXPECT_EQ(testing_support::MessageOf<Exception>([&] { Setup.GetValue("Absent", "DLLPATH"); }), NotFound);

  // A change to the opened file is not seen: the copy was taken at open.
  WriteFile(Net, "[Quorvel]\nDLLPATH=changed\n");
  EXPECT_EQ(Setup.GetValue("Quorvel", "DLLPATH"), "C:\\kvx");

  // Takes the working copy away while the setup object is still open. The lookup that worked a
  // moment ago now fails, so values come from the file at each call and are not held in memory.
  ASSERT_TRUE(std::filesystem::remove(testing_support::FsPath(Setup.WorkingFile())));
  EXPECT_EQ(testing_support::MessageOf<Exception>([&] { Setup.GetValue("Quorvel", "DLLPATH"); }), NotFound);
}

// Far past what one 8192-byte listing buffer or a 1024-byte value buffer held:
// the tree shows all of it, a lookup gives the whole value, the update writes
// all of it.
TEST_F(SetupTest, LargeFileIsShownLookedUpAndWrittenWhole) {
  const std::string Long(100000, 'v');
  // Starts from Complete because UpdateRegistry fails before writing anything when a required
  // entry is missing.
  std::string Text = Complete;
  std::vector<std::string> Calls = {"clear",
                                    "top Quorvel",
                                    "child Quorvel / DLLPATH",
                                    "child Quorvel / CONFIGFILE01",
                                    "top ZQW32",
                                    "child ZQW32 / ZQAPIPATH",
                                    "top Quorvel\\Settings\\SYSTEM\\INIT",
                                    "child Quorvel\\Settings\\SYSTEM\\INIT / MAXFILEHANDLES"};
  // One "key" line per section, with the path under SOFTWARE\Halvorn and a closing backslash,
  // followed by that section's values in file order.
  std::vector<std::string> Writes = {"key SOFTWARE\\Halvorn\\Quorvel\\",
                                     "DLLPATH=C:\\kvx",
                                     "CONFIGFILE01=C:\\kvx\\net.cfg",
                                     "key SOFTWARE\\Halvorn\\ZQW32\\",
                                     "ZQAPIPATH=C:\\zq",
                                     "key SOFTWARE\\Halvorn\\Quorvel\\Settings\\SYSTEM\\INIT\\",
                                     "MAXFILEHANDLES=60"};
  const auto Section = [&](const std::string& Name) {
    Text += "[" + Name + "]\n";
    Calls.push_back("top " + Name);
    Writes.push_back("key SOFTWARE\\Halvorn\\" + Name + "\\");
  };
  // The entry goes at the end of Text, so Section must have been called for the same name just
  // before; otherwise the file would put it under another section than the expected calls do.
  const auto Entry = [&](const std::string& Section, const std::string& Name, const std::string& Value) {
    Text += Name + "=" + Value + "\n";
    Calls.push_back("child " + Section + " / " + Name);
    Writes.push_back(Name + "=" + Value);
  };
  // The section names alone come to 46,890 characters, several times an 8192-byte buffer.
  for (int I = 0; I < 3000; ++I) {
    Section("Bulk\\Section" + std::to_string(I));
    Entry("Bulk\\Section" + std::to_string(I), "E", std::to_string(I));
  }
  Section("Big");
  // The same for one section: the names ENTRY0 to ENTRY1999 take 16,890 characters.
  for (int I = 0; I < 2000; ++I) Entry("Big", "ENTRY" + std::to_string(I), "value " + std::to_string(I));
  Entry("Big", "LONG", Long);

  const std::string Net = Make("net.ini", Text);
  RecordingTree T;
  std::vector<std::string> Written;
  TSetupKVX Setup(Net, &T, Services(Files, &Written));
  Setup.FillTree();
  EXPECT_EQ(T.Calls, Calls);
  EXPECT_EQ(Setup.GetValue("Big", "LONG"), Long);
  // The last of the bulk sections, which a listing or search cut short would miss.
  EXPECT_EQ(Setup.GetValue("Bulk\\Section2999", "E"), "2999");
  Setup.UpdateRegistry(true);
  EXPECT_EQ(Written, Writes);
}

// A file saved as "Unicode" opens, shows, looks up and applies as the same
// file saved in the ANSI code page does.
TEST_F(SetupTest, Utf16FileBehavesAsItsAnsiTwin) {
  // The text has three characters outside ASCII: U+00E4 and U+20AC, which Windows code page 1252
  // has as bytes E4 and 80, and U+4E2D, which it lacks.
  const std::u16string Unicode =
      u"[Quorvel]\r\nDLLPATH=C:\\K\u00e4se\\\u4e2d\r\nCONFIGFILE01=\u20ac.cfg\r\n"
      u"[ZQW32]\r\nZQAPIPATH=C:\\zq\r\n[Quorvel\\Settings\\SYSTEM\\INIT]\r\nMAXFILEHANDLES=60\r\n";
  // The twin in that code page, with "?" standing where U+4E2D cannot be expressed.
  const std::string Ansi =
      "[Quorvel]\r\nDLLPATH=C:\\K\xE4se\\?\r\nCONFIGFILE01=\x80.cfg\r\n"
      "[ZQW32]\r\nZQAPIPATH=C:\\zq\r\n[Quorvel\\Settings\\SYSTEM\\INIT]\r\nMAXFILEHANDLES=60\r\n";
  struct Seen {
    std::vector<std::string> Calls, Written;
    std::string Value;
  };
  // Runs open, fill, look up and update on one set of bytes and returns what was seen. The setup
  // object dies with each call, so the next one takes a fresh working copy of the rewritten
  // net.ini.
  const auto Use = [&](const std::string& Bytes) {
    Seen Out;
    RecordingTree T;
    TSetupKVX Setup(Make("net.ini", Bytes), &T, Services(Files, &Out.Written));
    Setup.FillTree();
    Out.Calls = T.Calls;
    Out.Value = Setup.GetValue("Quorvel", "DLLPATH");
    Setup.UpdateRegistry(true);
    return Out;
  };
  const Seen Expected = Use(Ansi);
  // Checks the ANSI run against a literal first. Without it, two runs that were wrong in the same
  // way would still agree with each other.
  ASSERT_EQ(Expected.Value, "C:\\K\xE4se\\?");
  for (const bool BigEndian : {false, true}) {
    const Seen Got = Use(Utf16File(Unicode, BigEndian));
    EXPECT_EQ(Got.Calls, Expected.Calls) << BigEndian;
    EXPECT_EQ(Got.Value, Expected.Value) << BigEndian;
    EXPECT_EQ(Got.Written, Expected.Written) << BigEndian;
  }
}

// File names are Unicode: a folder whose name the ANSI code page may lack
// (here in UTF-8, as every file name inside the program) works throughout.
TEST_F(SetupTest, AFolderNamedInUnicodeHoldsTheFileAndItsWorkingCopy) {
  const std::string Folder = Dir.File("Caf\xC3\xA9 \xE4\xB8\xAD");
  // The path goes through FsPath because on Windows std::filesystem reads a plain narrow string in
  // the ANSI code page, not as UTF-8.
  std::filesystem::create_directory(testing_support::FsPath(Folder));
  const std::string Net = Folder + Sep + "net.ini";
  WriteFile(Net, Complete);
  {
    RecordingTree T;
    TSetupKVX Setup(Net, &T, Services(Files));
    EXPECT_EQ(Setup.WorkingFile(), Folder + Sep + "~working.ini");
    EXPECT_EQ(ReadFile(Setup.WorkingFile()), Complete);
    Setup.FillTree();
    // One clear, three sections and four entries make the eight calls.
    EXPECT_EQ(T.Calls.size(), 8u);
    EXPECT_EQ(Setup.GetValue("ZQW32", "ZQAPIPATH"), "C:\\zq");
  }
  EXPECT_FALSE(Exists(Folder + Sep + "~working.ini"));
  EXPECT_EQ(ReadFile(Net), Complete);
}

// An empty required entry is never written, so the update would have
// reported success without it: it fails as a missing one, before any section.
TEST_F(SetupTest, UpdateWithAnEmptyRequiredEntryFailsBeforeWriting) {
  const std::string Net = Make("net.ini",
                               "[Quorvel]\nDLLPATH=\nCONFIGFILE01=C:\\kvx\\net.cfg\n[ZQW32]\nZQAPIPATH=C:\\zq\n"
                               "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n");
  std::vector<std::string> Written;
  TSetupKVX Setup(Net, nullptr, Services(Files, &Written));
  EXPECT_EQ(testing_support::MessageOf<Exception>([&] { Setup.UpdateRegistry(true); }),
            "Could not find KVX entries in open INI file.\n\r   FILE: " + Net);
  // An empty log means that no key was opened or made and no value was put before the exception.
  EXPECT_EQ(Written, std::vector<std::string>());
}

// Text that is not valid in the ANSI code page (in code page 932 a name or
// value ending in a lead byte, 83) stops the update before its first write,
// the window's Apply and the CLI's alike, with a message naming the section
// and the entry; CheckText raises the same. In a single-byte code page every
// byte is a character, and the same file is written.
TEST_F(SetupTest, TextNotValidInTheCodePageIsRefusedBeforeAnythingIsWritten) {
  const bool DoubleByte = AnsiCodePage() == 932;
  const std::string Page = " is not valid text in the ANSI code page (" + std::to_string(AnsiCodePage()) + ")";
  const struct {
    const char* Name;
    std::string Added;
    std::string Refusal;
    std::string LastWritten;  // in a single-byte code page
  } Cases[] = {
      {"an entry name", "[Quorvel\\Extra]\nok=1\nA\x83=1\n", "The name of entry A\x83 in section [Quorvel\\Extra]",
       "A\x83=1"},
      {"a value", "[Quorvel\\Extra]\nB=x\x83\n", "The value of entry B in section [Quorvel\\Extra]", "B=x\x83"},
      {"a section name", "[Extra\x83]\nC=1\n", "The name of section [Extra\x83]", "C=1"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Written;
    TSetupKVX Setup(Make("net.ini", std::string(Complete) + C.Added), nullptr, Services(Files, &Written));
    if (!DoubleByte) {
      EXPECT_NO_THROW(Setup.CheckText());
      Setup.UpdateRegistry(true);
      ASSERT_FALSE(Written.empty());
      EXPECT_EQ(Written.back(), C.LastWritten);
      continue;
    }
    const std::string Message = C.Refusal + Page + ": nothing was written.";
    EXPECT_EQ(testing_support::MessageOf<Exception>([&] { Setup.UpdateRegistry(true); }), Message);
    EXPECT_EQ(Written, std::vector<std::string>()) << "not even the sections before it";
    EXPECT_EQ(testing_support::MessageOf<Exception>([&] { Setup.CheckText(); }), Message);
  }
}

}  // namespace
