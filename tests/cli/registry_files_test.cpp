// REGEDIT4 files: the reader's errors with their line numbers, and export,
// import, export through the built program keeping every byte.
#ifndef _WIN32
#include <sqlite3.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>

#include "changes/dry_run_writer.h"
#include "changes/reg_file.h"
#include "changes/reg_path.h"
#include "cli_support.h"
#include "platform/platform.h"
#include "setup/ansi_text.h"

using changes::ParseRegFile;
using changes::RegFileError;
using changes::RegOperation;
using cli_test::RunCli;
using cli_test::RunResult;
using testing_support::ChildProcessRegistry;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

std::vector<RegValue> OddValues() {
  return {
      {"a\\b", 1, "C:\\dir\\"},
      {"q\"uote", 1, "say \"hi\" \\\""},
      {"x=y", 1, "k=v=w"},
      {"caf\xe9 \xc3\xa9", 1, "\xff\xfe\x80 bytes \xe2\x82\xac"},
      {"", 1, "the default value"},
      {"lines", 1, "one\r\ntwo\nthree\r"},
      {"zero", 1, std::string("a\0b", 3)},
      {"empty", 1, ""},
      {"dw", 4, std::string("\x01\x02\x03\x04", 4)},
      {"bin", 3, std::string("\x00\xff", 2)},
      {"expand", 2, "%PATH%;x"},
  };
}

const std::string OddKey = Utf8FromAnsi("SOFTWARE\\Halvorn\\Odd \"[key]\" = \xe9");

// ANSI text's UTF-16LE bytes, as a version 5.00 file holds it.
std::string AnsiUtf16Le(const std::string& Ansi) { return Utf16LeBytes(Utf16FromAnsi(Ansi)); }

// A value of ANSI text as the registry in use keeps it: the store its bytes,
// Windows a string's UTF-16LE with its final zero.
testing_support::RawValue RawOf(const RegValue& V) {
#ifdef _WIN32
  if (V.Type == 1 || V.Type == 2) return {V.Type, AnsiUtf16Le(V.Data + '\0')};
#endif
  return {V.Type, V.Data};
}

// Seeded past our own access, with the registry's own call or into the store.
void Fill() {
  for (const RegValue& V : OddValues()) testing_support::SetRawValue(OddKey, Utf8FromAnsi(V.Name), RawOf(V));
  testing_support::SetRawValue(OddKey + "\\Sub", "DLLPATH", RawOf({"DLLPATH", 1, "C:\\KVX"}));
}

// Every value byte for byte as Fill seeded it.
void ExpectFilled(const std::string& After) {
  for (const RegValue& V : OddValues())
    EXPECT_EQ(testing_support::GetRawValue(OddKey, Utf8FromAnsi(V.Name)), RawOf(V)) << After << ": " << V.Name;
}

}  // namespace

