#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

bin=build/dev/app/ombrine
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting Ombrine under Xvfb (xvfb-run)."
  exec xvfb-run -a "$bin"
fi
exec "$bin"
