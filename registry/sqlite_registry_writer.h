// The registry writer over the SQLite store: each key's writes are one
// transaction that EndKey commits and forces to disk.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "registry_store.h"
#include "registry_writer.h"

class SqliteRegistryWriter final : public RegistryWriter {
 public:
  explicit SqliteRegistryWriter(std::string StorePath);
  ~SqliteRegistryWriter() override;

  void SetRootKeyLocalMachine() override;
  void SetLazyWrite(bool Lazy) override;
  bool KeyPresent(const std::string& Path) override;
  void MakeKey(const std::string& Path) override;
  bool OpenOrCreateKey(const std::string& Path) override;
  void PutString(const std::string& Name, const std::string& Value) override;
  void EndKey() override;

 private:
  std::string FStorePath;
  bool FLazy = true;
  std::unique_ptr<registry::Store> FStore;  // opened for writing on first need
  std::optional<registry::KeyId> FOpenKey;
};
