// Registry names on Windows: the system's ordinal compare that ignores case,
// of the names as Unicode, which is how the registry itself tells names apart.
#include <windows.h>

#include "setup/ansi_text.h"
#include "setup/ascii.h"
#include "setup/registry_key_path.h"

namespace registry {

namespace {

char Upper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

}  // namespace

int CompareNames(std::string_view A, std::string_view B) {
  if (IsAscii(A) && IsAscii(B)) {
    // What the system's compare gives for ASCII text (it compares the
    // upper-case forms), without converting the names first.
    const size_t Common = A.size() < B.size() ? A.size() : B.size();
    for (size_t I = 0; I < Common; ++I)
      if (Upper(A[I]) != Upper(B[I])) return Upper(A[I]) < Upper(B[I]) ? -1 : 1;
    return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
  }
  const std::u16string WideA = Utf16FromUtf8(A), WideB = Utf16FromUtf8(B);
  const int Order =
      CompareStringOrdinal(reinterpret_cast<const wchar_t*>(WideA.data()), static_cast<int>(WideA.size()),
                           reinterpret_cast<const wchar_t*>(WideB.data()), static_cast<int>(WideB.size()), TRUE);
  return Order == CSTR_LESS_THAN ? -1 : Order == CSTR_GREATER_THAN ? 1 : 0;
}

}  // namespace registry
