// What an apply's plan and an import counted, as their events in the
// system's log report it (platform/audit_event.h): one mapping for the
// window, the CLI and the undo alike.
#pragma once

#include <vector>

#include "changes/dry_run_writer.h"
#include "changes/reg_import.h"
#include "changes/undo_history.h"
#include "platform/audit_event.h"

namespace changes {

// The keys the plan makes and its values new, changed and the same; none
// without a plan (the run stopped before it made one).
std::vector<audit::Count> EventCounts(const UpdatePlan* Plan);
// The value lines and key lines an import applied.
std::vector<audit::Count> EventCounts(const RegImportCounts& Counts);
// What an undo's restore changes: the keys it makes and deletes, and the
// values new, changed, the same and deleted, by the names its record gives.
std::vector<audit::Count> EventCounts(const ChangeCounts& Counts);

}  // namespace changes
