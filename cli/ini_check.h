// The warnings of `check`: what the INI rules silently drop or change in a
// network configuration file, and section names the registry would refuse,
// each with the line it is on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct CheckWarning {
  uint32_t Line;     // from 1; 0 for a note about the whole file
  std::string Code;  // a short tag a script can filter on, e.g. "repeated-section"
  std::string Text;
};

// The warnings for the bytes of one file, in line order.
std::vector<CheckWarning> CheckIniText(const std::string& Bytes);

}  // namespace cli
