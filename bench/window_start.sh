#!/usr/bin/env bash
# Start-up of the window under Xvfb: from starting the program to its first painted window
# (DOVIVI_EXIT_AFTER_FIRST_PAINT ends it right there), next to "didovivi --selftest" as the
# yardstick measured in the same run (loading the program and its libraries, no window).
# Medians of RUNS runs each (default 15).
#   bench/window_start.sh [BUILD_DIR] [RUNS]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-15}
PROGRAM=$(cd "$BUILD/bin" && pwd)/didovivi
[ -x "$PROGRAM" ] || { echo "missing $PROGRAM (build the didovivi target)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed" >&2; exit 1; }
DATA=$(mktemp -d)
trap 'rm -rf "$DATA"' EXIT
mkdir -p "$DATA/do2vur"
printf '{"terms_accepted": "1.1"}' > "$DATA/do2vur/settings.json"

# Everything inside one X server, so its own start-up is not counted.
LOCALAPPDATA=$DATA PROGRAM=$PROGRAM RUNS=$RUNS xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
  ms() { echo $(( $(date +%s%N) / 1000000 )); }
  median() { sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
  "$PROGRAM" --selftest "$LOCALAPPDATA/warm.txt" >/dev/null 2>&1 || true
  DOVIVI_EXIT_AFTER_FIRST_PAINT=1 "$PROGRAM" >/dev/null 2>&1 || true
  window=(); selftest=()
  for i in $(seq "$RUNS"); do
    t0=$(ms); DOVIVI_EXIT_AFTER_FIRST_PAINT=1 "$PROGRAM" >/dev/null 2>&1; t1=$(ms)
    window+=($((t1 - t0)))
    t0=$(ms); "$PROGRAM" --selftest "$LOCALAPPDATA/report.txt" >/dev/null 2>&1; t1=$(ms)
    selftest+=($((t1 - t0)))
  done
  w=$(printf "%s\n" "${window[@]}" | median)
  s=$(printf "%s\n" "${selftest[@]}" | median)
  echo "start to first paint: median ${w} ms over ${RUNS} runs (bound: 500 ms)"
  echo "yardstick didovivi --selftest: median ${s} ms"
'
