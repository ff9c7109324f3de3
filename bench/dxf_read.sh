#!/usr/bin/env bash
# End-to-end: the synthetic planning drawings (5, 50, 200 MB) read to features in a fresh
# process each, three runs per size, with the raw file read measured in the same process.
# Makes the drawings first when they are missing (needs Debian's python3-ezdxf).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${DOVIVI_BUILD_DIR:-build}
DIR=${DOVIVI_BENCH_DXF_DIR:-/tmp}
cmake --build "$BUILD" --target dxf_bench >/dev/null
for mb in 5 50 200; do
  f="$DIR/plan_${mb}mb.dxf"
  if [ ! -f "$f" ]; then
    /usr/bin/python3 ../shared/bench/gen_big_dxf.py --size-mb "$mb" --seed 1 -o "$f"
  fi
  for run in 1 2 3; do
    "$BUILD/bin/dxf_bench" --once "$f"
  done
done
