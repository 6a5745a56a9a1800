// `reg import`: the changes read from a registry file applied to the
// registry, all of them or none.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry_host.h"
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
// "3 values in 1 key": what an import says it did.
std::string ImportCountsText(const RegImportCounts& Counts);

// The registry an import writes: the access of the view an operation names
// (RegOperation::View), and for nullopt (a key the same in every view) the
// access of the run's view. Each call for one view gives the same access.
using ViewedRegistry = std::function<RegistryAccess&(std::optional<RegistryView>)>;

// This system's registry (NewRegistryAccess, for writing unless Mode says
// otherwise), one access per view, made when an operation first names it;
// RunView's for keys the same in every view. Off Windows and on a 32-bit
// Windows every operation names none, so there is one access.
ViewedRegistry ThisRegistry(RegistryView RunView, RegistryMode Mode = RegistryMode::Write);

// Applies Ops, in file order, each to the registry of its view, as one
// import. Where the registry has transactions they are one transaction.
// Where it has none (Windows), each change is recorded before it is made (the
// previous data of a value, the whole of a key and what lies below it before
// it is deleted, the topmost key an import creates), in whichever view it
// is, and when a change fails, what the import had changed is put back in
// both views, last change first. Raises RegImportError on a failure.
RegImportCounts ImportRegOperations(const ViewedRegistry& Registry, const std::vector<RegOperation>& Ops);

}  // namespace changes
