// The context texts of the engine's error record, for the import layer and the
// engine stand-in alike: each field holds KVX_MSG_LEN - 1 characters.
#pragma once

#include <string>

#include "kvxapi.h"

// Reason followed by Path, fitted to one context field. The reason comes first
// and is kept whole where it fits; a long path loses its start, marked "...",
// since its end names the file. A deep installation folder must never push the
// reason out of the record.
inline std::string KvxContextText(const std::string& Reason, const std::string& Path) {
  constexpr size_t Room = KVX_MSG_LEN - 1;
  const std::string Elision = "...";
  if (Reason.size() + Path.size() <= Room) return Reason + Path;
  if (Reason.size() + Elision.size() >= Room) return Reason.substr(0, Room);
  return Reason + Elision + Path.substr(Path.size() - (Room - Reason.size() - Elision.size()));
}
