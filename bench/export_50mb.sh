#!/usr/bin/env bash
# End-to-end export of the synthetic 50 MB planning drawing to KMZ, with the time of each
# stage, next to the DXF read alone in the same run (the yardstick).
#   bench/export_50mb.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SIZE=${2:-50}
CLI="$BUILD/bin/didovivi-cli"
DXF=/tmp/plan_${SIZE}mb.dxf
if [ ! -f "$DXF" ]; then
  /usr/bin/python3 ../shared/bench/gen_big_dxf.py --size-mb "$SIZE" --seed 1 -o "$DXF"
fi
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
export LOCALAPPDATA="$OUT/data"
for i in 1 2 3 4 5; do
  echo "== run $i"
  /usr/bin/time -f "  dxf read alone: %e s, %M KB peak" "$CLI" info --no-cache "$DXF" >/dev/null
  /usr/bin/time -f "  export total:   %e s, %M KB peak" "$CLI" export --no-cache --timings "$DXF" "$OUT/plan.kmz"
done
ls -l "$OUT/plan.kmz"
