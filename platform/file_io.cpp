#include "file_io.h"

#include "setup/exceptions.h"
#include "setup/file_write.h"

namespace host {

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
      throw Exception("will not write " + Path + ": it is " + Written.Found.Description +
                      ", not a regular file; nothing was written");
    case FileWriteResult::Outcome::Exists:  // only asked for with FailIfExists
    case FileWriteResult::Outcome::Failed: break;
  }
  throw Exception("cannot write " + Path + ": " + SystemError(Written.Error));
}

}  // namespace host
