// The registry's rules for key paths below HKEY_LOCAL_MACHINE and for the
// names in them: how a path splits into key names, how it is joined again,
// and when two names are the same name. Every place that compares key or
// value names (the store off Windows, the dry run, the backup, the undo of an
// import) asks here, so the two systems agree on what is one key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

// The longest key name a path component may have, as on Windows.
constexpr size_t MaxKeyNameLength = 255;
// The longest value name, as on Windows.
constexpr size_t MaxValueNameLength = 16383;
// The deepest a key may lie below HKEY_LOCAL_MACHINE, as on Windows; it also
// bounds every walk of the tree.
constexpr size_t MaxKeyDepth = 512;

// The components of a key path, empty ones skipped; nullopt when the path
// starts with a backslash, has a component over MaxKeyNameLength or lies
// deeper than MaxKeyDepth.
std::optional<std::vector<std::string>> SplitKeyPath(const std::string& Path);
// (What the update's writes may be, counted as the system counts them:
// registry_rules.h.)

// As SplitKeyPath, for a UTF-8 path (the registry access's): a component's
// length is counted in UTF-16 units, as Windows counts it.
std::optional<std::vector<std::string>> SplitUtf8KeyPath(const std::string& Path);
// The components of a key path, empty ones skipped, whatever their length.
std::vector<std::string> KeyPathComponents(std::string_view Path);
// True when SplitKeyPath refuses Path.
bool KeyPathRefused(const std::string& Path);
// The first Count components (all by default) joined with backslashes.
std::string JoinKeyPath(const std::vector<std::string>& Components, size_t Count = std::string::npos);

// Compares two names (UTF-8, as the registry access carries them) as the
// registry does, without regard to the case of any letter, in the one order
// every listing of names follows: the ordinal compare of their upper-case
// forms, unit by unit in UTF-16 ("aB" before "a_b", "Zz" before "Z\u00fcrich").
// On Windows this is the system's own compare; elsewhere the letters of
// Windows-1252 are the ones with a case, so two names are one exactly when
// FoldName makes their bytes one in the store.
// Negative, zero or positive.
int CompareNames(std::string_view A, std::string_view B);
inline bool SameName(std::string_view A, std::string_view B) { return CompareNames(A, B) == 0; }

// Orders names as CompareNames does: for maps and sets keyed by name.
struct NameLess {
  bool operator()(std::string_view A, std::string_view B) const { return CompareNames(A, B) < 0; }
};

// Compares two key paths component by component with CompareNames; empty
// components are skipped, so "A\\B\" and "a\b" are one path.
int CompareKeyPaths(std::string_view A, std::string_view B);
inline bool SameKeyPath(std::string_view A, std::string_view B) { return CompareKeyPaths(A, B) == 0; }
struct KeyPathLess {
  bool operator()(std::string_view A, std::string_view B) const { return CompareKeyPaths(A, B) < 0; }
};
// True when Path names Top or a key below it.
bool IsAtOrBelow(std::string_view Path, std::string_view Top);

// Name (Windows-1252 bytes, as the store keeps it) in the one case the store
// off Windows compares: every letter of
// Windows-1252 that has a lower-case partner in it (A-Z, the accented capitals
// from 0xC0 to 0xDE but the multiplication sign, and the capitals of
// S-caron, OE, Z-caron and Y-diaeresis) becomes that partner; every other
// byte stays.
std::string FoldName(std::string_view Name);

}  // namespace registry
