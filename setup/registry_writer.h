// The registry writer the update writes through: a handle on the machine's
// registry with at most one open key.
#pragma once

#include <string>

class RegistryWriter {
 public:
  virtual ~RegistryWriter() = default;  // releases the open key, committing what it wrote

  // The only root this program writes below.
  virtual void SetRootKeyLocalMachine() = 0;
  // With lazy writing off, EndKey forces the key's writes to storage.
  virtual void SetLazyWrite(bool Lazy) = 0;

  // True when the key exists and may be opened with full access; the open key,
  // if any, is unchanged.
  virtual bool KeyPresent(const std::string& Path) = 0;
  // Creates the key and its missing levels without opening it; raises
  // ERegistryException "Failed to create key <Path>" on failure.
  virtual void MakeKey(const std::string& Path) = 0;
  // Opens the key, creating it and its missing levels; it becomes the open key
  // on success. Returns whether it succeeded.
  virtual bool OpenOrCreateKey(const std::string& Path) = 0;
  // Writes a string value into the open key; raises ERegistryException
  // "Failed to set data for '<Name>'" on failure, also when no key is open.
  virtual void PutString(const std::string& Name, const std::string& Value) = 0;
  // Flushes the open key and leaves no key open.
  virtual void EndKey() = 0;
};
