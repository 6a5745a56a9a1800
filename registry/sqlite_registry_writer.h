// The registry writer over the SQLite store: each key's writes are one
// transaction that EndKey commits and forces to disk.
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
  // Commits what the open key wrote (there is no rollback) and closes the
  // store. A failure of that commit is written to standard error: a
  // destructor cannot raise it, and it must not pass unseen.
  ~SqliteRegistryWriter() override;

  void SetRootKeyLocalMachine() override;
  void SetLazyWrite(bool Lazy) override;
  bool KeyPresent(const std::string& Path) override;
  // Inside an open key's transaction the new key is committed with it.
  void MakeKey(const std::string& Path) override;
  // Ends a key still open first. Returns false, leaving no key open, when the
  // path is refused or the store cannot be written; the next PutString then
  // reports why.
  bool OpenOrCreateKey(const std::string& Path) override;
  void PutString(const std::string& Name, const std::string& Value) override;
  // Raises ERegistryException "Failed to flush key <Path>" with the store's
  // reason when the commit fails; the key's writes are then discarded whole.
  void EndKey() override;

 private:
  registry::Store* OpenStore();  // nullptr when the store cannot be written

  std::string FStorePath;
  bool FLazy = true;
  std::optional<registry::UpdateLock> FLock;  // declared before FStore: released after it closes
  std::unique_ptr<registry::Store> FStore;
  std::optional<registry::KeyId> FOpenKey;
  std::string FOpenPath;
  std::string FOpenFailure;  // why the last OpenOrCreateKey failed, when the store said
};
