// Helpers for the registry tests: running a check as a user without root's
// rights, and disk writes that fail.
#pragma once

#include <functional>
#include <string>

namespace registry_test {

// Runs Check as it is when not root; as root, in a child process that has
// become the unprivileged user "nobody", for whom permissions apply. Returns
// what Check returned (empty for success) or why it could not run.
std::string RunUnprivileged(const std::function<std::string()>& Check);

// Makes Folder and everything below it readable and not writable by anyone
// (root aside), so RunUnprivileged sees it read-only whoever runs the tests.
void MakeReadOnlyForAll(const std::string& Folder);

// While it lives, every write SQLite makes to a file in this process fails
// with the system error Code, as on a full disk (ENOSPC) or a failing one
// (EIO). Goes through SQLite's own table of system calls, which it keeps for
// this kind of test.
class FailingWrites {
 public:
  explicit FailingWrites(int Code);
  ~FailingWrites();
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;
};

}  // namespace registry_test