TEST(CliRegFiles, ExportImportExportKeepsEveryByte) {
  TempDir Dir;
  const std::string Key = cli_test::Arg("HKLM\\SOFTWARE\\Halvorn\\Odd \"[key]\" = \xe9");
  {
    ChildProcessRegistry First;
    Fill();
    const RunResult R = RunCli({"reg", "export", Key, Dir.File("one.reg")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
  }
  const std::string One = ReadFile(Dir.File("one.reg"));
  EXPECT_EQ(One.rfind("REGEDIT4\r\n\r\n[" +
                          cli_test::InRegFile("HKEY_LOCAL_MACHINE\\" + cli_test::Software() +
                                              "\\Halvorn\\Odd \"[key]\" = \xe9") +
                          "]\r\n",
                      0),
            0u);
  for (const std::string Line : {
           "\"a\\\\b\"=\"C:\\\\dir\\\\\"\r\n",
           "\"q\\\"uote\"=\"say \\\"hi\\\" \\\\\\\"\"\r\n",
           "\"x=y\"=\"k=v=w\"\r\n",
           "\"caf\xe9 \xc3\xa9\"=\"\xff\xfe\x80 bytes \xe2\x82\xac\"\r\n",
           "@=\"the default value\"\r\n",
           "\"lines\"=hex(1):6f,6e,65,0d,0a,74,77,6f,0a,74,68,72,65,65,0d,00\r\n",
           "\"zero\"=hex(1):61,00,62,00\r\n",
           "\"empty\"=\"\"\r\n",
           "\"dw\"=dword:04030201\r\n",
           "\"bin\"=hex:00,ff\r\n",
           "\"expand\"=hex(2):25,50,41,54,48,25,3b,78,00\r\n",
       })
    EXPECT_NE(One.find(Line), std::string::npos) << Line;
  // Every line ends in CR LF; no bare LF is left.
  for (size_t I = 0; I < One.size(); ++I) {
    if (One[I] == '\n') {
      ASSERT_EQ(One[I - 1], '\r') << I;
    }
  }

  {
    ChildProcessRegistry Second;
    RunResult R = RunCli({"reg", "import", Dir.File("one.reg")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "Imported 12 values in 2 keys.\n");
    R = RunCli({"reg", "export", Key, Dir.File("two.reg")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Dir.File("two.reg")), One);

    ExpectFilled("REGEDIT4 imported");

    // Through the version 5.00 format and back: UTF-16LE with its mark, string
    // data in the hex forms as UTF-16 too, and every byte as it was.
    R = RunCli({"reg", "export", Key, Dir.File("unicode.reg"), "--unicode"});
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  const std::string Unicode = ReadFile(Dir.File("unicode.reg"));
  EXPECT_EQ(Unicode.rfind("\xFF\xFE" + AnsiUtf16Le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_"), 0), 0u);
  for (const std::string Line : {
           "\"caf\xe9 \xc3\xa9\"=\"\xff\xfe\x80 bytes \xe2\x82\xac\"\r\n",
           "\"expand\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,3b,00,78,00,00,00\r\n",
           "\"zero\"=hex(1):61,00,00,00,62,00,00,00\r\n",
           "\"bin\"=hex:00,ff\r\n",
       })
    EXPECT_NE(Unicode.find(AnsiUtf16Le(Line)), std::string::npos) << Line;
  ChildProcessRegistry Third;
  RunResult R = RunCli({"reg", "import", Dir.File("unicode.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ExpectFilled("version 5.00 imported");
  R = RunCli({"reg", "export", Key, Dir.File("three.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Dir.File("three.reg")), One);
}

// String data that text would not give back, seeded past our own access,
// comes back byte for byte through each way the tool puts data back: a
// backup imported, an export imported, and an import that fails and puts
// back what it had changed.
TEST(CliRegFiles, StringDataComesBackByteForByte) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  const std::string Key = "SOFTWARE\\Halvorn\\Bytes", Shown = "HKLM\\" + Key;
  const auto Patterns = cli_test::StringBytePatterns();
  const auto Seed = [&] {
    for (const auto& P : Patterns) testing_support::SetRawValue(Key, P.Name, P.Raw);
  };
  const auto ExpectSeeded = [&](const std::string& After) {
    for (const auto& P : Patterns)
      EXPECT_EQ(testing_support::GetRawValue(Key, P.Name), P.Raw) << After << ": " << P.Name;
  };
  // Apply writes "x", and for data whose text alone it is, the very text.
  std::string Section = "[Bytes]\n";
  for (const auto& P : Patterns)
    Section += std::string(P.Name) + (P.Name == std::string("no final zero") ? "=ab\n" : "=x\n");
  const std::string File = cli_test::WriteNetworkFile(Dir, "net.ini", Section);
  Seed();

#ifdef _WIN32
  // Such data is never the same as the string apply writes; diff shows it as
  // a registry file holds it.
  RunResult R = RunCli({"diff", File});
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_NE(R.Out.find("\"odd count\"=\"x\"  (was hex(1):61,00,62,00,63)\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("\"empty\"=\"x\"  (was hex(1):)\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("changed  HKEY_LOCAL_MACHINE\\" + cli_test::Software() +
                       "\\Halvorn\\Bytes  \"no final zero\"=\"ab\"  (was hex(1):61,00,62,00)\n"),
            std::string::npos)
      << R.Out;
  // The query shows it as its bytes, as it shows a number of the wrong size.
  R = RunCli({"reg", "query", Shown});
  EXPECT_NE(R.Out.find("    odd count    REG_SZ    6100620063\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("    multi-string of odd size    REG_MULTI_SZ    610062\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("    well-formed    REG_SZ    ok\n"), std::string::npos) << R.Out;
  const std::string Json = cli_test::ParseJson(RunCli({"reg", "query", Shown, "--json"}).Out).dump();
  EXPECT_NE(Json.find(R"({"data":"6100620063","name":"odd count","type":"REG_SZ"})"), std::string::npos) << Json;
  EXPECT_NE(Json.find(R"({"data":["a","b"],"name":"well-formed multi-string","type":"REG_MULTI_SZ"})"),
            std::string::npos)
      << Json;
#else
  RunResult R;
#endif

  R = RunCli({"apply", File, "--backup", Dir.File("undo.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(testing_support::GetRawValue(Key, "empty"), RawOf({"empty", 1, "x"})) << "apply wrote it";
  R = RunCli({"reg", "import", Dir.File("undo.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ExpectSeeded("the backup imported");

  R = RunCli({"reg", "export", Shown, Dir.File("export.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(RunCli({"apply", File}).Status, 0);
  R = RunCli({"reg", "import", Dir.File("export.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ExpectSeeded("the export imported");

  // An import that changes every value lands on them...
  std::string Changes =
      "Windows Registry Editor Version 5.00\r\n\r\n[" + cli_test::InRegFile("HKEY_LOCAL_MACHINE\\" + Key) + "]\r\n";
  for (const auto& P : Patterns) Changes += "\"" + std::string(P.Name) + "\"=\"changed\"\r\n";
  WriteFile(Dir.File("changes.reg"), Changes);
  R = RunCli({"reg", "import", Dir.File("changes.reg")});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(testing_support::GetRawValue(Key, "empty"), RawOf({"empty", 1, "changed"}));
  // ...and when it fails after them, they are put back as they were: Windows
  // refuses a value name over the registry's limit, the store string data
  // that is not whole text.
  Seed();
#ifdef _WIN32
  const std::string Failing = "\"" + std::string(20000, 'n') + "\"=\"x\"\r\n";
  const std::string Refused = testing_support::InvalidParameterText();
#else
  const std::string Failing = "\"odd\"=hex(1):61,00,62\r\n";
  const std::string Refused = "bytes of UTF-16 data are not whole text";
#endif
  WriteFile(Dir.File("fails.reg"), Changes + Failing);
  R = RunCli({"reg", "import", Dir.File("fails.reg")});
  EXPECT_EQ(R.Status, 1);
  // The writer refused the line, after the changes before it: the reader took the whole file.
  EXPECT_NE(R.Err.find(Refused), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("; nothing was imported"), std::string::npos) << R.Err;
  ExpectSeeded("an import that failed");
}

// What the message counts: value lines set or deleted, key lines opened
// (made when missing) or deleted, each line once.
TEST(CliRegFiles, ImportSaysWhatItDid) {
  TempDir Dir;
  const struct {
    const char* Body;
    const char* Said;
  } Cases[] = {
      {"", "Imported 0 values in 0 keys.\n"},
      {"[HKLM\\SOFTWARE\\Halvorn\\A]\r\n\"x\"=\"1\"\r\n", "Imported 1 value in 1 key.\n"},
      {"[HKLM\\SOFTWARE\\Halvorn\\A]\r\n\"x\"=\"1\"\r\n\"y\"=-\r\n[HKLM\\SOFTWARE\\Halvorn\\A\\B]\r\n"
       "@=dword:00000001\r\n[-HKLM\\SOFTWARE\\Halvorn\\Gone]\r\n",
       "Imported 3 values in 3 keys.\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Body);
    ChildProcessRegistry Registry;
    WriteFile(Dir.File("in.reg"), std::string("REGEDIT4\r\n\r\n") + C.Body);
    const RunResult R = RunCli({"reg", "import", Dir.File("in.reg")});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, C.Said);
    EXPECT_EQ(R.Err, "");
  }
}

TEST(CliRegFiles, DamagedLineIsReportedAndNothingIsImported) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  NewRegistryAccess(RegistryMode::Write, DefaultRegistryView)->CreateKey("SOFTWARE\\Halvorn\\Keep");
  WriteFile(Dir.File("bad.reg"),
            "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Keep]\r\n[HKLM\\SOFTWARE\\Halvorn\\New]\r\n"
            "\"a\"=\"1\"\r\n\"b\"=\"2\r\n");
  RunResult R = RunCli({"reg", "import", Dir.File("bad.reg")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "ombrine-cli: " + Dir.File("bad.reg") + ":6: missing closing quote; nothing was imported\n");
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\Keep"}).Status, 0);
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Halvorn\\New"}).Status, 1);

  R = RunCli({"reg", "import", Dir.File("missing.reg")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find(cli_test::NoSuchFile()), std::string::npos) << R.Err;
}

#ifndef _WIN32
// The store's own transaction; the registry without one is the business of
// CliRegistryWork.ImportWithoutTransactionsPutsBackWhatItChanged.
TEST(CliRegFiles, StoreFailurePartWayAppliesNothing) {
  ChildProcessRegistry Registry;
  TempDir Dir;
  {
    const auto Store = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
    Store->CreateKey("SOFTWARE\\Keep");
    Store->SetValue("SOFTWARE\\Keep", {"v", TypeCode(RegType::String), "1"});
  }
  // Fault injection below the store's API: writing the value "boom" fails
  // inside the import's transaction, after a key deletion and a value write.
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Registry.StorePath().c_str(), &Db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Db,
                         "CREATE TRIGGER injected BEFORE INSERT ON vals WHEN NEW.lname = 'boom' "
                         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(Db);
  sqlite3_close(Db);

  WriteFile(Dir.File("part.reg"),
            "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"a\"=\"1\"\r\n\"boom\"=\"x\"\r\n\r\n");
  const RunResult R = RunCli({"reg", "import", Dir.File("part.reg")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Err.rfind("ombrine-cli: " + Dir.File("part.reg") + ":7: ", 0), 0u) << R.Err;
  EXPECT_NE(R.Err.find("nothing was imported"), std::string::npos) << R.Err;
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\Keep"}).Out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Keep\n    v    REG_SZ    1\n");
  EXPECT_EQ(RunCli({"reg", "query", "HKLM\\SOFTWARE\\New"}).Status, 1);
}
#endif

// "\\d" Levels times: a key path that many levels below the root.
std::string DeepPath(int Levels) {
  std::string Path;
  for (int I = 0; I < Levels; ++I) Path += "\\d";
  return Path;
}

TEST(CliRegFiles, ReaderNamesTheLineItCannotRead) {
  const std::string H = "REGEDIT4\r\n";
  const std::string K = H + "[HKLM\\SOFTWARE\\X]\r\n";
  struct Case {
    const char* Name;
    std::string Text;
    int Line;
    const char* Says;
  } Cases[] = {
      {"other header", "REGEDIT5\r\n[HKLM\\X]\r\n", 1, "first line must be REGEDIT4"},
      {"empty file", "", 1, "REGEDIT4"},
      {"value before any key", H + "\r\n\"a\"=\"b\"\r\n", 3, "before the first [key]"},
      {"unclosed string", K + "\"a\"=\"b\r\n", 3, "missing closing quote"},
      {"unclosed name", K + "\"a=\"b\"\r\n", 3, "expected ="},
      {"unknown escape", K + "\"a\"=\"b\\t\"\r\n", 3, "unknown escape \\t"},
      {"text after the data", K + "\"a\"=\"b\" c\r\n", 3, "after the closing quote"},
      {"bad hex", K + "\"a\"=hex:0g\r\n", 3, "bad hex"},
      {"hex without comma", K + "\"a\"=hex:00 01\r\n", 3, "expected a comma"},
      {"hex runs off the end", K + "\"a\"=hex:00,\\\r\n", 3, "past the end"},
      {"bad dword", K + "\"a\"=dword:123456789\r\n", 3, "bad dword"},
      {"unknown data", K + "\"a\"=42\r\n", 3, "unknown value data"},
      {"other root", H + "[HKEY_CURRENT_USER\\X]\r\n", 2, "only HKEY_LOCAL_MACHINE"},
      {"no root", H + "[SOFTWARE\\X]\r\n", 2, "must start with"},
      {"key line without ]", H + "[HKLM\\X\r\n", 2, "must end with ]"},
      {"root deleted", H + "[-HKEY_LOCAL_MACHINE]\r\n", 2, "cannot be deleted"},
      // Without it every update fails ("SOFTWARE key does not exist."); Windows refuses too.
      {"SOFTWARE deleted", H + "[-HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n", 2, "SOFTWARE cannot be deleted"},
      {"SOFTWARE deleted in other words", H + "[-hklm\\Software\\]\r\n", 2, "SOFTWARE cannot be deleted"},
      // A hive (a key directly below the root) and the 32-bit view's SOFTWARE,
      // whichever view's name the file gives them.
      {"a hive deleted", H + "[-HKEY_LOCAL_MACHINE\\SYSTEM]\r\n", 2, "SYSTEM cannot be deleted: it is a hive"},
      {"a new hive deleted", H + "[-HKLM\\X\\]\r\n", 2, "X cannot be deleted: it is a hive"},
      {"WOW6432Node deleted", H + "[-HKLM\\SOFTWARE\\WOW6432Node]\r\n", 2,
       RegistryHasViews() ? "32-bit view's SOFTWARE, cannot be deleted" : "WOW6432Node cannot be deleted"},

      {"UTF-16 without its byte-order mark", std::string("R\0E\0G\0", 6), 1, "not a registry file"},
      {"key name over 255", H + "[HKLM\\" + std::string(256, 'k') + "]\r\n", 2, "refuses"},
      {"key over 512 levels deep", H + "[HKLM" + DeepPath(513) + "]\r\n", 2, "512 levels"},
      {"value under a key deletion", H + "[-HKLM\\SOFTWARE\\X]\r\n\"a\"=-\r\n", 3, "below a [-key]"},
      {"junk line", K + "hello\r\n", 3, "neither"},
      // The registry's calls would cut the name at the zero and write DLLPATH.
      {"value name with a zero byte", K + "\"DLLPATH\\0x\"=\"1\"\r\n", 3, "zero byte"},
      {"key name with a zero byte", H + "[HKLM\\SOFTWARE\\A" + std::string(1, '\0') + "B]\r\n", 2, "zero byte"},
      {"LF line ends count too", "REGEDIT4\n\n[HKLM\\X]\n\"a\"=\"1\"\n\"b\"\n", 5, "expected ="},
  };
  for (const Case& C : Cases) {
    try {
      ParseRegFile(C.Text, RegistryHasViews());
      ADD_FAILURE() << C.Name << ": read without error";
    } catch (const RegFileError& E) {
      EXPECT_EQ(E.Line(), C.Line) << C.Name;
      EXPECT_NE(std::string(E.what()).find(C.Says), std::string::npos) << C.Name << ": " << E.what();
    }
  }
}

TEST(CliRegFiles, ReaderTakesWhatRegistryEditorsWrite) {
  const auto Ops = ParseRegFile(
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "; a comment\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
      "@=\"default\"\r\n"
      "\"gone\"=-\r\n"
      "\"bin\" = hex:00,01,\\\r\n"
      "  02,ff\r\n"
      "\"t\"=hex(7):61,00,00\r\n"
      "\r\n"
      "[-hklm\\SOFTWARE\\Y]\r\n",
      RegistryHasViews());
  ASSERT_EQ(Ops.size(), 6u);
  EXPECT_EQ(Ops[0].What, RegOperation::Kind::OpenKey);
  EXPECT_EQ(Ops[0].KeyPath, "SOFTWARE\\X");
  EXPECT_EQ(Ops[1].What, RegOperation::Kind::SetValue);
  EXPECT_EQ(Ops[1].Name, "");
  EXPECT_EQ(Ops[1].Data, "default");
  EXPECT_EQ(Ops[2].What, RegOperation::Kind::DeleteValue);
  EXPECT_EQ(Ops[2].Name, "gone");
  EXPECT_EQ(Ops[3].Type, 3u);
  EXPECT_EQ(Ops[3].Data, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(Ops[3].Line, 7);
  EXPECT_EQ(Ops[4].Type, 7u);
  EXPECT_EQ(Ops[4].Line, 9);
  EXPECT_EQ(Ops[5].What, RegOperation::Kind::DeleteKey);
  EXPECT_EQ(Ops[5].KeyPath, "SOFTWARE\\Y");
}

// One version 5.00 file as Windows' registry editor writes it (long hex data
// wrapped), for the encodings it comes in; the same content as REGEDIT4.
#define VERSION5_FILE(Prefix) \
  Prefix##"Windows Registry Editor Version 5.00\r\n"                      \
  "\r\n"                                                                  \
  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Caf\u00e9 \u20ac]\r\n"         \
  "\"Na\u00efve\"=\"\u20ac 5 \u4e2d \U0001F600\"\r\n"                     \
  "\"Lines\"=\"a\\r\\nb\\0c\"\r\n"                                        \
  "\"Path\"=hex(2):25,00,53,00,59,00,\\\r\n"                              \
  "  53,00,25,00,ac,20,00,00\r\n"                                         \
  "\"Multi\"=hex(7):61,00,00,00,e9,00,00,00,00,00\r\n"                    \
  "\"Bin\"=hex:00,ac,20\r\n"                                              \
  "\"Dw\"=dword:0000002a\r\n"                                             \
  "\"Old\"=-\r\n"                                                         \
  "\r\n"                                                                  \
  "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Caf\u00e9 \u20ac\\Gone]\r\n"

TEST(CliRegFiles, ReadsEveryEncodingWindowsEditorsWrite) {
  const std::u16string Wide = VERSION5_FILE(u);
  std::string Utf16 = "\xFF\xFE";
  for (const char16_t U : Wide) {
    Utf16 += static_cast<char>(U & 0xFF);
    Utf16 += static_cast<char>(U >> 8);
  }
  const std::u8string Narrow = VERSION5_FILE(u8);
  const std::string Utf8(Narrow.begin(), Narrow.end());
  // REGEDIT4 is ANSI: its bytes, hex(2) and hex(7) data included, are taken as they are.
  const std::string Ansi =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Caf\xE9 \x80]\r\n\"Na\xEFve\"=\"\x80 5 ? ?\"\r\n"
      "\"Lines\"=\"a\\r\\nb\\0c\"\r\n\"Path\"=hex(2):25,53,59,53,25,80,00\r\n\"Multi\"=hex(7):61,00,e9,00,00\r\n"
      "\"Bin\"=hex:00,ac,20\r\n\"Dw\"=dword:0000002a\r\n\"Old\"=-\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Caf\xE9 \x80\\Gone]\r\n";

  using K = RegOperation::Kind;
  // The operations are UTF-8, what the registry access takes.
  const std::string Key = "SOFTWARE\\Halvorn\\Caf\u00e9 \u20ac";
  const struct {
    K What;
    std::string KeyPath, Name;
    uint32_t Type;
    std::string Data;
  } Expected[] = {
      {K::OpenKey, Key, "", 1, ""},
      // Version 5.00 keeps the CJK character and the emoji (REGEDIT4 has "?"
      // in their place, see below).
      {K::SetValue, Key, "Na\u00efve", 1, "\u20ac 5 \u4e2d \U0001F600"},
      {K::SetValue, Key, "Lines", 1, std::string("a\r\nb\0c", 6)},
      // The file's terminating zero is the one the registry adds: it is not doubled.
      {K::SetValue, Key, "Path", 2, "%SYS%\u20ac"},
      {K::SetValue, Key, "Multi", 7, std::string("a\0\u00e9\0\0", 6)},
      {K::SetValue, Key, "Bin", 3, std::string("\x00\xAC\x20", 3)},
      {K::SetValue, Key, "Dw", 4, std::string("\x2A\0\0\0", 4)},
      {K::DeleteValue, Key, "Old", 1, ""},
      {K::DeleteKey, Key + "\\Gone", "", 1, ""},
  };
  const struct {
    const char* Name;
    std::string Bytes;
  } Files[] = {
      {"version 5.00, UTF-16LE with its byte-order mark", Utf16},
      {"version 5.00, UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + Utf8},
      {"version 5.00, UTF-8 without a mark", Utf8},
      {"REGEDIT4", Ansi},
      {"REGEDIT4 after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + Ansi},
  };
  for (const auto& F : Files) {
    SCOPED_TRACE(F.Name);
    const bool Ansi4 = std::string(F.Name).find("REGEDIT4") != std::string::npos;
    std::vector<RegOperation> Ops;
    try {
      Ops = ParseRegFile(F.Bytes, RegistryHasViews());
    } catch (const RegFileError& E) {
      ADD_FAILURE() << "line " << E.Line() << ": " << E.what();
      continue;
    }
    ASSERT_EQ(Ops.size(), std::size(Expected));
    for (size_t I = 0; I < Ops.size(); ++I) {
      EXPECT_EQ(Ops[I].What, Expected[I].What) << I;
      EXPECT_EQ(Ops[I].KeyPath, Expected[I].KeyPath) << I;
      EXPECT_EQ(Ops[I].Name, Expected[I].Name) << I;
      if (Ops[I].What != K::SetValue) continue;
      EXPECT_EQ(Ops[I].Type, Expected[I].Type) << I;
      EXPECT_EQ(Ops[I].Data, Ansi4 && I == 1 ? "\u20ac 5 ? ?" : Expected[I].Data) << I;
    }
  }

  // The built program, from the file Windows' editor saves by default.
  ChildProcessRegistry Registry;
  TempDir Dir;
  WriteFile(Dir.File("windows.reg"), Utf16);
  RunResult R = RunCli({"reg", "import", Dir.File("windows.reg")});
  const std::string Shown = cli_test::Arg("HKLM\\SOFTWARE\\Halvorn\\Caf\xE9 \x80");
#ifdef _WIN32
  ASSERT_EQ(R.Status, 0) << R.Err;
  // The query's output is ANSI: only there do the CJK character and the emoji
  // show as "?". The file's plain path names the 64-bit view.
  R = RunCli({"reg", "query", Shown, "--registry-view", "64"});
  EXPECT_NE(R.Out.find("    Na\xEFve    REG_SZ    \x80 5 ? ?\n"), std::string::npos) << R.Out;
#else
  // The store holds Windows-1252: the import is refused, naming the value and
  // the character, and nothing of the file is written.
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(
      R.Err.find("windows.reg:4: cannot set the value 'Na\xEFve' of HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Caf\xE9 "
                 "\x80: the registry store holds Windows-1252 text, which has no U+4E2D"),
      std::string::npos)
      << R.Err;
  R = RunCli({"reg", "query", Shown});
  EXPECT_EQ(R.Status, 1) << "the key the file's first line made is gone again: " << R.Out;
#endif
}

// The undo file is REGEDIT4 while the ANSI code page holds all of it, and
// version 5.00 as soon as one key, name or string does not; it names what
// needed it, and what it holds reads back exactly.
TEST(CliRegFiles, TheUndoFileIsVersion5WhenRegedit4CannotHoldItsText) {
  const std::string Key = "SOFTWARE\\Halvorn\\K";
  const struct {
    const char* Name;
    std::string KeyPath, ValueName;
    RegValue Before;    // Type None: the value is new
    const char* Unfit;  // what the note names; nullptr: REGEDIT4
  } Cases[] = {
      {"Windows-1252 text fits", Key, "caf\u00e9", {"caf\u00e9", 1, "\u20ac 5 \u0081"}, nullptr},
      {"string data", Key, "Version", {"Version", 1, "3.2 \u65e5\u672c \u03a9"}, "\\K \"Version\""},
      {"expandable string data in the hex form", Key, "Path", {"Path", 2, "%A%\u03a9"}, "\\K \"Path\""},
      {"a lone surrogate", Key, "Lone", {"Lone", 1, "a\xED\xA0\x80"}, "\\K \"Lone\""},
      {"a new value's name", Key, "\u65e5\u672c", {"", 0, ""}, "\\K \"\u65e5\u672c\""},
      {"a key name", Key + "\\\u65e5\u672c", "x", {"x", 1, "old"}, "\\K\\\u65e5\u672c"},
      {"string data that text would not give back",
       Key,
       "Odd",
       {"Odd", 1, "ab\uFFFD", std::string("a\0b\0c", 5)},
       "\\K \"Odd\" (string data whose bytes are not whole text, an odd number or no final zero, which only "
       "version 5.00 carries)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    changes::UpdatePlan Plan;
    changes::UpdatePlan::ValueChange Change{C.KeyPath, false, C.ValueName, std::nullopt, "new"};
    if (C.Before.Type != 0) Change.Before = C.Before;
    Plan.Values.push_back(Change);
    std::string Unfit;
    const std::string Bytes = Plan.UndoFile(DefaultRegistryView, &Unfit);
    const bool Version5 = C.Unfit != nullptr;
    EXPECT_EQ(Bytes.rfind(Version5 ? "\xFF\xFE" : "REGEDIT4\r\n", 0), 0u);
    if (Version5)
      EXPECT_NE(Unfit.find(C.Unfit), std::string::npos) << Unfit;
    else
      EXPECT_EQ(Unfit, "");
    const auto Ops = ParseRegFile(Bytes, RegistryHasViews());
    ASSERT_EQ(Ops.size(), 2u);
    EXPECT_EQ(Ops[0].KeyPath, C.KeyPath);
    EXPECT_EQ(Ops[1].Name, C.ValueName);
    if (C.Before.Type != 0) {
      EXPECT_EQ(Ops[1].Type, C.Before.Type);
      EXPECT_EQ(Ops[1].Data, C.Before.Data) << "exactly the data before";
      EXPECT_EQ(Ops[1].Utf16Le, C.Before.Utf16Le) << "and its bytes, where text would not give them";
    } else {
      EXPECT_EQ(Ops[1].What, RegOperation::Kind::DeleteValue);
    }
  }
}

#ifndef _WIN32
// reg export and apply --backup write through the one write policy: a file
// they replace keeps who may read it, and a valid long name is written.
TEST(CliRegFiles, WrittenFilesKeepTheModeTheyReplaceAndLongNamesFit) {
  TempDir Dir;
  ChildProcessRegistry Registry;
  Fill();
  const std::string Key = cli_test::Arg("HKLM\\SOFTWARE\\Halvorn");
  WriteFile(Dir.File("net.ini"),
            "[Quorvel]\nDLLPATH=/opt/kvx\nCONFIGFILE01=/opt/kvx/kvx.cfg\n[ZQW32]\nZQAPIPATH=/opt/zq\n"
            "[Quorvel\\Settings\\SYSTEM\\INIT]\nMAXFILEHANDLES=60\n");
  const struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Target;
  } Cases[] = {
      {"reg export", {"reg", "export", Key, Dir.File("private.reg")}, Dir.File("private.reg")},
      {"apply --backup", {"apply", Dir.File("net.ini"), "--backup", Dir.File("undo.reg")}, Dir.File("undo.reg")},
      {"reg export, long name", {"reg", "export", Key, Dir.File(std::string(246, 'n') + ".reg")}, ""},
  };
  for (const Case& C : Cases) {
    if (!C.Target.empty()) {
      WriteFile(C.Target, "old");
      ASSERT_EQ(chmod(C.Target.c_str(), 0600), 0);
    }
    const RunResult R = RunCli(C.Args);
    EXPECT_EQ(R.Status, 0) << C.Name << ": " << R.Err;
    const std::string Written = C.Target.empty() ? C.Args.back() : C.Target;
    EXPECT_EQ(ReadFile(Written).rfind("REGEDIT4\r\n", 0), 0u) << C.Name;
    struct stat St;
    ASSERT_EQ(stat(Written.c_str(), &St), 0) << C.Name;
    if (!C.Target.empty()) {
      EXPECT_EQ(St.st_mode & 0777, 0600u) << C.Name << ": a private file became readable";
    }
  }
}
#endif

// A registry file's paths say their view, as the registry editor of a 64-bit
// Windows reads them; with one view (a 32-bit Windows, the store) they are
// read as they are. Each row is read from the file, and each key a view
// holds is named so that it reads back there.
TEST(CliRegFiles, AFilesKeyPathsSayTheirView) {
  using V = RegistryView;
  const std::optional<V> Every;  // the same key in every view
  const struct Case {
    const char* Name;
    std::string File;       // as the file names it
    std::string Path;       // with two views: the key in its view
    std::optional<V> View;  // with two views: its view
  } Cases[] = {
      {"below WOW6432Node: the 32-bit view", "SOFTWARE\\WOW6432Node\\Halvorn\\Quorvel", "SOFTWARE\\Halvorn\\Quorvel",
       V::Bits32},
      {"WOW6432Node itself: the 32-bit view's SOFTWARE", "Software\\WOW6432Node", "Software", V::Bits32},
      {"in other case and with empty levels", "software\\wow6432node\\\\Halvorn\\", "software\\Halvorn", V::Bits32},
      {"below SOFTWARE: the 64-bit view", "SOFTWARE\\Halvorn\\Quorvel", "SOFTWARE\\Halvorn\\Quorvel", V::Bits64},
      {"SOFTWARE itself", "SOFTWARE", "SOFTWARE", V::Bits64},
      {"a key named like it deeper down", "SOFTWARE\\Halvorn\\WOW6432Node", "SOFTWARE\\Halvorn\\WOW6432Node",
       V::Bits64},
      {"outside SOFTWARE", "SYSTEM\\WOW6432Node\\X", "SYSTEM\\WOW6432Node\\X", Every},
      {"the root", "", "", Every},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Two = changes::KeyPathOfFile(C.File, true);
    EXPECT_EQ(Two.Path, C.Path);
    EXPECT_EQ(Two.View, C.View);
    const auto One = changes::KeyPathOfFile(C.File, false);
    EXPECT_EQ(One.Path, C.File) << "one view: the path as it is";
    EXPECT_EQ(One.View, Every);
    // Named by the same rule, each view's key reads back as itself.
    for (const V View : {V::Bits32, V::Bits64}) {
      const auto Back = changes::KeyPathOfFile(changes::FileKeyPath(C.Path, View, true), true);
      EXPECT_EQ(Back.Path, C.Path);
      EXPECT_EQ(Back.View, C.View ? std::optional<V>(View) : Every);
      EXPECT_EQ(changes::FileKeyPath(C.Path, View, false), C.Path);
    }
  }

  // The reader gives each change the view of its key, value lines too.
  const std::string File =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Halvorn\\Quorvel]\r\n\"DLLPATH\"=\"32\"\r\n"
      "\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn]\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\X]\r\n\"v\"=-\r\n";
  const auto Ops = ParseRegFile(File, true);
  ASSERT_EQ(Ops.size(), 5u);
  const std::optional<V> Expected[] = {V::Bits32, V::Bits32, V::Bits64, Every, Every};
  for (size_t I = 0; I < Ops.size(); ++I) EXPECT_EQ(Ops[I].View, Expected[I]) << I;
  EXPECT_EQ(Ops[1].KeyPath, "SOFTWARE\\Halvorn\\Quorvel");
  for (const RegOperation& Op : ParseRegFile(File, false)) EXPECT_EQ(Op.View, Every);

  // The deletion guard holds in both views: the 32-bit view's SOFTWARE and
  // the WOW6432Node below it are refused whichever name the file gives them.
  for (const char* Key : {"SOFTWARE\\WOW6432Node", "SOFTWARE\\wow6432node\\WOW6432Node", "SOFTWARE"}) {
    SCOPED_TRACE(Key);
    EXPECT_THROW(ParseRegFile("REGEDIT4\r\n[-HKLM\\" + std::string(Key) + "]\r\n", true), RegFileError);
  }
  EXPECT_EQ(ParseRegFile("REGEDIT4\r\n[-HKLM\\SOFTWARE\\wow6432node\\WOW6432Node]\r\n", false).size(), 1u)
      << "one view: a key of that name three levels down is a key like any other";

  // A view asked for in words refuses a file whose paths name the other,
  // naming the key as the file does and both views; a key outside SOFTWARE
  // contradicts neither.
  const auto Refusal = [&](V Asked, const std::vector<RegOperation>& Read) {
    try {
      changes::RequireView(Read, Asked, "--registry-view N");
    } catch (const RegFileError& E) {
      return std::to_string(E.Line()) + ": " + E.what();
    }
    return std::string("(no refusal)");
  };
  EXPECT_EQ(Refusal(V::Bits64, Ops),
            "3: HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Halvorn\\Quorvel is a key of the 32-bit view, and "
            "--registry-view N asks for the 64-bit view: a registry file's key paths say their view");
  EXPECT_EQ(Refusal(V::Bits32, Ops),
            "6: HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn is a key of the 64-bit view, and --registry-view N asks for the "
            "32-bit view: a registry file's key paths say their view");
  EXPECT_EQ(Refusal(V::Bits32, ParseRegFile("REGEDIT4\r\n[HKLM\\SYSTEM\\X]\r\n", true)), "(no refusal)");
  EXPECT_EQ(Refusal(V::Bits64, ParseRegFile(File, false)), "(no refusal)") << "one view: nothing to contradict";
}

#ifndef _WIN32
TEST(CliRegFiles, AValueNameWithAZeroByteIsNeverWrittenToAFile) {
  // The store holds such a name; the registry of Windows would cut it.
  ChildProcessRegistry Registry;
  TempDir Dir;
  const auto Access = NewRegistryAccess(RegistryMode::Write, DefaultRegistryView);
  Access->CreateKey("SOFTWARE\\Halvorn\\Z");
  Access->SetValue("SOFTWARE\\Halvorn\\Z", {std::string("DLLPATH\0x", 9), 1, "1"});
  const RunResult R = RunCli({"reg", "export", "HKLM\\SOFTWARE\\Halvorn", Dir.File("z.reg")});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("\"DLLPATH\\0x\" holds a zero byte"), std::string::npos) << R.Err;
  EXPECT_FALSE(testing_support::Exists(Dir.File("z.reg")));
}
#endif
