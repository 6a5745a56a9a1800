#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

bin=build/dev/app/ombrine
app_dir=$(cd "$(dirname "$bin")" && pwd)
engine_dir=$(cd build/dev/engine && pwd)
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
echo "Registry store: $store (look into it with: build/dev/cli/ombrine-cli reg query 'HKLM\\SOFTWARE\\Halvorn' -s)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting Ombrine under Xvfb (xvfb-run)."
  exec xvfb-run -a "$bin"
fi
exec "$bin"
