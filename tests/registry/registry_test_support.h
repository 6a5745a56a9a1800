// Helpers for the registry tests: running a check as a user without root's
// rights, and a small INI file with the four required entries.
#pragma once

#include <functional>
#include <string>

namespace registry_test {

// Runs Check as it is when not root; as root, in a child process that has
// become the unprivileged user "nobody", so file permissions apply. Returns
// what Check returned (empty for success) or why it could not run.
std::string RunUnprivileged(const std::function<std::string()>& Check);

// Lets every user read Folder and everything below it (and enter its folders).
void MakeReadableByAll(const std::string& Folder);

}  // namespace registry_test
