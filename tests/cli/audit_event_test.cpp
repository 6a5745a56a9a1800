// The event every apply, undo and import writes to the system's log: what
// each kind of run records, how the syslog line keeps hostile text in its
// field, and what apply and reg import hand over, seen through a fake sink.
#include <gtest/gtest.h>

#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli_support.h"
#include "fake_audit_sink.h"
#include "platform/audit_event.h"
#include "platform/system_info.h"
#include "setup/exceptions.h"

using cli_test::ParseJson;
using cli_test::WriteNetworkFile;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempRegistry;
using testing_support::WriteFile;

namespace {

using cli_test::FakeSink;
namespace In = cli_test::In;

const std::string Sha = std::string(64, 'a');

}  // namespace

// One row per kind of run: its event ID, whether it is an error, and every
// insert, "-" for what the run has nothing for.
TEST(AuditEvent, EachRunAsItsEvent) {
  const std::string Store = audit::RegistryPlace(DefaultRegistryView);
  struct Case {
    const char* Name;
    audit::Record Record;
    audit::EventId Id;
    std::vector<std::string> Strings;
    std::string LineTail;  // the line after "event=... id=N action=..."
  };
  const std::vector<Case> Cases = {
      {"an apply",
       {.File = "/net/net.ini",
        .Sha256 = Sha,
        .Counts = audit::PlanCounts(6, 4, 1, 2),
        .Result = "Update / create successful",
        .UndoId = "20261215T061500Z-1"},
       audit::EventId::Applied,
       {"apply", "/net/net.ini", Sha, "keys_created=6 new=4 changed=1 same=2", "Update / create successful", "-", Store,
        "alice", "no", "20261215T061500Z-1", "-"},
       " file=\"/net/net.ini\" sha256=" + Sha +
           " keys_created=6 new=4 changed=1 same=2 result=\"Update / create successful\" error=- registry=\"" + Store +
           "\" user=\"alice\" elevated=no undo=\"20261215T061500Z-1\" restored=-"},
      {"an apply stopped before it read the file",
       {.File = "gone.ini", .Result = "cannot read gone.ini", .Error = "cannot read gone.ini"},
       audit::EventId::Failed,
       {"apply", "gone.ini", "-", "-", "cannot read gone.ini", "cannot read gone.ini", Store, "alice", "no", "-", "-"},
       " file=\"gone.ini\" sha256=- counts=- result=\"cannot read gone.ini\" error=\"cannot read gone.ini\" "
       "registry=\"" +
           Store + "\" user=\"alice\" elevated=no undo=- restored=-"},
      {"an undo, and the undo that takes it back",
       {.What = audit::Action::Undo,
        .File = "u.reg",
        .Sha256 = Sha,
        .Counts = audit::ImportCounts(3, 2),
        .Result = "Imported 3 values in 2 keys.",
        .UndoId = "B",
        .RestoredId = "A"},
       audit::EventId::Undone,
       {"undo", "u.reg", Sha, "values=3 keys=2", "Imported 3 values in 2 keys.", "-", Store, "alice", "no", "B", "A"},
       " file=\"u.reg\" sha256=" + Sha +
           " values=3 keys=2 result=\"Imported 3 values in 2 keys.\" error=- registry=\"" + Store +
           "\" user=\"alice\" elevated=no undo=\"B\" restored=\"A\""},
      {"an import",
       {.What = audit::Action::Import,
        .File = "b.reg",
        .Sha256 = Sha,
        .Counts = audit::ImportCounts(1, 1),
        .Result = "Imported 1 value in 1 key."},
       audit::EventId::Imported,
       {"import", "b.reg", Sha, "values=1 keys=1", "Imported 1 value in 1 key.", "-", Store, "alice", "no", "-", "-"},
       " file=\"b.reg\" sha256=" + Sha + " values=1 keys=1 result=\"Imported 1 value in 1 key.\" error=- registry=\"" +
           Store + "\" user=\"alice\" elevated=no undo=- restored=-"},
      {"a failed import",
       {.What = audit::Action::Import,
        .File = "b.reg",
        .Sha256 = Sha,
        .Result = "b.reg:3: bad",
        .Error = "b.reg:3: bad"},
       audit::EventId::Failed,
       {"import", "b.reg", Sha, "-", "b.reg:3: bad", "b.reg:3: bad", Store, "alice", "no", "-", "-"},
       " file=\"b.reg\" sha256=" + Sha + " counts=- result=\"b.reg:3: bad\" error=\"b.reg:3: bad\" registry=\"" +
           Store + "\" user=\"alice\" elevated=no undo=- restored=-"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const audit::Event E = audit::EventOf(C.Record, "alice", false);
    EXPECT_EQ(E.Id, C.Id);
    EXPECT_EQ(E.IsError(), C.Id == audit::EventId::Failed);
    EXPECT_EQ(E.Strings, C.Strings);
    const std::string Head = "event=" +
                             std::string(C.Id == audit::EventId::Applied  ? "applied"
                                         : C.Id == audit::EventId::Failed ? "failed"
                                         : C.Id == audit::EventId::Undone ? "undone"
                                                                          : "imported") +
                             " id=" + std::to_string(static_cast<unsigned>(C.Id)) + " action=" + C.Strings[In::Action];
    EXPECT_EQ(E.Line, Head + C.LineTail);
  }
}

// Text from outside (a file name, a message quoting the file) stays inside
// its field: the syslog line stays one line whose fields cannot be forged,
// the message's ANSI text becomes UTF-8, and an overlong field is cut on a
// character's boundary.
TEST(AuditEvent, HostileTextStaysInItsField) {
  const std::string Name = "a\"b\\c\nuser=\"root\"\t\x01.ini";
  // The setup object's messages break lines with LF CR, and are ANSI text
  // (Windows-1252 here and under Wine: E9 is "é").
  const audit::Event E = audit::EventOf(
      {.File = Name, .Result = "Failed for 'caf\xE9'\n\r   FILE: x", .Error = "Failed for 'caf\xE9'\n\r   FILE: x"}, "",
      std::nullopt);
  EXPECT_EQ(E.Strings[In::File], Name) << "the Application log keeps the text as it is";
  EXPECT_EQ(E.Strings[In::Result], "Failed for 'caf\xC3\xA9'\n\r   FILE: x");
  EXPECT_EQ(E.Strings[In::User], "-");
  EXPECT_EQ(E.Strings[In::Elevated], "unknown");
  EXPECT_EQ(E.Line.find('\n'), std::string::npos) << E.Line;
  EXPECT_NE(E.Line.find(" file=\"a\\\"b\\\\c\\nuser=\\\"root\\\"\\t\\x01.ini\" "), std::string::npos) << E.Line;
  EXPECT_NE(E.Line.find(" result=\"Failed for 'caf\xC3\xA9'\\n\\r   FILE: x\" "), std::string::npos) << E.Line;
  EXPECT_NE(E.Line.find(" user=- elevated=unknown "), std::string::npos) << E.Line;

  std::string Long;
  while (Long.size() < 3001) Long += "\xC3\xA9";  // "é", two bytes each
  const std::string Cut = audit::EventOf({.File = "x" + Long}, "", false).Strings[In::File];
  ASSERT_LE(Cut.size(), 2048u + 3);
  EXPECT_EQ(Cut.substr(Cut.size() - 3), "...");
  EXPECT_EQ(Cut.size() % 2, 0u) << "x, whole characters of two bytes, and the three dots";
  EXPECT_EQ(("x" + Long).rfind(Cut.substr(0, Cut.size() - 3), 0), 0u);
}

// Report fills in who ran it; a log that refuses the event fails nothing:
// Report returns the reason and raises nothing.
TEST(AuditEvent, ReportNamesThisProcessAndNeverRaises) {
  FakeSink Sink;
  {
    audit::ScopedSink Scope(Sink);
    EXPECT_EQ(audit::Report({.File = "n.ini", .Result = "Update / create successful"}), std::nullopt);
  }
  ASSERT_EQ(Sink.Events.size(), 1u);
  EXPECT_EQ(Sink.Events[0].Strings.size(), size_t{In::Count});
  EXPECT_EQ(Sink.Events[0].Strings[In::User], host::UserName().empty() ? "-" : host::UserName());
  const std::string Elevation = Sink.Events[0].Strings[In::Elevated];
  EXPECT_TRUE(Elevation == "yes" || Elevation == "no") << Elevation;
#ifdef _WIN32
  if (testing_support::UnderWine()) {
    EXPECT_EQ(Elevation, "yes") << "Wine runs every program as an administrator";
  }
#else
  EXPECT_EQ(Elevation, geteuid() == 0 ? "yes" : "no");
#endif

  FakeSink Refusing("cannot write to the log: it is full");
  audit::ScopedSink Scope(Refusing);
  EXPECT_EQ(audit::Report({.File = "n.ini"}), "cannot write to the log: it is full");
}

// The commands in this process, on a registry of their own, their events
// kept by a fake sink.
class AuditEventCommands : public testing::Test {
 protected:
  TempRegistry Registry;
  TempDir Dir;
  FakeSink Sink;
  audit::ScopedSink Scope{Sink};
  std::ostringstream Out, Err;
  cli::Commands Commands{Out, Err, DefaultRegistryView};
};

// What apply hands over, on success and on failure, matches what it reports
// in its own summary; an event that cannot be written is said on standard
// error and changes neither the outcome nor the exit status.
TEST_F(AuditEventCommands, ApplyRecordsEveryOutcome) {
  const std::string Good = WriteNetworkFile(Dir, "net.ini");
  WriteFile(Dir.File("partial.ini"), "[Quorvel]\nDLLPATH=C:\\KVX\n");
  cli::ApplyRequest Request;
  Request.File = Good;
  Request.Json = true;
  EXPECT_EQ(Commands.Apply(Request), 0) << Err.str();
  const auto Summary = ParseJson(Out.str());
  ASSERT_EQ(Sink.Events.size(), 1u);
  const audit::Event& Applied = Sink.Events[0];
  EXPECT_EQ(Applied.Id, audit::EventId::Applied);
  EXPECT_FALSE(Applied.IsError());
  EXPECT_EQ(Applied.Strings[In::Action], "apply");
  EXPECT_EQ(Applied.Strings[In::File], Good);
  EXPECT_EQ(Applied.Strings[In::Sha], host::Sha256Hex(ReadFile(Good)));
  EXPECT_EQ(Applied.Strings[In::Counts], "keys_created=" + std::to_string(Summary["keys_created"].size()) +
                                             " new=" + Summary["values"]["new"].dump() +
                                             " changed=" + Summary["values"]["changed"].dump() +
                                             " same=" + Summary["values"]["same"].dump());
  EXPECT_EQ(Applied.Strings[In::Result], "Update / create successful");
  EXPECT_EQ(Applied.Strings[In::Error], "-");
  EXPECT_EQ(Applied.Strings[In::Registry], audit::RegistryPlace(DefaultRegistryView));

  // A plain apply counts too, for its event alone.
  Request.Json = false;
  Out.str("");
  EXPECT_EQ(Commands.Apply(Request), 0) << Err.str();
  ASSERT_EQ(Sink.Events.size(), 2u);
  EXPECT_EQ(Sink.Events[1].Strings[In::Counts], "keys_created=0 new=0 changed=0 same=4");
  Sink.Events.erase(Sink.Events.begin() + 1);

  // The update fails at its check: the file was read, nothing was written.
  Request.File = Dir.File("partial.ini");
  EXPECT_EQ(Commands.Apply(Request), 1);
  // The file is not there: the command itself fails, after its event.
  Request.File = Dir.File("missing.ini");
  EXPECT_THROW(Commands.Apply(Request), Exception);
  ASSERT_EQ(Sink.Events.size(), 3u);
  for (size_t I : {1, 2}) {
    EXPECT_EQ(Sink.Events[I].Id, audit::EventId::Failed);
    EXPECT_TRUE(Sink.Events[I].IsError());
    EXPECT_EQ(Sink.Events[I].Strings[In::Action], "apply");
  }
  EXPECT_EQ(Sink.Events[1].Strings[In::Error],
            "Could not find KVX entries in open INI file.\n\r   FILE: " + Dir.File("partial.ini"));
  EXPECT_EQ(Sink.Events[1].Strings[In::Sha], host::Sha256Hex(ReadFile(Dir.File("partial.ini"))));
  EXPECT_EQ(Sink.Events[2].Strings[In::File], Dir.File("missing.ini"));
  EXPECT_EQ(Sink.Events[2].Strings[In::Sha], "-");
  EXPECT_EQ(Sink.Events[2].Strings[In::Counts], "-");
  EXPECT_NE(Sink.Events[2].Strings[In::Error].find("cannot read " + Dir.File("missing.ini")), std::string::npos);

  FakeSink Refusing("cannot write to the log: it is full");
  audit::ScopedSink Refused(Refusing);
  Out.str("");
  Err.str("");
  Request.File = Good;
  EXPECT_EQ(Commands.Apply(Request), 0);
  EXPECT_EQ(Out.str(), "Update / create successful\n");
  EXPECT_EQ(Err.str(), "ombrine-cli: cannot write to the log: it is full\n");
}

// reg import records what it imported, with the counts it printed and the
// file's SHA-256; an import that fails records that too, and still fails.
TEST_F(AuditEventCommands, RegImportRecordsEveryOutcome) {
  const std::string Good = Dir.File("good.reg");
  WriteFile(Good, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn\\Quorvel]\r\n\"A\"=\"1\"\r\n\"B\"=\"2\"\r\n");
  WriteFile(Dir.File("bad.reg"), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorn]\r\nnot a line\r\n");
  cli::Arguments A;
  A.Positional = {Good};
  EXPECT_EQ(Commands.RegImport(A), 0) << Err.str();
  EXPECT_EQ(Out.str(), "Imported 2 values in 1 key.\n");
  A.Positional = {Dir.File("bad.reg")};
  EXPECT_THROW(Commands.RegImport(A), Exception);

  ASSERT_EQ(Sink.Events.size(), 2u);
  const audit::Event& Imported = Sink.Events[0];
  EXPECT_EQ(Imported.Id, audit::EventId::Imported);
  EXPECT_EQ(Imported.Strings[In::Action], "import");
  EXPECT_EQ(Imported.Strings[In::File], Good);
  EXPECT_EQ(Imported.Strings[In::Sha], host::Sha256Hex(ReadFile(Good)));
  EXPECT_EQ(Imported.Strings[In::Counts], "values=2 keys=1");
  EXPECT_EQ(Imported.Strings[In::Result], "Imported 2 values in 1 key.");
  const audit::Event& Failed = Sink.Events[1];
  EXPECT_EQ(Failed.Id, audit::EventId::Failed);
  EXPECT_EQ(Failed.Strings[In::Action], "import");
  EXPECT_EQ(Failed.Strings[In::Error].rfind(Dir.File("bad.reg") + ":4: ", 0), 0u) << Failed.Strings[In::Error];
  EXPECT_EQ(Failed.Strings[In::Counts], "-");
  EXPECT_EQ(Failed.Strings[In::Sha], host::Sha256Hex(ReadFile(Dir.File("bad.reg"))));
}
