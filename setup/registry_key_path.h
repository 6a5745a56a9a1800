// The registry's rules for key paths below HKEY_LOCAL_MACHINE: what the store
// off Windows keeps, and what the tools check before any registry sees a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace registry {

// The longest key name a path component may have, as on Windows.
constexpr size_t MaxKeyNameLength = 255;
// The deepest a key may lie below HKEY_LOCAL_MACHINE, as on Windows; it also
// bounds every walk of the tree.
constexpr size_t MaxKeyDepth = 512;

// The components of a key path, empty ones skipped; nullopt when the path
// starts with a backslash, has a component over MaxKeyNameLength or lies
// deeper than MaxKeyDepth.
std::optional<std::vector<std::string>> SplitKeyPath(const std::string& Path);

}  // namespace registry
