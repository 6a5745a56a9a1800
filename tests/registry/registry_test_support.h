// Helpers for the registry tests: running a check as a user without root's
// rights, and a small INI file with the four required entries.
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

}  // namespace registry_test
