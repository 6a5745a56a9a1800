#!/usr/bin/env bash
# clang-tidy (.clang-tidy) on every C++ source of the repository, with the
# compile commands of the ci build (the fuzz harnesses: of the fuzz build).
# A file is checked again only when it, a header of ours, a .clang-tidy or
# clang-tidy itself changed since it last passed.
set -euo pipefail
cd "$(dirname "$0")/.."

stamps=build/tidy-stamps
mkdir -p "$stamps"
shared=$( { clang-tidy --version; find . -name .clang-tidy -not -path "./build/*" | sort | xargs cat; git ls-files -z '*.h' | xargs -0 cat; } | sha256sum | cut -c1-64)

todo=()
while IFS= read -r -d '' file; do
  build=build/ci
  [[ $file == fuzz/* ]] && build=build/fuzz
  grep -q "\"file\": \"$PWD/$file\"" "$build/compile_commands.json" || continue
  key=$(cat "$file" | sha256sum | cut -c1-64)
  stamp=$stamps/${file//\//_}
  [[ -f $stamp && $(cat "$stamp") == "$shared $key" ]] && continue
  todo+=("$build" "$file" "$shared $key" "$stamp")
done < <(git ls-files -z '*.cpp')

if [[ ${#todo[@]} -eq 0 ]]; then
  echo "clang-tidy: nothing changed since the last clean check"
  exit 0
fi
echo "clang-tidy: checking $(( ${#todo[@]} / 4 )) files"
# Two at a time; each passing file gets its stamp.
printf '%s\0' "${todo[@]}" | xargs -0 -n 4 -P 2 sh -c '
  clang-tidy --quiet -p "$0" --extra-arg=-Wno-error "$1" 2>/dev/null && echo "$2" > "$3"
'
echo "clang-tidy: clean"
