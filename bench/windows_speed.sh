#!/usr/bin/env bash
# The Windows tool under Wine against the Linux tool, side by side in one run: `info --no-cache`
# of the 50 MB plan, whole process, the two alternated round by round so that both see the
# same machine load; medians over all rounds. The Wine prefix is booted and its server kept up
# first, as it is on a Windows machine that is running; what is timed is the tool.
#   bench/windows_speed.sh [PLAN.dxf]     (default $DOVIVI_BENCH_DIR/plan_50mb.dxf, DIR /tmp)
# Needs hyperfine, the Linux build (build/) and the Windows build (build-windows/, with the
# libraries of scripts/windows-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${DOVIVI_BENCH_DIR:-/tmp}
DXF=${1:-$DIR/plan_50mb.dxf}
ROUNDS=${ROUNDS:-3}
LINUX=${DOVIVI_BUILD_DIR:-build}/bin/didovivi-cli
WINDOWS=build-windows/bin/didovivi-cli.exe
[ -f "$DXF" ] || /usr/bin/python3 ../shared/bench/gen_big_dxf.py --size-mb 50 --seed 1 -o "$DXF" >/dev/null
prefix=${DOVIVI_WINDOWS_PREFIX:-$(scripts/windows-deps --path)}

OUT=$(mktemp -d)
export WINEPREFIX=$OUT/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEPATH="Z:$prefix/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"
unset DISPLAY WAYLAND_DISPLAY
/usr/lib/wine/wineserver64 -p
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver64 -k; rm -rf "$OUT"' EXIT

median() { python3 -c 'import statistics,sys; print(f"{statistics.median(float(x) for x in sys.argv[1:]):.3f}")' "$@"; }
times_of() { python3 -c 'import json,sys; print(" ".join(str(t) for t in json.load(open(sys.argv[1]))["results"][0]["times"]))' "$1"; }

linux=() windows=()
for r in $(seq "$ROUNDS"); do
  hyperfine -N -w 1 -r 5 --export-json "$OUT/l.json" "$LINUX info --no-cache $DXF" >/dev/null
  linux+=($(times_of "$OUT/l.json"))
  hyperfine -N -w 1 -r 5 --export-json "$OUT/w.json" "/usr/lib/wine/wine64 $WINDOWS info --no-cache Z:$DXF" >/dev/null
  windows+=($(times_of "$OUT/w.json"))
done
l=$(median "${linux[@]}")
w=$(median "${windows[@]}")
echo "info --no-cache $(basename "$DXF"), medians of ${#linux[@]} runs each:"
echo "  Linux tool:            $l s"
echo "  Windows tool, Wine:    $w s   ($(python3 -c "print(f'{$w/$l:.2f}')")× the Linux tool; goal ≤ 1.5×)"
