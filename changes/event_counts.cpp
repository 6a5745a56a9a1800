#include "event_counts.h"

namespace changes {

std::vector<audit::Count> EventCounts(const UpdatePlan* Plan) {
  if (!Plan) return {};
  return audit::PlanCounts(Plan->CreatedKeys.size(), Plan->CountNew(), Plan->CountChanged(), Plan->CountSame());
}

std::vector<audit::Count> EventCounts(const RegImportCounts& Counts) {
  return audit::ImportCounts(Counts.Values, Counts.Keys);
}

std::vector<audit::Count> EventCounts(const ChangeCounts& Counts) {
  return {{"keys_created", Counts.KeysCreated},
          {"keys_deleted", Counts.KeysDeleted},
          {"new", Counts.New},
          {"changed", Counts.Changed},
          {"same", Counts.Same},
          {"deleted", Counts.Deleted}};
}

}  // namespace changes
