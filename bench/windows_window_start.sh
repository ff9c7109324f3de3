#!/usr/bin/env bash
# The window's start under Wine against the Linux window's, in one run on one X server: from
# starting the program to its first painted window (DOVIVI_EXIT_AFTER_FIRST_PAINT ends it right
# there), the two alternated; medians of RUNS runs each (default 11). The Windows program is
# the packaged folder (scripts/windows-package), started from a Wine prefix that is already up,
# as on a Windows machine that is running. Also prints the installer's size.
#   bench/windows_window_start.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-11}
LINUX=$(pwd)/build/bin/didovivi
WINDOWS=$(pwd)/build-windows/package/DI\ Dovivi/didovivi.exe
[ -x "$LINUX" ] || { echo "missing $LINUX" >&2; exit 1; }
[ -f "$WINDOWS" ] || { echo "missing $WINDOWS: run scripts/windows-package" >&2; exit 1; }
DATA=$(mktemp -d)
export WINEPREFIX=$DATA/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null; rm -rf "$DATA"' EXIT
mkdir -p "$DATA/do2vur"
printf '{"terms_accepted": "1.1"}' >"$DATA/do2vur/settings.json"

LOCALAPPDATA=$DATA LINUX=$LINUX WINDOWS=$WINDOWS RUNS=$RUNS xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
  ms() { echo $(( $(date +%s%N) / 1000000 )); }
  median() { sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
  /usr/lib/wine/wineserver64 -p
  /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
  user=$(/usr/lib/wine/wine64 cmd /c "echo %USERNAME%" 2>/dev/null | tr -d "\r")
  windata=$WINEPREFIX/drive_c/users/$user/AppData/Local/do2vur
  mkdir -p "$windata" && cp "$LOCALAPPDATA/do2vur/settings.json" "$windata/"
  # One start of each first, so that both read their files from the page cache.
  DOVIVI_EXIT_AFTER_FIRST_PAINT=1 "$LINUX" >/dev/null 2>&1 || true
  DOVIVI_EXIT_AFTER_FIRST_PAINT=1 /usr/lib/wine/wine64 "$WINDOWS" </dev/null >/dev/null 2>&1 || true
  linux=(); wine=()
  for i in $(seq "$RUNS"); do
    t0=$(ms); DOVIVI_EXIT_AFTER_FIRST_PAINT=1 "$LINUX" >/dev/null 2>&1; t1=$(ms)
    linux+=($((t1 - t0)))
    t0=$(ms); DOVIVI_EXIT_AFTER_FIRST_PAINT=1 /usr/lib/wine/wine64 "$WINDOWS" </dev/null >/dev/null 2>&1; t1=$(ms)
    wine+=($((t1 - t0)))
  done
  l=$(printf "%s\n" "${linux[@]}" | median)
  w=$(printf "%s\n" "${wine[@]}" | median)
  echo "start to first paint, medians of $RUNS runs each:"
  echo "  Linux window:          $l ms"
  echo "  Windows window, Wine:  $w ms   ($(python3 -c "print(f\"{$w/$l:.2f}\")")× the Linux window; goals ≤ 2× and under 1500 ms)"
'
setup=$(ls build-windows/DIDovivi-*-setup.exe 2>/dev/null | head -1)
[ -z "$setup" ] || echo "installer: $(basename "$setup"), $(du -m "$setup" | cut -f1) MB (goal under 60 MB)"
