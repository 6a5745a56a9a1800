#include "test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "ombrine-test-XXXXXX").string();
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed for " + Pattern);
  FPath = Pattern;
}

TempDir::~TempDir() {
  std::error_code Ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto It = std::filesystem::recursive_directory_iterator(FPath, Ignored);
       It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored))
    if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
      std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   Ignored);
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Ignored);
  std::filesystem::remove_all(FPath, Ignored);
}

std::string TempDir::File(const std::string& Name) const { return FPath + "/" + Name; }

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

std::string Utf16File(std::u16string_view Text, bool BigEndian) {
  std::string Out = BigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t Unit : Text) {
    const char High = static_cast<char>(Unit >> 8), Low = static_cast<char>(Unit & 0xFF);
    Out += BigEndian ? std::string{High, Low} : std::string{Low, High};
  }
  return Out;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

TempRegistry::TempRegistry() : FStorePath(FDir.File("registry.db")) {
  if (const char* Previous = std::getenv("OMBRINE_REGISTRY")) {
    FHadPrevious = true;
    FPrevious = Previous;
  }
  setenv("OMBRINE_REGISTRY", FStorePath.c_str(), 1);
}

TempRegistry::~TempRegistry() {
  if (FHadPrevious)
    setenv("OMBRINE_REGISTRY", FPrevious.c_str(), 1);
  else
    unsetenv("OMBRINE_REGISTRY");
}

}  // namespace testing_support
