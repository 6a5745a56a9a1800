#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64, x64 and x86, and packs each
# build into a zip under dist/: ombrine.exe, ombrine-cli.exe, an example
# network configuration file and a short README. The programs carry their C
# and C++ runtime inside; this script refuses a build that would need a DLL
# beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh windows
mkdir -p dist
for arch in x64 x86; do
  preset=windows-$arch
  build=build/$preset
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target ombrine ombrine-cli

  stage=dist/ombrine-windows-$arch
  rm -rf "$stage" "$stage.zip"
  mkdir -p "$stage"
  # Shipped without their debug information, which stays in the build folder.
  triplet=$([[ $arch == x64 ]] && echo x86_64 || echo i686)-w64-mingw32
  for exe in "$build/app/win32/ombrine.exe" "$build/cli/ombrine-cli.exe"; do
    "$triplet-strip" --strip-debug -o "$stage/$(basename "$exe")" "$exe"
  done
  # Windows' own editors expect CR LF.
  for f in README.txt demo-network.ini; do
    sed 's/$/\r/' "packaging/windows/$f" >"$stage/$f"
  done

  # Only the system's own DLLs may be imported.
  objdump=$triplet-objdump
  for exe in "$stage"/*.exe; do
    if "$objdump" -p "$exe" | grep -i 'DLL Name' | grep -qiE 'libstdc|libgcc|libwinpthread'; then
      echo "build-windows: $exe needs a runtime DLL beside it:" >&2
      "$objdump" -p "$exe" | grep -i 'DLL Name' >&2
      exit 1
    fi
  done

  (cd dist && cmake -E tar cf "ombrine-windows-$arch.zip" --format=zip "ombrine-windows-$arch")
  rm -rf "$stage"
  echo "dist/ombrine-windows-$arch.zip"
done
