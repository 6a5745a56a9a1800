#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo and starts the window.
# Only what running needs: the window, the engine stand-in and the command-line
# tool (for looking into the registry store), in build/run; no test framework.
set -euo pipefail
cd "$(dirname "$0")/.."

headless=""
[[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] && headless=headless
scripts/deps.sh run $headless
cmake --preset run >/dev/null
cmake --build --preset run

bin=build/run/app/qt/ombrine
app_dir=$(cd "$(dirname "$bin")" && pwd)
engine_dir=$(cd build/run/engine && pwd)
[[ -f "$engine_dir/libkvxengine.so" ]] || { echo "The engine stand-in was not built: $engine_dir/libkvxengine.so" >&2; exit 1; }

# The demo: a network configuration file beside the program, where the first
# Open starts, and the engine configuration file it names. Both are written
# afresh on every run and live in the build folder, outside the tracked files.
demo_ini="$app_dir/demo-network.ini"
demo_cfg="$app_dir/demo-kvx.cfg"
cat >"$demo_cfg" <<CFG
; KVX engine configuration for the Ombrine demo
[SYSTEM]
NETDIR=$app_dir
SHARED=FALSE
CFG
# Section names are key paths below HKEY_LOCAL_MACHINE\SOFTWARE\Halvorn\.
cat >"$demo_ini" <<INI
; Network installation of the KVX engine: demo workstation settings
[Quorvel]
DLLPATH=$engine_dir
CONFIGFILE01=$demo_cfg
VERSION=3.2
[ZQW32]
ZQAPIPATH=$engine_dir
ZQCLIENTNAME=OMBRINE-DEMO
[Quorvel\\Settings\\SYSTEM\\INIT]
MAXFILEHANDLES=48
CACHESIZE=8192
LOCALSHARE=FALSE
AUTOODBC=FALSE
[Quorvel\\Settings\\DRIVERS\\FLATFILE\\INIT]
TYPE=FILE
VERSION=1.0
[Quorvel\\Settings\\DATABASES\\DEMO\\DB INFO]
TYPE=STANDARD
PATH=$app_dir
ENABLE SCHEMA CACHE=FALSE
INI

# The registry store: OMBRINE_REGISTRY when set, else the per-user default.
store="${OMBRINE_REGISTRY:-${XDG_DATA_HOME:-${HOME:-~}/.local/share}/ombrine/registry.db}"
echo "Demo network configuration file: $demo_ini"
echo "Registry store: $store (look into it with: build/run/cli/ombrine-cli reg query 'HKLM\\SOFTWARE\\Halvorn' -s)"

if [[ -n "$headless" ]]; then
  # xvfb-run picks a free display; the window learns it, and the key to it (the
  # authority file, removed again however the run ends), from its environment,
  # and so does the message below.
  auth_dir=$(mktemp -d)
  trap 'rm -rf "$auth_dir"' EXIT
  echo "No display found: Ombrine starts on a virtual display (Xvfb), which shows nothing here."
  xvfb-run -a -f "$auth_dir/Xauthority" -s "-screen 0 1280x1024x24" bash -c '
    echo "Virtual display: $DISPLAY"
    echo "Screenshot, from another terminal:"
    echo "  XAUTHORITY=$XAUTHORITY xwd -root -display $DISPLAY | xwdtopnm 2>/dev/null | pnmtopng > ombrine.png"
    echo "Ombrine runs until its window is closed; Ctrl-C stops it here."
    exec "$1"' run.sh "$bin"
  exit
fi
exec "$bin"
