// Shared test helpers: a temporary folder per test and small file utilities.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh folder below $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + Name
  std::string File(const std::string& Name) const;

 private:
  std::string FPath;
};

// Writes Bytes to Path exactly (creating or truncating it); throws on failure.
void WriteFile(const std::string& Path, const std::string& Bytes);
// The whole content of Path; throws when it cannot be read.
std::string ReadFile(const std::string& Path);
bool Exists(const std::string& Path);  // lstat: a dangling link exists too

// The bytes of Text as a Windows editor saves it as "Unicode": the byte-order
// mark, then each UTF-16 unit, little-endian or big-endian.
std::string Utf16File(std::u16string_view Text, bool BigEndian);

// Sets OMBRINE_REGISTRY to a store in a fresh temporary folder for the life
// of the object, and puts the previous value back afterwards.
class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  const std::string& StorePath() const { return FStorePath; }

 private:
  TempDir FDir;
  std::string FStorePath;
  bool FHadPrevious = false;
  std::string FPrevious;
};

// Runs Check as the user "nobody" in a child process when this process runs as
// root, whom file permissions do not stop; otherwise runs it here. Returns what
// Check returned, or why it could not run or what it raised. The child sees
// only what "nobody" may read: the folders it needs must allow it.
std::string RunUnprivileged(const std::function<std::string()>& Check);

}  // namespace testing_support
