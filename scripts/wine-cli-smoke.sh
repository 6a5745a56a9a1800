#!/usr/bin/env bash
# A smoke run of the x86 ombrine-cli.exe under Wine's 32-bit loader, for the
# x86 tests, where each new 32-bit Wine process may cost a minute of CPU
# emulation and the CLI's table of cases would take too long:
#   scripts/wine-cli-smoke.sh WINE WINE64 CLI_EXE ENGINE_DIR WORK_DIR
# It applies a network file whose DLLPATH names the built engine stand-in,
# with the engine test, then reads the values back with the 64-bit reg.exe
# below WOW6432Node, where a 32-bit program's writes land, and finds the
# event the apply reported in Wine's trace of ReportEventW. It prints
# "cli smoke: passed" only when all of that held. Wine's output goes to files:
# its background processes would hold a pipe open.
set -euo pipefail
wine=$1
wine64=$2
cli=$3
engine_dir=$4
work=$5

rm -rf "$work"
mkdir -p "$work"
# Windows names for the build folder's files: drive Z: is the root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

printf 'configuration\n' >"$work/kvx.cfg"
cat >"$work/net.ini" <<INI
[Quorvel]
DLLPATH=$(winpath "$engine_dir")
CONFIGFILE01=$(winpath "$work/kvx.cfg")
[ZQW32]
ZQAPIPATH=C:\\ZQ
[Quorvel\\Settings\\SYSTEM\\INIT]
MAXFILEHANDLES=60
INI

key='HKLM\Software\Wow6432Node\Halvorn'
"$wine64" reg delete "$key" /f </dev/null >/dev/null 2>&1 || true

status=0
# Wine traces the event the apply reports (ReportEventW) on standard error.
WINEDEBUG=+eventlog "$wine" "$cli" apply "$(winpath "$work/net.ini")" --test-engine </dev/null >"$work/apply.out" 2>"$work/apply.err" || status=$?
"$wine64" reg query "$key" /s </dev/null >"$work/query.out" 2>/dev/null || true
"$wine64" reg delete "$key" /f </dev/null >/dev/null 2>&1 || true

echo "apply exit status: $status"
echo "--- output"
tr -d '\r' <"$work/apply.out"
echo "--- errors"
tr -d '\r' <"$work/apply.err"
echo "--- reg query $key /s"
tr -d '\r' <"$work/query.out"

failed=0
expect() {
  if ! tr -d '\r' <"$1" | grep -qE "$2"; then
    echo "cli smoke: missing in $(basename "$1"): $2"
    failed=1
  fi
}
[[ $status -eq 0 ]] || { echo "cli smoke: apply exited with $status"; failed=1; }
expect "$work/apply.out" '^Update / create successful$'
expect "$work/apply.out" '^All tests completed successfully$'
expect "$work/apply.err" 'ReportEventW \(.*,0x0004,0x0000,0x000003e8,.*,0x000b,'
expect "$work/apply.err" 'eventlog:ReportEventW L"Update / create successful"$'
expect "$work/query.out" '^HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Halvorn\\Quorvel$'
expect "$work/query.out" '^ +DLLPATH +REG_SZ +Z:'
expect "$work/query.out" '^ +ZQAPIPATH +REG_SZ +C:\\ZQ$'
expect "$work/query.out" '^ +MAXFILEHANDLES +REG_SZ +60$'
[[ $failed -eq 0 ]] && echo "cli smoke: passed"
exit $failed
