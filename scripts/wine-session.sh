#!/usr/bin/env bash
# Starts or stops the Wine session the Windows tests run in:
#   scripts/wine-session.sh start|stop WINE_DIR WINEPREFIX
# start makes the prefix when it is missing (about 700 MB, once per build
# folder) and leaves a persistent wineserver with Wine's services running;
# stop ends them, which also writes the prefix's registry files. Wine's own
# output goes to /dev/null: its background processes would otherwise hold
# the caller's pipe open.
set -euo pipefail
action=$1
wine_dir=$2
export WINEPREFIX=$3
export WINEDEBUG=-all
# No desktop integration, no prompts for Mono or Gecko in a test prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
case $action in
  start)
    mkdir -p "$WINEPREFIX"
    "$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1
    "$wine_dir/wine64" wineboot -i </dev/null >/dev/null 2>&1
    echo "Wine started in $WINEPREFIX"
    ;;
  stop)
    "$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
    echo "Wine stopped"
    ;;
  *)
    echo "usage: $0 start|stop WINE_DIR WINEPREFIX" >&2
    exit 2
    ;;
esac
