#include "file_write.h"

#include <chrono>
#include <random>
#include <thread>

namespace {

// Eight letters or digits: 36^8 names, short enough that the temporary name
// is never longer than a target near the limit of a name.
std::string RandomLeaf() {
  static thread_local std::mt19937_64 Random{std::random_device{}()};
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string Leaf = ".~";
  for (int I = 0; I < 8; ++I) Leaf += Letters[Random() % (sizeof Letters - 1)];
  return Leaf + ".tmp";
}

// How often, and how far apart, a move onto a target in use is tried again:
// about two seconds in all.
constexpr int MoveTries = 40;
constexpr int MovePauseMs = 50;

FileWriteResult Failed(int Error) {
  FileWriteResult R;
  R.What = FileWriteResult::Outcome::Failed;
  R.Error = Error;
  return R;
}

FileWriteResult Refused(const FileLook& Found) {
  FileWriteResult R;
  R.What = FileWriteResult::Outcome::NotRegular;
  R.Found = Found;
  return R;
}

}  // namespace

std::string DirectoryOf(const std::string& Path, const char* Separators) {
  const auto End = Path.find_last_of(Separators);
  return End == std::string::npos ? std::string() : Path.substr(0, End + 1);
}

FileWriteResult WriteReplacing(FileWriteSystem& System, const std::string& Target, bool FailIfExists,
                               const std::function<int(FileWriteSystem&)>& Content) {
  FileLook Found;
  if (!System.Look(Target, Found)) return Failed(System.LastError());
  if (Found.What != FileLook::Kind::Missing && FailIfExists) {
    FileWriteResult R;
    R.What = FileWriteResult::Outcome::Exists;
    return R;
  }
  if (Found.What == FileLook::Kind::Other || Found.What == FileLook::Kind::Refused) return Refused(Found);

  // The folder may be shared: a new name, created exclusively, is the only
  // file this writes into; no one else's link or file at Target is opened.
  std::string Temp;
  for (int Attempt = 0;; ++Attempt) {
    Temp = DirectoryOf(Target, System.Separators()) + RandomLeaf();
    if (System.CreateNew(Temp)) break;
    if (System.LastError() != System.NameTaken() || Attempt == 100) return Failed(System.LastError());
  }
  const auto Discarded = [&](FileWriteResult R) {
    System.Discard(Temp);
    return R;
  };
  if (const int Error = Content(System)) return Discarded(Failed(Error));
  const bool Replacing = Found.What == FileLook::Kind::Regular;
  if (!System.Finish(Replacing ? &Target : nullptr)) return Discarded(Failed(System.LastError()));
  // Once more right before the move: something may have taken the name.
  if (!System.Look(Target, Found)) return Discarded(Failed(System.LastError()));
  if (Found.What == FileLook::Kind::Other || Found.What == FileLook::Kind::Refused) return Discarded(Refused(Found));
  // A reader, a scanner or another writer's look may hold Target open for a
  // moment; on Windows it cannot be replaced until they let go.
  bool Moved = System.Move(Temp, Target, FailIfExists);
  for (int Try = 0; !Moved && Try < MoveTries && System.InUse(System.LastError()); ++Try) {
    std::this_thread::sleep_for(std::chrono::milliseconds(MovePauseMs));
    Moved = System.Move(Temp, Target, FailIfExists);
  }
  if (!Moved) {
    const int Error = System.LastError();
    System.Discard(Temp);
    if (Error == System.NameTaken() && FailIfExists) {
      FileWriteResult R;
      R.What = FileWriteResult::Outcome::Exists;
      return R;
    }
    return Failed(Error);
  }
  FileWriteResult R;
  R.What = FileWriteResult::Outcome::Written;
  return R;
}
