#include "file_io.h"

#include <chrono>
#include <thread>

#include "setup/exceptions.h"
#include "setup/file_write.h"

namespace host {

namespace {

// The folder part of a name as the system takes it, and its last part.
std::pair<std::string, std::string> FolderAndEntry(const std::string& Path) {
  const std::string Name = SystemName(Path);
  const std::string Folder = DirectoryOf(Name, FolderSeparators());
  return {Folder.empty() ? "." : Folder, Name.substr(Folder.size())};
}

// The policy of AppendFile over the system's calls.
class PolicyAppendFile final : public AppendFile {
 public:
  PolicyAppendFile(std::string Path, std::unique_ptr<FileAppendSystem> System)
      : FPath(std::move(Path)), FSystem(std::move(System)) {}

  void Append(const std::string& Text) override {
    TakeLock();
    struct Unlocker {
      FileAppendSystem& System;
      ~Unlocker() { System.Unlock(); }
    } Held{*FSystem};
    uint64_t Size = 0;
    char Last = '\n';
    if (!FSystem->Size(Size) || (Size > 0 && !FSystem->ByteAt(Size - 1, Last))) Fail(FSystem->LastError());
    // A last line cut short (a full disk, an editor) stays a line of its own.
    const std::string Bytes = Last == '\n' ? Text : '\n' + Text;
    if (FSystem->Append(Bytes.data(), Bytes.size()) && FSystem->Flush()) return;
    const int Error = FSystem->LastError();
    // No half line stays behind: the file is cut back to what it was.
    if (!FSystem->CutBack(Size) || !FSystem->Flush())
      throw Exception("cannot write " + FPath + ": " + SystemError(Error) +
                      "; what was written of the line could not be taken back: " + SystemError(FSystem->LastError()));
    Fail(Error);
  }

 private:
  [[noreturn]] void Fail(int Error) const { throw Exception("cannot write " + FPath + ": " + SystemError(Error)); }

  void TakeLock() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AppendLockTimeoutMs);
    for (;;) {
      bool Taken = false;
      if (!FSystem->TryLock(Taken)) Fail(FSystem->LastError());
      if (Taken) return;
      if (std::chrono::steady_clock::now() > Deadline)
        throw Exception("cannot write " + FPath + ": another process has held it locked for more than " +
                        AppendLockTimeoutText);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string FPath;
  std::unique_ptr<FileAppendSystem> FSystem;
};

}  // namespace

bool SameFile(const std::string& A, const std::string& B) {
  const auto IdA = IdentityOf(A), IdB = IdentityOf(B);
  if (IdA && IdB) return *IdA == *IdB;
  // One of them names nothing yet: it would be the other if it named the same
  // entry of the same folder.
  const auto [FolderA, EntryA] = FolderAndEntry(A);
  const auto [FolderB, EntryB] = FolderAndEntry(B);
  if (!SameEntryName(EntryA, EntryB)) return false;
  const auto InA = IdentityOf(FolderA), InB = IdentityOf(FolderB);
  return InA && InB && *InA == *InB;
}

void RefuseOverwriting(const std::string& Target, const std::vector<std::string>& Needed) {
  for (const std::string& Path : Needed)
    if (SameFile(Target, Path))
      throw Exception("will not write " + Target + ": it is " + Path + ", which this command reads");
}

// The write policy of every writer (file_write.h): a new file beside Path,
// a second look at Path, one move over it (on Windows, written through).
void WriteFileDurably(const std::string& Path, const std::string& Bytes) {
  const auto System = NewFileWriteSystem();
  const FileWriteResult Written = WriteReplacing(*System, Path, false, [&](FileWriteSystem& Into) {
    return Into.Write(Bytes.data(), Bytes.size()) ? 0 : Into.LastError();
  });
  switch (Written.What) {
    case FileWriteResult::Outcome::Written: return;
    case FileWriteResult::Outcome::NotRegular:
      if (Written.Found.What == FileLook::Kind::Refused)
        throw Exception("will not write " + Path + ": " + Written.Found.Description + "; nothing was written");
      throw Exception("will not write " + Path + ": it is " + Written.Found.Description +
                      ", not a regular file; nothing was written");
    case FileWriteResult::Outcome::Exists:  // only asked for with FailIfExists
    case FileWriteResult::Outcome::Failed: break;
  }
  throw Exception("cannot write " + Path + ": " + SystemError(Written.Error));
}

std::unique_ptr<AppendFile> OpenForAppending(const std::string& Path) {
  std::string Refusal;
  int Error = 0;
  auto System = OpenAppendSystem(Path, Refusal, Error);
  if (!Refusal.empty()) throw Exception("will not write " + Path + ": " + Refusal + "; nothing was written");
  if (!System) throw Exception("cannot write " + Path + ": " + SystemError(Error));
  return std::make_unique<PolicyAppendFile>(Path, std::move(System));
}

}  // namespace host
