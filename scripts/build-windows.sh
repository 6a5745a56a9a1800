#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64, x64 and x86, and leaves
# for each architecture under dist/ a zip and an MSI package:
#
#   dist/ombrine-VERSION-windows-x64.zip  .msi
#   dist/ombrine-VERSION-windows-x86.zip  .msi
#
# each holding ombrine.exe, ombrine-cli.exe, an example network configuration
# file and a short README. VERSION is CMake's project version. The programs
# carry their C and C++ runtime inside; this script refuses a build that would
# need a DLL beside it.
#
# The same commit gives the same bytes: every time inside the programs, the
# zips and the MSIs is the last commit's time (SOURCE_DATE_EPOCH, when set,
# wins), and the MSI's codes are derived, not drawn at random.
#
# Signing: with OMBRINE_SIGN_PKCS12 (a PKCS#12 file) and
# OMBRINE_SIGN_PASSWORD_FILE (a file holding its password) both set, the
# programs and then the MSIs are signed with osslsigncode (SHA-256), with a
# timestamp from OMBRINE_SIGN_TIMESTAMP_URL when that is set. The password is
# only ever read from its file.
#
#   scripts/build-windows.sh --configure   only prepares and configures the
#                                          two build folders
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
configure_only=false
case ${1:-} in
  "") ;;
  --configure) configure_only=true ;;
  *) echo "usage: $0 [--configure]" >&2; exit 2 ;;
esac

scripts/deps.sh windows

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  if SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) && [[ -n $SOURCE_DATE_EPOCH ]]; then
    :
  else
    # Not a git checkout: the earliest time a zip can hold.
    SOURCE_DATE_EPOCH=315532800
    echo "build-windows: no commit to take the time from; the files carry $(date -u -d "@$SOURCE_DATE_EPOCH" +%F)"
  fi
fi
export SOURCE_DATE_EPOCH

sign=false
if [[ -n ${OMBRINE_SIGN_PKCS12:-} || -n ${OMBRINE_SIGN_PASSWORD_FILE:-} ]]; then
  if [[ -z ${OMBRINE_SIGN_PKCS12:-} || -z ${OMBRINE_SIGN_PASSWORD_FILE:-} ]]; then
    echo "build-windows: signing needs both OMBRINE_SIGN_PKCS12 and OMBRINE_SIGN_PASSWORD_FILE" >&2
    exit 2
  fi
  for f in "$OMBRINE_SIGN_PKCS12" "$OMBRINE_SIGN_PASSWORD_FILE"; do
    [[ -r $f ]] || { echo "build-windows: cannot read $f" >&2; exit 2; }
  done
  sign=true
  echo "build-windows: signing with $OMBRINE_SIGN_PKCS12${OMBRINE_SIGN_TIMESTAMP_URL:+, timestamp from $OMBRINE_SIGN_TIMESTAMP_URL}"
else
  echo "build-windows: unsigned (set OMBRINE_SIGN_PKCS12 and OMBRINE_SIGN_PASSWORD_FILE to sign)"
fi

# Signs a program or a package in place. osslsigncode reads the password from
# its file (-readpass): it appears on no command line and in no log.
sign_file() {
  local file=$1 args=()
  [[ -n ${OMBRINE_SIGN_TIMESTAMP_URL:-} ]] && args+=(-ts "$OMBRINE_SIGN_TIMESTAMP_URL")
  osslsigncode sign -pkcs12 "$OMBRINE_SIGN_PKCS12" -readpass "$OMBRINE_SIGN_PASSWORD_FILE" \
    -h sha256 -n Ombrine "${args[@]}" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
}

# A build folder made in another place (a copied or moved checkout) names its
# old source folder, and CMake refuses it: such a folder starts afresh.
fresh_build_folder() {
  local build=$1 home
  [[ -f $build/CMakeCache.txt ]] || return 0
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  if [[ $(realpath -m "$home") != "$root" ]]; then
    echo "build-windows: $build was configured for $home; starting it afresh"
    rm -rf "$build"
  fi
}

# A version-5 GUID (RFC 4122) from a name: the same name, the same GUID.
derived_guid() {
  python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID("6d0b8a4e-3f1c-4e7a-9a52-0c1f6a2d9b37"), sys.argv[1])).upper())' "$1"
}

mkdir -p dist
for arch in x64 x86; do
  preset=windows-$arch
  build=build/$preset
  echo "== $preset"
  fresh_build_folder "$build"
  # The build itself configures again when a CMakeLists.txt changed; the
  # presets and the toolchain files it does not watch.
  if $configure_only || [[ ! -f $build/CMakeCache.txt ||
    -n $(find CMakePresets.json cmake/toolchains -newer "$build/CMakeCache.txt") ]]; then
    cmake --preset "$preset" >/dev/null
  fi
  $configure_only && continue
  cmake --build --preset "$preset" --target ombrine ombrine-cli
  version=$(<"$build/version.txt")

  name=ombrine-$version-windows-$arch
  stage=dist/$name
  rm -rf "$stage" "$stage.zip" "$stage.msi"
  mkdir -p "$stage"
  # Shipped without symbols or debug information, which stay in the build
  # folder. strip writes SOURCE_DATE_EPOCH as the programs' link time, and the
  # PE checksum of what it writes.
  triplet=$([[ $arch == x64 ]] && echo x86_64 || echo i686)-w64-mingw32
  for exe in "$build/app/win32/ombrine.exe" "$build/cli/ombrine-cli.exe"; do
    "$triplet-strip" --strip-all -o "$stage/$(basename "$exe")" "$exe"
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

  if $sign; then
    for exe in "$stage"/*.exe; do sign_file "$exe"; done
  fi

  # The zip: its entries in a fixed order, with fixed modes and the commit's time.
  touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
  mapfile -t files < <(LC_ALL=C find "$stage" -type f | LC_ALL=C sort)
  python3 scripts/zip-files.py "$stage.zip" "$SOURCE_DATE_EPOCH" dist "${files[@]}"

  # The MSI. wixl takes its sources relative to the current folder. Its
  # product code follows the version (a new version is a new product, which
  # the upgrade code ties to the old one); its package code follows the
  # package's contents.
  cp "$build/ombrine.ico" "$stage/ombrine.ico"
  contents=$(cd "$stage" && LC_ALL=C sha256sum -- * | sha256sum | cut -c1-64)
  product_code=$(derived_guid "product $arch $version")
  package_code=$(derived_guid "package $arch $version $contents $(sha256sum <packaging/windows/ombrine.wxs | cut -c1-64)")
  (cd dist && wixl --arch "$arch" -o "$name.msi" \
    -D Arch="$arch" -D Version="$version" -D Publisher="$(<"$root/$build/publisher.txt")" \
    -D ProductCode="$product_code" -D PackageCode="$package_code" \
    -D Stage="$name" -D Icon="$name/ombrine.ico" \
    "$root/packaging/windows/ombrine.wxs" 2> >(grep -v 'builder.vala:.*unimplemented' >&2))
  python3 scripts/msi-summary.py "dist/$name.msi" "$package_code" "$SOURCE_DATE_EPOCH"
  if $sign; then sign_file "dist/$name.msi"; fi

  rm -rf "$stage"
  echo "dist/$name.zip"
  echo "dist/$name.msi"
done
