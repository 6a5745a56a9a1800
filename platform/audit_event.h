// One event in the system's log for every apply, undo and registry import,
// so that the machine itself says who changed the engine's settings, when,
// and from which file: on Windows the Application log (source "Ombrine", its
// texts from the message table win32/audit_events.mc), elsewhere syslog(3)
// (facility user, identity "ombrine"). The system calls are in
// audit_event_win.cpp and audit_event_posix.cpp; what an event holds is
// decided here, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_host.h"

namespace audit {

// The event IDs in the Application log, as the message table numbers them
// (no severity or facility bits: the ID a collector filters on is the number
// itself). packaging/windows/README.txt lists them.
enum class EventId : std::uint32_t {
  Applied = 1000,   // an apply wrote the network configuration file
  Failed = 1001,    // an apply, undo or import failed
  Undone = 1002,    // an undo put back what an earlier apply or undo changed
  Imported = 1003,  // a registry file was imported
};

enum class Action { Apply, Undo, Import };

// A number an event reports, by the name the --log line gives it
// ("keys_created", "new", ...).
struct Count {
  std::string Name;
  std::size_t Number = 0;
};

// What an apply's (or an undo's) plan counts: the keys it makes, and the
// values new, changed and the same.
std::vector<Count> PlanCounts(std::size_t KeysCreated, std::size_t New, std::size_t Changed, std::size_t Same);
// What an import applied: the value lines and the key lines.
std::vector<Count> ImportCounts(std::size_t Values, std::size_t Keys);

// What a program knows of one apply, undo or import. The user and whether
// the process is elevated are not asked for: Report takes them from the
// system. Every field has its default, so a designated initializer names
// only what the caller knows.
struct Record {
  Action What = Action::Apply;
  // The file applied (the network configuration file) or imported (a
  // registry file, an undo's), UTF-8 as every file name inside the program.
  std::string File{};
  std::optional<std::string> Sha256{};  // of File's bytes as read; none when they could not be read
  std::vector<Count> Counts{};          // empty when the run stopped before it counted
  // The outcome in the system's words ("Update / create successful"), and
  // the failure's message when the run failed: both ANSI text, as the setup
  // object's messages are.
  std::string Result{};
  std::optional<std::string> Error{};
  RegistryView View = DefaultRegistryView;
  std::optional<std::string> UndoId{};      // the undo history's entry that takes this run back
  std::optional<std::string> RestoredId{};  // an undo: the entry it put back
};

// What reaches the system's log for a Record.
struct Event {
  EventId Id = EventId::Failed;
  // The message table's inserts %1 to %11, UTF-8, "-" where a Record holds
  // nothing: action, file, SHA-256, counts, result, error, registry, user,
  // elevated, undo id, restored id.
  std::vector<std::string> Strings;
  // The same as one line of name=value fields, for syslog.
  std::string Line;

  // An error event (a failed run), else an information event.
  bool IsError() const { return Id == EventId::Failed; }
};

// Where events go: the system's log, or a test's own.
class Sink {
 public:
  virtual ~Sink() = default;
  // Raises Exception naming the log and the system's reason when the event
  // cannot be written.
  virtual void Write(const Event& E) = 0;
};

// The system's log: the Application log on Windows, syslog elsewhere.
std::unique_ptr<Sink> NewSystemSink();

// While it lives, the events of this process go to Replacement instead of
// the system's log (for tests; one inside another puts the outer one back).
class ScopedSink {
 public:
  explicit ScopedSink(Sink& Replacement);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink* FPrevious;
};

// Writes the event of R, with the user running this process and whether it
// is elevated. Never raises: an event that cannot be written never fails
// what it records. Returns why it could not be written, for a program to
// say (the CLI on standard error); nullopt once it is written.
std::optional<std::string> Report(const Record& R) noexcept;

// The event of R for User (UTF-8; "" when unknown) and Elevated (nullopt
// when the system cannot say).
Event EventOf(const Record& R, const std::string& User, std::optional<bool> Elevated);

// The platform's side (audit_event_win.cpp, audit_event_posix.cpp): whether
// this process runs elevated (a token with full administrator rights on
// Windows, the effective user root elsewhere), and the registry an event
// names ("HKEY_LOCAL_MACHINE, 32-bit view"; off Windows the store's path).
std::optional<bool> ProcessElevated();
std::string RegistryPlace(RegistryView View);

}  // namespace audit
