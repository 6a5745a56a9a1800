// The registry access contract over the SQLite store that stands for
// HKEY_LOCAL_MACHINE off Windows.
#pragma once

#include <memory>
#include <string>

#include "registry_store.h"
#include "setup/registry_access.h"

// The store at StorePath is opened with Mode at the first call that needs it,
// and its failures (damaged, busy, not permitted) are raised as the store's.
// Read: a store not made yet reads as the new store the first write would
// make (the key SOFTWARE and nothing else), without making it. Writes between
// Begin and Commit are one transaction.
std::unique_ptr<RegistryAccess> NewSqliteRegistryAccess(const std::string& StorePath, registry::Store::Access Mode);
