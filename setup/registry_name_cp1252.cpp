// Registry names off Windows: Windows-1252 text, compared after FoldName, as
// the store compares them.
#include "registry_key_path.h"

namespace registry {

int CompareNames(std::string_view A, std::string_view B) {
  const std::string FoldedA = FoldName(A), FoldedB = FoldName(B);
  // As unsigned bytes, the order the store's folded column sorts in.
  const size_t Common = FoldedA.size() < FoldedB.size() ? FoldedA.size() : FoldedB.size();
  for (size_t I = 0; I < Common; ++I) {
    const auto X = static_cast<unsigned char>(FoldedA[I]), Y = static_cast<unsigned char>(FoldedB[I]);
    if (X != Y) return X < Y ? -1 : 1;
  }
  return FoldedA.size() < FoldedB.size() ? -1 : FoldedA.size() > FoldedB.size() ? 1 : 0;
}

}  // namespace registry
