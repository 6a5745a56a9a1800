#!/usr/bin/env bash
# Runs one Windows GUI program under wine64 with a time limit, on a virtual X
# display (Xvfb) inside a Wine virtual desktop, which draws the windows'
# frames itself. A GUI program under Wine without a display hangs instead of
# failing, hence the limit.
#   scripts/wine-gui.sh WINE_DIR SECONDS LOG PROGRAM [ARGS...]
# Wine's output goes to LOG, never to a pipe (its background processes would
# hold a pipe open); LOG is printed once the program has ended. With
# OMBRINE_SCREENSHOT=FILE.bmp set, that picture is also written as FILE.png.
set -uo pipefail
wine_dir=$1
seconds=$2
log=$3
shift 3
export WINEDEBUG=-all
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  timeout -k 5 "$seconds" "$wine_dir/wine64" explorer /desktop=Ombrine,1024x768 "$@" </dev/null >"$log" 2>&1 ||
  status=$?
cat "$log"
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "wine-gui: $(basename "$1") did not end within $seconds s"
fi
if [[ -n ${OMBRINE_SCREENSHOT:-} && -s $OMBRINE_SCREENSHOT ]]; then
  png=${OMBRINE_SCREENSHOT%.bmp}.png
  if bmptopnm "$OMBRINE_SCREENSHOT" 2>/dev/null | pnmtopng >"$png" 2>/dev/null; then
    echo "wine-gui: screenshot $png"
  else
    echo "wine-gui: cannot turn $OMBRINE_SCREENSHOT into a PNG (Debian package netpbm)"
  fi
fi
exit "$status"
