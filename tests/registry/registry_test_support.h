// Helpers for the registry tests: a folder only readable, and disk writes that
// fail. (Running a check as an unprivileged user is testing_support's.)
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace registry_test {

using testing_support::RunUnprivileged;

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
