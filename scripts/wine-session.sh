#!/usr/bin/env bash
# Starts or stops the Wine session the Windows tests run in, or looks at what
# the tests left in it:
#   scripts/wine-session.sh start|stop|left WINE_DIR WINEPREFIX
# start makes the prefix when it is missing and leaves a persistent wineserver
# with Wine's services running; stop ends them, which also writes the
# prefix's registry files; left fails, naming them, when the prefix's
# temporary folders hold a test's folder (ombrine-test-*): every test removes
# its own, whatever its outcome, so one found there is a fault. It removes
# them then, so the next run starts clean; start removes those an earlier,
# interrupted or older run left, so left judges this run alone. Wine's own
# output goes to /dev/null: its background processes would otherwise hold the
# caller's pipe open.
#
# Making a prefix runs Wine's setup, 64- and 32-bit (about 8 s where the
# kernel runs 32-bit programs, over two minutes where they run under CPU
# emulation). So it is made once per Wine installation, in the user's cache
# (${XDG_CACHE_HOME:-~/.cache}/ombrine/), and each build folder gets a copy.
set -euo pipefail
action=$1
wine_dir=$2
export WINEPREFIX=$3
export WINEDEBUG=-all
# No desktop integration, no prompts for Mono or Gecko in a test prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# A fresh prefix in $1, made by Wine's own setup; Wine's services stopped.
make_prefix() {
  WINEPREFIX=$1 "$wine_dir/wine64" wineboot -i </dev/null >/dev/null 2>&1
  WINEPREFIX=$1 "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
}

# The test folders in the prefix's temporary folders, into the array left.
find_left() {
  mapfile -t left < <(find "$WINEPREFIX/drive_c/users" "$WINEPREFIX/drive_c/windows/temp" -maxdepth 5 \
    -name 'ombrine-test-*' -prune 2>/dev/null)
}

case $action in
  start)
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      rm -rf "$WINEPREFIX"
      # The template is valid for this Wine (its files and version) and this
      # setup (the overrides above); a new Wine makes a new one.
      key=$( { "$wine_dir/wine64" --version; ls -l --time-style=+%s "$wine_dir" /usr/share/wine/wine.inf 2>/dev/null
               ls "$wine_dir/wine" 2>/dev/null; echo "$WINEDLLOVERRIDES"; } | sha256sum | cut -c1-16)
      cache=${XDG_CACHE_HOME:-$HOME/.cache}/ombrine
      template=$cache/wineprefix-$key
      mkdir -p "$cache"
      (
        # One maker at a time; the others wait and copy its result.
        flock 9
        if [[ ! -f $template/system.reg ]]; then
          rm -rf "$template.new"
          mkdir -p "$template.new"
          make_prefix "$template.new"
          mv "$template.new" "$template"
        fi
      ) 9>"$cache/wineprefix.lock"
      mkdir -p "$(dirname "$WINEPREFIX")"
      cp -a "$template" "$WINEPREFIX"
    fi
    # A server still running for this prefix (a run that was interrupted
    # before its stop) refuses a second one; the session then goes on in it.
    "$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1 || true
    "$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1
    find_left
    if ((${#left[@]})); then
      rm -rf "${left[@]}"
      echo "removed ${#left[@]} test folders an earlier run left in $WINEPREFIX"
    fi
    echo "Wine started in $WINEPREFIX"
    ;;
  stop)
    "$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
    echo "Wine stopped"
    ;;
  left)
    find_left
    if ((${#left[@]})); then
      echo "left behind by the tests in $WINEPREFIX:"
      find "${left[@]}" | sed 's/^/  /'
      rm -rf "${left[@]}"
      exit 1
    fi
    echo "nothing left behind by the tests in $WINEPREFIX"
    ;;
  *)
    echo "usage: $0 start|stop|left WINE_DIR WINEPREFIX" >&2
    exit 2
    ;;
esac
