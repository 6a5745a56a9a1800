// The registry writer over the SQLite store: an update's writes are one
// transaction that EndUpdate commits and forces to disk once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "registry_store.h"
#include "setup/registry_writer.h"

// The store is opened for writing at the first call that needs it, and the
// writer holds the store's update lock from then until it is released, so no
// other update of the store runs in between. A store this user cannot write
// makes every key missing to KeyPresent and every creation fail; a damaged or
// busy store raises its own failure out of KeyPresent.
//
// A failure of the store itself (busy, full, damaged) is never lost: the
// writer's own message ("Failed to set data for 'X'", "Failed to create key
// X") is followed by a line break (LF CR) and the store's message. A key path
// or value name that Windows' registry functions for ANSI text refuse (a path
// over 260 characters, a value name over 16,383) is refused here too, before
// the store is asked, with Windows' own text in place of the store's message:
// a file that cannot be applied there cannot be applied here.
class SqliteRegistryWriter final : public RegistryWriter {
 public:
  explicit SqliteRegistryWriter(std::string StorePath);
  // Commits what an update not ended wrote (there is no rollback) and closes
  // the store. A failure of that commit is written to standard error: a
  // destructor cannot raise it, and it must not pass unseen.
  ~SqliteRegistryWriter() override;

  void SetRootKeyLocalMachine() override;
  void SetLazyWrite(bool Lazy) override;
  bool KeyPresent(const std::string& Path) override;
  // The update's transaction begins at its first write (MakeKey or
  // OpenOrCreateKey); other readers see none of it before EndUpdate.
  void MakeKey(const std::string& Path) override;
  // Ends a key still open first. Returns false, leaving no key open, when the
  // path is refused or the store cannot be written; the next PutString then
  // reports why.
  bool OpenOrCreateKey(const std::string& Path) override;
  void PutString(const std::string& Name, const std::string& Value) override;
  // Leaves no key open; what the key wrote is committed with the update.
  void EndKey() override;
  // Commits the update (forced to disk with lazy writing off). Raises
  // ERegistryException "Failed to flush the update" with the store's reason
  // when the commit fails (the update's writes are then discarded whole), or
  // when the store itself rolled the update back after a failed write, as
  // SQLite may on a full disk or an I/O error. Ending twice does nothing.
  void EndUpdate() override;

 private:
  registry::Store* OpenStore();  // nullptr when the store cannot be written
  // The store inside the update's transaction, begun at the first call;
  // nullptr when the store cannot be written. Raises EStoreFailure when the
  // store rolled the update back on its own.
  registry::Store* Updating();

  std::string FStorePath;
  bool FLazy = true;
  std::optional<registry::UpdateLock> FLock;  // declared before FStore: released after it closes
  std::unique_ptr<registry::Store> FStore;
  bool FUpdating = false;  // the update's transaction was begun and is not ended
  std::optional<registry::KeyId> FOpenKey;
  std::string FOpenFailure;  // why the last OpenOrCreateKey failed, when the store said
};
