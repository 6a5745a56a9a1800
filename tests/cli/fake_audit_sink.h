// The system's log as the cli tests see it: a sink that keeps every event
// the programs hand it, and the names of an event's inserts.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/audit_event.h"
#include "setup/exceptions.h"

namespace cli_test {

// Keeps every event instead of writing it; with a Failure, refuses each as a
// log that cannot be written does.
class FakeSink final : public audit::Sink {
 public:
  explicit FakeSink(std::string Failure = "") : FFailure(std::move(Failure)) {}
  void Write(const audit::Event& E) override {
    if (!FFailure.empty()) throw Exception(FFailure);
    Events.push_back(E);
  }
  std::vector<audit::Event> Events;

 private:
  std::string FFailure;
};

// The inserts of an event by name, in the message table's order.
namespace In {
enum : size_t { Action, File, Sha, Counts, Result, Error, Registry, User, Elevated, Undo, Restored, Count };
}

}  // namespace cli_test
