// `reg import`: the changes read from a registry file applied to the
// registry, all of them or none.
#pragma once

#include <stdexcept>
#include <vector>

#include "reg_file.h"
#include "setup/registry_access.h"

namespace changes {

// Why an import stopped: the line of the change that failed and what the
// registry said, then whether the registry is as it was before the import
// ("; nothing was imported") or, when putting it back failed too, what it
// now holds.
class RegImportError : public std::runtime_error {
 public:
  RegImportError(int Line, const std::string& What) : std::runtime_error(What), FLine(Line) {}
  int Line() const { return FLine; }

 private:
  int FLine;
};

// What an import did: Values counts the values set or deleted ("name"=...
// and "name"=- lines), Keys the keys created, opened or deleted ([key] and
// [-key] lines), each line once.
struct RegImportCounts {
  size_t Values = 0;
  size_t Keys = 0;
};

// Applies Ops, in file order, to Registry. Where the registry has
// transactions they are one transaction. Where it has none (Windows), each
// change is recorded before it is made (the previous data of a value, the
// whole of a key and what lies below it before it is deleted, the topmost key
// an import creates) and, when a change fails, what the import had changed is
// put back, last change first. Raises RegImportError on a failure.
RegImportCounts ImportRegOperations(RegistryAccess& Registry, const std::vector<RegOperation>& Ops);

}  // namespace changes
