#!/usr/bin/env bash
# Checks the Windows release that scripts/build-windows.sh makes:
#   1. signing: with a throwaway certificate, the programs and the MSIs are
#      signed and osslsigncode verifies them; the password shows nowhere;
#   2. the shipped programs: link time from the commit, no symbols, the right
#      PE checksum, the version information from CMake's project version, the
#      event log's message table;
#   3. reproducible: the programs relinked and everything packed again gives
#      the same bytes; a copied checkout (its build folder naming the old
#      place) configures again;
#   4. the MSIs under Wine (64-bit msiexec only; no 32-bit program is run):
#      silent install of x64 and x86, the files, the Start menu shortcut and
#      the uninstall entry and the event source of the Application log; the
#      installed x64 CLI runs, applies the example file and reports it; an
#      upgrade from a lower version leaves one installation; an older
#      package over a newer one is refused with its message; uninstall removes
#      the files, the shortcut and the event source, and leaves the applied
#      settings.
# Leaves the unsigned packages in dist/. Prints "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/release-check
mkdir -p "$work"
wine_dir=/usr/lib/wine
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

passed=0 failed=0
check() { # check "what" command...: passes when the command succeeds
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    passed=$((passed + 1))
    echo "ok      $what"
  else
    failed=$((failed + 1))
    echo "FAILED  $what"
    sed 's/^/        /' "$work/check.out" | head -20
    [[ -s $work/wine.out ]] && sed 's/^/        wine: /' "$work/wine.out" | head -10
  fi
}
step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }
fail_now() { echo "release-check: $*" >&2; echo "$passed passed, $((failed + 1)) failed"; exit 1; }

scripts/deps.sh >/dev/null || fail_now "scripts/deps.sh could not install what the checks need"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
version=$(sed -n 's/^project(Ombrine VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail_now "no version in CMakeLists.txt's project()"
pkg() { echo "dist/ombrine-$version-windows-$1.$2"; }
unpack() { # unpack ZIP DIR
  rm -rf "$2" && mkdir -p "$2" && python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"
}

step "Signed build with a throwaway certificate"
certs=$work/certs
rm -rf "$certs" && mkdir -p "$certs" && chmod 700 "$certs"
password="throwaway-$RANDOM$RANDOM"
printf '%s' "$password" >"$certs/password"
# The key stays unencrypted in its own folder for the moment it takes to pack
# it into the PKCS#12 file, which the password protects.
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Ombrine release check" -noenc \
  -keyout "$certs/key.pem" -out "$certs/cert.pem" >/dev/null 2>&1 &&
  openssl pkcs12 -export -inkey "$certs/key.pem" -in "$certs/cert.pem" \
    -out "$certs/cert.p12" -passout "file:$certs/password" >/dev/null 2>&1 &&
  rm "$certs/key.pem" ||
  fail_now "openssl could not make the throwaway certificate"
OMBRINE_SIGN_PKCS12=$certs/cert.p12 OMBRINE_SIGN_PASSWORD_FILE=$certs/password \
  scripts/build-windows.sh >"$work/signed.log" 2>&1 || { cat "$work/signed.log"; fail_now "the signed build failed"; }
check "the signed build says it signs" grep -q "^build-windows: signing with" "$work/signed.log"
check "the password is in no log" bash -c '! grep -qF "$1" "$2"' _ "$password" "$work/signed.log"
for arch in x64 x86; do
  unpack "$(pkg "$arch" zip)" "$work/signed-$arch"
  for f in "$work/signed-$arch"/*/ombrine.exe "$work/signed-$arch"/*/ombrine-cli.exe "$(pkg "$arch" msi)"; do
    check "signed and verified: $arch $(basename "$f")" osslsigncode verify -CAfile "$certs/cert.pem" -in "$f"
  done
  check "PE checksums right after signing ($arch)" python3 scripts/pe-check.py "$SOURCE_DATE_EPOCH" "$work/signed-$arch"/*/*.exe
done
check "one variable without the other is refused" \
  bash -c '! OMBRINE_SIGN_PKCS12=$1 scripts/build-windows.sh --configure' _ "$certs/cert.p12"

step "Unsigned build"
scripts/build-windows.sh >"$work/build1.log" 2>&1 || { cat "$work/build1.log"; fail_now "the build failed"; }
check "the unsigned build says so in one line" test "$(grep -c '^build-windows: unsigned' "$work/build1.log")" = 1
rm -rf "$work/first" && mkdir -p "$work/first" && cp dist/ombrine-"$version"-windows-* "$work/first/"
for arch in x64 x86; do
  for ext in zip msi; do
    check "$(pkg "$arch" "$ext") is there" test -s "$(pkg "$arch" "$ext")"
  done
  check "the MSI's ProductVersion is $version ($arch)" \
    bash -c 'msiinfo export "$1" Property | tr -d "\r" | grep -qx "ProductVersion	$2"' _ "$(pkg "$arch" msi)" "$version"
  check "the MSI runs no custom action ($arch)" \
    bash -c 'test "$(msiinfo export "$1" CustomAction | wc -l)" -le 3' _ "$(pkg "$arch" msi)"
  unpack "$(pkg "$arch" zip)" "$work/unsigned-$arch"
  programs=("$work/unsigned-$arch"/*/*.exe)
  check "shipped programs: commit time, stripped, PE checksum ($arch)" \
    python3 scripts/pe-check.py "$SOURCE_DATE_EPOCH" "${programs[@]}"
  check "the build folder keeps the debug information ($arch)" \
    bash -c '"$1" -h "$2" | grep -q "\.debug_info"' _ "$([[ $arch == x64 ]] && echo x86_64 || echo i686)-w64-mingw32-objdump" \
    "build/windows-$arch/cli/ombrine-cli.exe"
  triplet=$([[ $arch == x64 ]] && echo x86_64 || echo i686)-w64-mingw32
  for exe in "${programs[@]}"; do
    "$triplet-windres" --input-format=coff -O rc -i "$exe" >"$work/resources.rc" 2>/dev/null
    check "version information, icon and event texts of $arch $(basename "$exe")" bash -c '
      set -e
      for field in FileVersion ProductVersion; do grep -q "VALUE \"$field\", \"$2\"" "$1"; done
      grep -q "FILEVERSION ${2//./, }, 0" "$1"
      for field in CompanyName LegalCopyright FileDescription; do grep -q "VALUE \"$field\", \"..*\"" "$1"; done
      grep -q "VALUE \"ProductName\", \"Ombrine\"" "$1"
      grep -q "RT_GROUP_ICON" "$1"
      grep -q "RT_MESSAGETABLE" "$1"' _ "$work/resources.rc" "$version"
  done
