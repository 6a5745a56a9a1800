#!/usr/bin/env bash
# The clang-format check of the test command, and the way to pass it.
#   scripts/format.sh            checks every C++ file git knows, except those
#                                listed in .clang-format-pending; fails on any
#                                difference
#   scripts/format.sh FILE...    formats the files in place and takes them off
#                                the pending list
# .clang-format-pending lists files written before .clang-format existed whose
# layout still differs from it; each owner formats theirs when nobody else is
# editing it, so no one's work is reformatted under their hands.
set -euo pipefail
cd "$(dirname "$0")/.."
pending=.clang-format-pending

if [[ $# -gt 0 ]]; then
  clang-format -i "$@"
  for file in "$@"; do
    grep -vxF "$file" "$pending" >"$pending.new" || true
    mv "$pending.new" "$pending"
  done
  exit 0
fi

mapfile -t skip < <(grep -v '^#' "$pending" | sed '/^$/d')
checked=()
while IFS= read -r -d '' file; do
  printf '%s\n' "${skip[@]}" | grep -qxF "$file" && continue
  checked+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
clang-format --dry-run -Werror "${checked[@]}"
echo "clang-format: ${#checked[@]} files match .clang-format; ${#skip[@]} still pending (see $pending)"
