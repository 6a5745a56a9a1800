// The registry writer the update writes through: a handle on the machine's
// registry with at most one open key, for one update at a time.
#pragma once

#include <string>

class RegistryWriter {
 public:
  // Releases the open key. A writer released without EndUpdate keeps what it
  // wrote where it can, but cannot tell a failure to keep it: the update ends
  // with EndUpdate.
  virtual ~RegistryWriter() = default;

  // The only root this program writes below.
  virtual void SetRootKeyLocalMachine() = 0;
  // With lazy writing off, what the update wrote is on storage when EndUpdate
  // returns: the Windows registry forces each key at its EndKey, the store
  // off Windows the whole update at once.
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
  // Ends the open key and leaves no key open; with lazy writing off the
  // Windows registry flushes it here (RegFlushKey), raising
  // ERegistryException "Failed to flush key <Path>" when that fails.
  virtual void EndKey() = 0;
  // Ends the update, one that stopped on a failure too, so that what came
  // before the failure stays; leaves no key open. Raises ERegistryException
  // "Failed to flush the update" with the reason when what the update wrote
  // could not be kept: the point where an update that did not reach storage
  // is told, which a release of the writer cannot do.
  virtual void EndUpdate() = 0;
};
