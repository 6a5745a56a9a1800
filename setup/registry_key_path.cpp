#include "registry_key_path.h"

namespace registry {

std::optional<std::vector<std::string>> SplitKeyPath(const std::string& Path) {
  if (!Path.empty() && Path.front() == '\\') return std::nullopt;
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find('\\', Start);
    if (End == std::string::npos) End = Path.size();
    if (End > Start) {
      if (End - Start > MaxKeyNameLength) return std::nullopt;
      if (Parts.size() == MaxKeyDepth) return std::nullopt;
      Parts.push_back(Path.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Parts;
}

}  // namespace registry
