#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "setup/exceptions.h"

namespace testing_support {

std::filesystem::path FsPath(const std::string& Name) {
  return std::filesystem::path(std::u8string(Name.begin(), Name.end()));
}

namespace {

std::string Utf8(const std::filesystem::path& P) {
  const std::u8string Name = P.u8string();
  return std::string(Name.begin(), Name.end());
}

// Removes Folder with everything in it; returns why something is left, or
// nothing. On Windows a file stays in use for a moment after the process
// that had it open has ended (under Wine the output files of a child that
// has just exited, until Wine's server has closed its handles), so a
// removal that leaves something is tried again for a while.
std::optional<std::string> RemoveWhole(const std::filesystem::path& Folder) {
  using namespace std::chrono_literals;
  const auto Deadline = std::chrono::steady_clock::now() + 10s;
  for (auto Pause = 10ms;; Pause = std::min(Pause * 2, 500ms)) {
    std::error_code Error, Ignored;
    std::filesystem::remove_all(Folder, Error);
    if (std::filesystem::symlink_status(Folder, Ignored).type() == std::filesystem::file_type::not_found)
      return std::nullopt;
    if (std::chrono::steady_clock::now() > Deadline) return Error ? Error.message() : "it is still there";
    std::this_thread::sleep_for(Pause);
  }
}

}  // namespace

TempDir::TempDir() {
  static thread_local std::mt19937_64 Random{std::random_device{}()};
  const std::filesystem::path Base = std::filesystem::temp_directory_path();
  // create_directory reports an existing folder as not made: never one of another's.
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    const auto Candidate = Base / ("ombrine-test-" + std::to_string(Random() % 1000000000000ull));
    if (std::filesystem::create_directory(Candidate)) {
      std::filesystem::permissions(Candidate, std::filesystem::perms::owner_all);
      FPath = Utf8(Candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder below " + Utf8(Base));
}

TempDir::~TempDir() {
  std::error_code Ignored;
  // Tests may leave read-only folders and files behind; make them removable
  // first (on Windows a read-only file cannot be deleted).
  for (auto It = std::filesystem::recursive_directory_iterator(FsPath(FPath), Ignored);
       It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored))
    if (!It->is_symlink(Ignored))
      std::filesystem::permissions(
          It->path(),
          It->is_directory(Ignored) ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_write,
          std::filesystem::perm_options::add, Ignored);
  std::filesystem::permissions(FsPath(FPath), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               Ignored);
  // A folder left behind is a fault of the test that made it: a later run,
  // or a script looking for a file, would find what it held.
  if (const auto Left = RemoveWhole(FsPath(FPath)))
    ADD_FAILURE() << "the test's temporary folder " << FPath << " could not be removed: " << *Left;
}

std::string TempDir::File(const std::string& Name) const { return FPath + Sep + Name; }

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(FsPath(Path), std::ios::binary | std::ios::trunc);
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
  std::ifstream In(FsPath(Path), std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& Path) {
  std::error_code Error;
  return std::filesystem::symlink_status(FsPath(Path), Error).type() != std::filesystem::file_type::not_found;
}

std::string TextOf(const std::exception& Failure) {
  if (const auto* Own = dynamic_cast<const Exception*>(&Failure)) return Own->Message();
  return Failure.what();
}

}  // namespace testing_support
