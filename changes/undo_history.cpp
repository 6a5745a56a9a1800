#include "undo_history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/undo_folder.h"
#include "setup/ansi_text.h"
#include "setup/exceptions.h"
#include "setup/file_write.h"

namespace changes {

namespace {

using Json = nlohmann::ordered_json;

// A record is a small JSON object; a larger file is no record of ours.
constexpr size_t MaxRecordSize = size_t{1} << 20;
// An undo is at most as large as the registry file an import takes.
constexpr size_t MaxUndoSize = size_t{64} << 20;

// An id and its ISO 8601 time, for one instant.
std::pair<std::string, std::string> IdAndTime(std::chrono::system_clock::time_point Instant) {
  using namespace std::chrono;
  const auto Micro = time_point_cast<microseconds>(Instant);
  const auto Day = floor<days>(Micro);
  const year_month_day Date{Day};
  const hh_mm_ss Time{Micro - Day};
  const int Y = static_cast<int>(Date.year());
  const unsigned M = static_cast<unsigned>(Date.month()), D = static_cast<unsigned>(Date.day());
  const auto H = static_cast<int>(Time.hours().count()), Min = static_cast<int>(Time.minutes().count()),
             S = static_cast<int>(Time.seconds().count());
  char Id[40], Iso[40];
  std::snprintf(Id, sizeof Id, "%04d%02u%02u-%02d%02d%02d.%06lld", Y, M, D, H, Min, S,
                static_cast<long long>(Time.subseconds().count()));
  std::snprintf(Iso, sizeof Iso, "%04d-%02u-%02uT%02d:%02d:%02dZ", Y, M, D, H, Min, S);
  return {Id, Iso};
}

// The form of an id: 8 digits, a dash, 6 digits, a dot, 6 digits.
bool IsId(const std::string& Text) {
  if (Text.size() != 22) return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (I == 8 ? C != '-' : I == 15 ? C != '.' : (C < '0' || C > '9')) return false;
  }
  return true;
}

// The instant an id (IsId's form) names.
std::chrono::system_clock::time_point InstantOf(const std::string& Id) {
  using namespace std::chrono;
  const auto Number = [&](size_t At, size_t Length) { return std::stoi(Id.substr(At, Length)); };
  const year_month_day Date{year{Number(0, 4)}, month{static_cast<unsigned>(Number(4, 2))},
                            day{static_cast<unsigned>(Number(6, 2))}};
  return sys_days{Date} + hours{Number(9, 2)} + minutes{Number(11, 2)} + seconds{Number(13, 2)} +
         microseconds{Number(16, 6)};
}

Json CountsJson(const ChangeCounts& C) {
  return {{"keys_created", C.KeysCreated},
          {"keys_deleted", C.KeysDeleted},
          {"values", {{"new", C.New}, {"changed", C.Changed}, {"same", C.Same}, {"deleted", C.Deleted}}}};
}

}  // namespace

