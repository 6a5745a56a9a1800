#include "json.h"

#include <cmath>

#include "changes/reg_path.h"
#include "setup/ansi_text.h"

namespace cli {

std::string JsonText(const std::string& Ansi) { return Utf8FromAnsi(Ansi); }

std::string PathText(const std::string& Path) { return Path; }

std::string JsonLine(const Json& Object) {
  // Replace, not throw: a file name off Windows may hold any bytes.
  return Object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

Json OptionalText(const std::optional<std::string>& Text) { return Text ? Json(JsonText(*Text)) : Json(nullptr); }

void AddPlanCounts(Json& Object, const changes::UpdatePlan* Plan) {
  if (!Plan) {
    Object["keys_created"] = nullptr;
    Object["values"] = nullptr;
    return;
  }
  Json Keys = Json::array();
  // The plan's names are UTF-8 already: the dry run converted the file's ANSI text.
  for (const auto& K : Plan->CreatedKeys) Keys.push_back(changes::FullKeyName(K.Path));
  Object["keys_created"] = std::move(Keys);
  Object["values"] = {{"new", Plan->CountNew()}, {"changed", Plan->CountChanged()}, {"same", Plan->CountSame()}};
}

Json SummaryJson(const ApplySummary& S) {
  Json Object;
  Object["file"] = PathText(S.File);
  Object["success"] = !S.Failure;
  Object["result"] = JsonText(S.Result);
  Object["error"] = OptionalText(S.Failure);
  AddPlanCounts(Object, S.Plan);
  Object["backup"] = S.Backup ? Json(PathText(*S.Backup)) : Json(nullptr);
  Object["undo"] = S.Undo ? Json(*S.Undo) : Json(nullptr);
  Object["engine_test"] = OptionalText(S.EngineTest);
  Object["seconds"] = std::round(S.Seconds * 1000) / 1000;
  return Object;
}

}  // namespace cli
