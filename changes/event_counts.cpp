#include "event_counts.h"

namespace changes {

std::vector<audit::Count> EventCounts(const UpdatePlan* Plan) {
  if (!Plan) return {};
  return audit::PlanCounts(Plan->CreatedKeys.size(), Plan->CountNew(), Plan->CountChanged(), Plan->CountSame());
}

std::vector<audit::Count> EventCounts(const RegImportCounts& Counts) {
  return audit::ImportCounts(Counts.Values, Counts.Keys);
}

}  // namespace changes