std::string RecordText(const UndoRecord& R) {
  Json Object;
  Object["id"] = R.Id;
  Object["time"] = R.Time;
  Object["machine"] = R.Machine;
  Object["user"] = R.User;
  Object["file"] = R.File;
  Object["sha256"] = R.Sha256;
  Object["view"] = R.View.empty() ? Json(nullptr) : Json(R.View);
  Object["restores"] = R.Restores.empty() ? Json(nullptr) : Json(R.Restores);
  Object["code_page"] = R.CodePage;
  Object.update(CountsJson(R.Counts));
  Object["success"] = R.Success ? Json(*R.Success) : Json(nullptr);
  Object["result"] = R.Success ? Json(R.Result) : Json(nullptr);
  // Replace, not throw: a file name off Windows may hold any bytes.
  return Object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

namespace {

UndoRecord RecordOf(const std::string& Text) {
  const Json Object = Json::parse(Text);
  const auto TextOr = [&](const char* Name) {
    const auto It = Object.find(Name);
    return It != Object.end() && It->is_string() ? It->get<std::string>() : std::string();
  };
  UndoRecord R;
  R.Id = TextOr("id");
  R.Time = TextOr("time");
  R.Machine = TextOr("machine");
  R.User = TextOr("user");
  R.File = TextOr("file");
  R.Sha256 = TextOr("sha256");
  R.View = TextOr("view");
  R.Restores = TextOr("restores");
  R.CodePage = Object.value("code_page", 0u);
  R.Counts.KeysCreated = Object.value("keys_created", size_t{0});
  R.Counts.KeysDeleted = Object.value("keys_deleted", size_t{0});
  if (const auto V = Object.find("values"); V != Object.end() && V->is_object()) {
    R.Counts.New = V->value("new", size_t{0});
    R.Counts.Changed = V->value("changed", size_t{0});
    R.Counts.Same = V->value("same", size_t{0});
    R.Counts.Deleted = V->value("deleted", size_t{0});
  }
  if (const auto S = Object.find("success"); S != Object.end() && S->is_boolean()) {
    R.Success = S->get<bool>();
    R.Result = TextOr("result");
  }
  return R;
}

}  // namespace

UndoHistory::UndoHistory(std::string Folder) : FFolder(std::move(Folder)) {}

std::string UndoHistory::PathOf(const std::string& Id, const char* Extension) const {
  return FFolder + NewFileWriteSystem()->Separators()[0] + Id + Extension;
}

std::vector<std::string> UndoHistory::Ids() const {
  std::vector<std::string> Found;
  for (const std::string& Name : host::FileNamesIn(FFolder))
    if (Name.size() > 5 && Name.compare(Name.size() - 5, 5, ".json") == 0 && IsId(Name.substr(0, Name.size() - 5)))
      Found.push_back(Name.substr(0, Name.size() - 5));
  std::sort(Found.begin(), Found.end());
  return Found;
}

UndoRecord UndoHistory::Add(const std::string& RegFile, UndoRecord Record) {
  const auto Failed = [&](const std::string& Cause) {
    return Exception("cannot write an undo into the undo history " + FFolder + ": " + Cause);
  };
  const auto Write = [&](const std::string& Path, const std::string& Bytes, bool New) {
    const auto System = NewFileWriteSystem();
    return WriteReplacing(*System, Path, New, [&](FileWriteSystem& Into) {
      return Into.Write(Bytes.data(), Bytes.size()) ? 0 : Into.LastError();
    });
  };
  // The registry file claims the id: a name another process took first is
  // never written over, and the next microsecond is tried. A clock set back
  // since the last undo gives way to the order of the history.
  auto Instant = std::chrono::system_clock::now();
  if (const std::vector<std::string> Found = Ids(); !Found.empty())
    Instant = std::max(Instant, InstantOf(Found.back()) + std::chrono::microseconds(1));
  for (int Try = 0;; ++Try, Instant += std::chrono::microseconds(1)) {
    std::tie(Record.Id, Record.Time) = IdAndTime(Instant);
    Record.CodePage = AnsiCodePage();
    const FileWriteResult Written = Write(PathOf(Record.Id, ".reg"), RegFile, true);
    if (Written.What == FileWriteResult::Outcome::Written) break;
    if (Written.What != FileWriteResult::Outcome::Exists || Try == 1000)
      throw Failed(Written.What == FileWriteResult::Outcome::NotRegular
                       ? Record.Id + ".reg is " + Written.Found.Description + ", not a regular file"
                       : host::SystemError(Written.Error));
  }
  const FileWriteResult Written = Write(PathOf(Record.Id, ".json"), RecordText(Record), true);
  if (Written.What != FileWriteResult::Outcome::Written) {
    host::RemoveFile(PathOf(Record.Id, ".reg"));
    throw Failed(Written.What == FileWriteResult::Outcome::Failed ? host::SystemError(Written.Error)
                                                                  : Record.Id + ".json is in the way");
  }
  DropOldest(Record.Id);
  return Record;
}

void UndoHistory::DropOldest(const std::string& Newest) const {
  std::vector<std::string> Kept = Ids();
  if (Kept.size() > UndoHistorySize)
    for (auto It = Kept.begin(); It != Kept.end() - UndoHistorySize; ++It) {
      // The registry file goes last: an entry without it is no entry.
      host::RemoveFile(PathOf(*It, ".json"));
      host::RemoveFile(PathOf(*It, ".reg"));
    }
  // A registry file without its record: a writer killed between the two,
  // under the update lock this one holds now, so it is nobody's.
  Kept = Ids();
  for (const std::string& Name : host::FileNamesIn(FFolder)) {
    if (Name.size() <= 4 || Name.compare(Name.size() - 4, 4, ".reg") != 0) continue;
    const std::string Id = Name.substr(0, Name.size() - 4);
    if (IsId(Id) && Id < Newest && !std::binary_search(Kept.begin(), Kept.end(), Id))
      host::RemoveFile(PathOf(Id, ".reg"));
  }
}

void UndoHistory::Finish(const UndoRecord& Record) const {
  host::WriteFileDurably(PathOf(Record.Id, ".json"), RecordText(Record));
}

std::vector<UndoRecord> UndoHistory::List() const {
  std::vector<UndoRecord> Out;
  const std::vector<std::string> Found = Ids();
  for (auto It = Found.rbegin(); It != Found.rend(); ++It) {
    try {
      UndoRecord R = RecordOf(host::ReadWholeFile(PathOf(*It, ".json"), MaxRecordSize, "an undo's record"));
      R.Id = *It;
      Out.push_back(std::move(R));
    } catch (const std::exception&) {
      // Damaged or half-written by hand: not listed, and never restored from a list.
    }
  }
  return Out;
}

UndoRecord UndoHistory::Record(const std::string& Id) const {
  const std::vector<std::string> Found = Ids();
  if (!IsId(Id) || !std::binary_search(Found.begin(), Found.end(), Id))
    throw Exception("no undo " + Id + " in the undo history " + FFolder);
  try {
    UndoRecord R = RecordOf(host::ReadWholeFile(PathOf(Id, ".json"), MaxRecordSize, "an undo's record"));
    R.Id = Id;
    return R;
  } catch (const nlohmann::json::exception& E) {
    throw Exception("the record of undo " + Id + " in the undo history " + FFolder + " cannot be read: " + E.what());
  }
}

std::string UndoHistory::RegFile(const std::string& Id) const {
  const UndoRecord R = Record(Id);
  std::string Bytes = host::ReadWholeFile(PathOf(Id, ".reg"), MaxUndoSize, "an undo");
  // ASCII is the same in every ANSI code page, and a version 5.00 file is
  // UTF-16: only other REGEDIT4 text depends on the code page.
  const bool Ansi = Bytes.rfind("REGEDIT4", 0) == 0 && std::any_of(Bytes.begin(), Bytes.end(), [](char C) {
                      return static_cast<unsigned char>(C) >= 0x80;
                    });
  if (Ansi && R.CodePage != AnsiCodePage())
    throw Exception("undo " + Id + " holds text of ANSI code page " +
                    (R.CodePage ? std::to_string(R.CodePage) : std::string("(not recorded)")) +
                    ", and this system runs code page " + std::to_string(AnsiCodePage()) +
                    ": read here, it would put other characters back; restore it where the system runs its code page");
  return Bytes;
}

std::string UndoHistory::Last() const {
  const std::vector<std::string> Found = Ids();
  if (Found.empty()) throw Exception("the undo history " + FFolder + " holds no undo");
  return Found.back();
}

}  // namespace changes
