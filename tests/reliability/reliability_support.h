// Helpers for the hostile-file and hostile-store tests: run a piece of work,
// or the command-line tool, in a child process under a watchdog, so a hang
// fails the test instead of hanging the run, optionally as an unprivileged
// user; and a small tree for the setup object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "setup/services.h"
#include "setup/tree.h"
#include "tests/support/test_support.h"

namespace reliability {

// The child-process runners are the shared test support's.
using Outcome = testing_support::ChildOutcome;
using User = testing_support::ChildUser;

// The uid/gid of an unprivileged user, when this process may switch to one
// (it runs as root); nullopt otherwise.
std::optional<User> UnprivilegedUser();

inline Outcome Watched(const std::function<std::string()>& Work, std::chrono::milliseconds Timeout,
                       const std::optional<User>& As = std::nullopt) {
  return testing_support::RunWatched(Work, Timeout, As);
}
inline std::vector<Outcome> WatchedTogether(const std::vector<std::function<std::string()>>& Works,
                                            std::chrono::milliseconds Timeout) {
  return testing_support::RunWatchedTogether(Works, Timeout);
}
// Runs the built command-line tool with Args under the same watchdog.
inline Outcome RunCli(const std::string& Program, const std::vector<std::string>& Args,
                      std::chrono::milliseconds Timeout, const std::optional<User>& As = std::nullopt) {
  return testing_support::RunProgramWatched(Program, Args, Timeout, As);
}

// A tree that keeps its nodes in memory, for the setup object's FillTree.
class ListTree final : public Tree {
 public:
  struct Item {
    std::string Text;
    size_t Parent;  // index + 1; 0 for a section
  };
  void Clear() override { Items.clear(); }
  Node AddTopLevel(const std::string& Text) override { return Add(Text, 0); }
  Node AddChild(Node Parent, const std::string& Text) override;
  Node Selected() const override { return nullptr; }
  std::string Text(Node N) const override;
  Node Parent(Node N) const override;
  int Level(Node N) const override;
  // "section" for a section, "section/identifier" for an entry, in tree order.
  std::vector<std::string> Paths() const;

  std::vector<Item> Items;

 private:
  Node Add(const std::string& Text, size_t Parent);
};

// Notices that keep the last message instead of showing it.
class KeptNotices final : public UserNotices {
 public:
  void ShowInformation(const std::string& Text) override { Last = Text; }
  std::string Last;
};

}  // namespace reliability