done

step "Reproducible: relink and pack again"
rm -f build/windows-x64/app/win32/ombrine.exe build/windows-x64/cli/ombrine-cli.exe \
  build/windows-x86/app/win32/ombrine.exe build/windows-x86/cli/ombrine-cli.exe
scripts/build-windows.sh >"$work/build2.log" 2>&1 || { cat "$work/build2.log"; fail_now "the second build failed"; }
check "the programs were linked again" grep -q "Linking CXX executable cli/ombrine-cli.exe" "$work/build2.log"
for f in "$work"/first/*; do
  check "same bytes twice: $(basename "$f")" cmp "$f" "dist/$(basename "$f")"
done

step "A copied checkout configures again"
copy=$work/copied-checkout
rm -rf "$copy" && mkdir -p "$copy/build/windows-x64" "$copy/build/windows-x86"
git ls-files -z --cached --others --exclude-standard | (cd "$root" && xargs -0 cp --parents -t "$copy" 2>/dev/null)
cp build/windows-x64/CMakeCache.txt "$copy/build/windows-x64/"
cp build/windows-x86/CMakeCache.txt "$copy/build/windows-x86/"
check "a copy with the original's build folders configures" "$copy/scripts/build-windows.sh" --configure
check "...and its build folders name the copy" grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$copy" "$copy/build/windows-x64/CMakeCache.txt"
rm -rf "$copy"

step "The MSIs under Wine"
# Wine's background processes keep whatever output they inherit: Wine starts
# here with its output sent to /dev/null, and every Wine command below writes
# to files, never to a pipe. The prefix is made again when a run stopped
# half-way (its installations would stand in the way).
[[ -e $work/wine-dirty ]] && rm -rf "$WINEPREFIX"
touch "$work/wine-dirty"
# A copy of the Windows tests' prefix, when there is one, is ready sooner
# than a new one.
if [[ ! -d $WINEPREFIX && -f build/windows-x64/wineprefix/system.reg ]]; then
  cp -a build/windows-x64/wineprefix "$WINEPREFIX"
fi
scripts/wine-session.sh start "$wine_dir" "$WINEPREFIX" >/dev/null
trap 'scripts/wine-session.sh stop "$wine_dir" "$WINEPREFIX" >/dev/null' EXIT
wine() { "$wine_dir/wine64" "$@" </dev/null >"$work/wine.out" 2>&1; }
winpath() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }
msiexec() { wine msiexec "$@"; }
# reg prints something for every query, a key it cannot find included; no
# output at all means Wine never ran it (seen now and then on a loaded
# machine), so it is asked again.
reg_query() {
  local status
  for _ in 1 2 3; do
    if wine reg query "$@"; then status=0; else status=$?; fi
    [[ -s $work/wine.out ]] && return "$status"
    sleep 1
  done
  return 1
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
drive_c=$WINEPREFIX/drive_c
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# A per-machine shortcut belongs in the all-users Start menu; Wine's
# Windows Installer puts it into the user's, so either one will do here.
shortcut() {
  local f
  for f in "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ombrine.lnk" \
    "$drive_c/users/${USER:-$(id -un)}/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ombrine.lnk"; do
    [[ -e $f ]] && { echo "$f"; return 0; }
  done
  return 1
}
no_shortcut() { ! shortcut; }
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Ombrine'
# The event source names the installed ombrine-cli.exe, which holds the
# texts, for error, warning and information events.
event_source_names() { # event_source_names 'C:\Program Files\Ombrine'
  reg_query "$event_source" || return 1
  tr -d '\r' <"$work/wine.out" | grep -qxF "    EventMessageFile    REG_SZ    $1\ombrine-cli.exe" &&
    tr -d '\r' <"$work/wine.out" | grep -qx '    TypesSupported    REG_DWORD    0x7'
}
no_event_source() { ! "$wine_dir/wine64" reg query "$event_source" </dev/null >/dev/null 2>&1; }
shortcut_leads_to_program() { local f; f=$(shortcut) && grep -qa "ombrine.exe" "$f"; }

# A package of a lower version, made here from the same files.
lower=0.0.1
unpack "$(pkg x64 zip)" "$work/lower"
cp build/windows-x64/ombrine.ico "$work/lower/ombrine.ico"
(cd "$work/lower" && wixl --arch x64 -o lower.msi -D Arch=x64 -D Version=$lower -D Publisher="Ombrine project" \
  -D ProductCode=5A0C1E3F-7B2D-4C1A-9E8F-000000000001 -D PackageCode=5A0C1E3F-7B2D-4C1A-9E8F-000000000002 \
  -D Stage="ombrine-$version-windows-x64" -D Icon=ombrine.ico "$root/packaging/windows/ombrine.wxs" 2>/dev/null) ||
  fail_now "wixl could not make the lower version's package"
lower_msi=$work/lower/lower.msi
x64_msi=$(pkg x64 msi)
x86_msi=$(pkg x86 msi)
x64_code=$(product_code "$x64_msi")
x86_code=$(product_code "$x86_msi")
dir64="$drive_c/Program Files/Ombrine"
dir32="$drive_c/Program Files (x86)/Ombrine"

check "lower version $lower installs silently" msiexec /i "$(winpath "$lower_msi")" /qn
check "version $version installs over it silently (exit 0)" msiexec /i "$(winpath "$x64_msi")" /qn
check "the files are in Program Files\\Ombrine" bash -c 'cd "$1" && ls ombrine.exe ombrine-cli.exe README.txt demo-network.ini' _ "$dir64"
check "the installed programs are version $version's" cmp "$dir64/ombrine-cli.exe" "$work/unsigned-x64/ombrine-$version-windows-x64/ombrine-cli.exe"
check "the Start menu shortcut leads to ombrine.exe" shortcut_leads_to_program
reg_query "$uninstall_key\\$x64_code"
cp "$work/wine.out" "$work/uninstall-entry.txt"
check "the uninstall entry: name, publisher, version" bash -c '
  set -e
  grep -q "DisplayName.*REG_SZ.*Ombrine" "$1"
  grep -q "Publisher.*REG_SZ.*Ombrine project" "$1"
  grep -q "DisplayVersion.*REG_SZ.*$2" "$1"' _ "$work/uninstall-entry.txt" "$version"
# Add/Remove Programs shows a Windows Installer product's icon from its
# registration (ProductIcon), a copy of the package's icon.
reg_query 'HKLM\Software\Classes\Installer\Products' /s
check "the uninstall entry's icon" bash -c 'grep "ProductIcon.*REG_SZ" "$1" | grep -qF "\\$2\\ombrine.ico" &&
  test -s "$3/windows/Installer/$2/ombrine.ico"' _ "$work/wine.out" "$x64_code" "$drive_c"
reg_query "$uninstall_key" /s
cp "$work/wine.out" "$work/uninstall-entries.txt"
check "one installation of Ombrine after the upgrade" test "$(grep -c 'DisplayName.*REG_SZ.*Ombrine' "$work/uninstall-entries.txt")" = 1
check "the lower version's entry is gone" bash -c '! grep -qi "5A0C1E3F-7B2D-4C1A-9E8F-000000000001" "$1"' _ "$work/uninstall-entries.txt"

wine "C:\\Program Files\\Ombrine\\ombrine-cli.exe" --version
cp "$work/wine.out" "$work/version.txt"
check "the installed CLI runs: --version says $version" grep -qx "ombrine-cli $version.*" "$work/version.txt"
check "the event source of the Application log names the installed CLI" event_source_names 'C:\Program Files\Ombrine'
# Wine traces what ReportEventW is given instead of keeping a log.
applied_event() {
  WINEDEBUG=+eventlog "$wine_dir/wine64" "C:\\Program Files\\Ombrine\\ombrine-cli.exe" apply \
    "C:\\Program Files\\Ombrine\\demo-network.ini" </dev/null >"$work/wine.out" 2>"$work/events.txt" &&
    grep -q 'ReportEventW (.*,0x0004,0x0000,0x000003e8,' "$work/events.txt" &&
    grep -qF 'eventlog:ReportEventW L"C:\\Program Files\\Ombrine\\demo-network.ini"' "$work/events.txt"
}
check "the installed CLI applies the installed example file, and reports it (event 1000)" applied_event
check "the applied settings are in the registry" reg_query 'HKLM\Software\Wow6432Node\Halvorn\Quorvel' /v DLLPATH

rm -f "$work/downgrade.log"
msiexec /i "$(winpath "$lower_msi")" /qn /l*v "$(winpath "$work")\\downgrade.log"
status=$?
# 1603, fatal error during installation (a Unix exit status keeps its low byte).
check "an older package over the newer one is refused (exit 1603)" test "$status" = $((1603 % 256))
check "...by its launch condition, which found the newer version" bash -c '
  grep -q "WIX_DOWNGRADE_DETECTED = $2" "$1" && grep -q "LaunchConditions. Return value [03]" "$1"' _ "$work/downgrade.log" "$x64_code"
# Windows shows or logs this message; Wine's Windows Installer does neither.
check "...whose message says why" bash -c 'msiinfo export "$1" LaunchCondition | grep -q "NOT WIX_DOWNGRADE_DETECTED	A newer version of Ombrine is already installed."' _ "$lower_msi"
check "...and version $version stays installed" reg_query "$uninstall_key\\$x64_code" /v DisplayVersion

check "uninstall is silent (exit 0)" msiexec /x "$(winpath "$x64_msi")" /qn
check "the program files are gone" bash -c '! ls "$1"/*.exe "$1"/*.ini "$1"/*.txt' _ "$dir64"
check "the shortcut is gone" no_shortcut
check "the event source is gone" no_event_source
check "the uninstall entry is gone" bash -c '! "$@"' _ "$wine_dir/wine64" reg query "$uninstall_key\\$x64_code"
check "the applied settings stay" reg_query 'HKLM\Software\Wow6432Node\Halvorn\Quorvel' /v DLLPATH

check "the x86 package installs silently" msiexec /i "$(winpath "$x86_msi")" /qn
check "its files are in Program Files (x86)\\Ombrine" bash -c 'cd "$1" && ls ombrine.exe ombrine-cli.exe README.txt demo-network.ini' _ "$dir32"
check "its shortcut is there" shortcut
check "its event source names its CLI" event_source_names 'C:\Program Files (x86)\Ombrine'
check "its uninstall entry is in the 32-bit view" reg_query "HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$x86_code" /v DisplayName
check "the x86 package uninstalls silently" msiexec /x "$(winpath "$x86_msi")" /qn
check "its files are gone" bash -c '! ls "$1"/*.exe' _ "$dir32"
check "its shortcut is gone" no_shortcut
check "its event source is gone" no_event_source

# The prefix is clean again only when every check passed.
[[ $failed -eq 0 ]] && rm -f "$work/wine-dirty"

step "Done"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
