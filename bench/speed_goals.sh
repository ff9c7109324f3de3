#!/usr/bin/env bash
# The three speed figures with their yardsticks, each pair alternated round by round so that
# both sides see the same machine load; medians over all rounds.
#   info:  `didovivi-cli info --no-cache` on the 50 MB plan (whole process, hyperfine) against
#          ezdxf reading and walking the same drawing (bench/ezdxf_walk.py, whole process)
#   .ztd:  load_ztd of the plan's cache file (ztd_bench --load) against numpy's np.load of
#          every member (bench/npz_load.py), both timed inside their process
#   DGN:   read_dgn of the 50 MB design file in a fresh process (dgn_bench --once) against the
#          raw read of the same file (dgn_bench's BM_RawRead)
# Needs hyperfine, python3-ezdxf and python3-numpy, and under DOVIVI_BENCH_DIR (default /tmp):
#   plan_50mb.dxf        from the shared generator (see dxf_bench.cpp)
#   plan_50mb.ztd        the drawing's cache file: the one the cache folder holds after
#                        `didovivi-cli info plan_50mb.dxf` (`save` would keep the cleaned features)
#   dovivi_dgn_50mb.dgn  TMPDIR=$DOVIVI_BENCH_DIR dgn_bench --make-big
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${DOVIVI_BUILD_DIR:-build}
DIR=${DOVIVI_BENCH_DIR:-/tmp}
ROUNDS=${ROUNDS:-3}
DXF=$DIR/plan_50mb.dxf
ZTD=$DIR/plan_50mb.ztd
DGN=$DIR/dovivi_dgn_50mb.dgn
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

median() { python3 -c 'import statistics,sys; print(f"{statistics.median(float(x) for x in sys.argv[1:]):.3f}")' "$@"; }
times_of() { python3 -c 'import json,sys; print(" ".join(str(t) for t in json.load(open(sys.argv[1]))["results"][0]["times"]))' "$1"; }

ours=() ez=() load=() np=() dgn=() raw=()
for r in $(seq "$ROUNDS"); do
  hyperfine -N -w 1 -r 5 --export-json "$OUT/ours.json" "$BUILD/bin/didovivi-cli info --no-cache $DXF" >/dev/null
  ours+=($(times_of "$OUT/ours.json"))
  hyperfine -N -r 1 --export-json "$OUT/ez.json" "/usr/bin/python3 bench/ezdxf_walk.py $DXF" >/dev/null
  ez+=($(times_of "$OUT/ez.json"))
  load+=($("$BUILD/bin/ztd_bench" --load "$ZTD" 9 | sed -E 's/.*median ([0-9.]+) ms.*/\1/'))
  np+=($(/usr/bin/python3 bench/npz_load.py "$ZTD" 9 | sed -E 's/.*median ([0-9.]+) ms.*/\1/'))
  for k in 1 2 3; do
    dgn+=($("$BUILD/bin/dgn_bench" --once "$DGN" | sed -E 's/.* ([0-9.]+) s wall.*/\1/'))
  done
  raw+=($(TMPDIR=$DIR "$BUILD/bin/dgn_bench" --benchmark_filter='BM_RawRead/1' --benchmark_min_time=1s \
          --benchmark_format=json 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["real_time"]/1000)'))
done
o=$(median "${ours[@]}"); e=$(median "${ez[@]}")
echo "info --no-cache: median ${o} s of ${#ours[@]}; ezdxf walk: median ${e} s of ${#ez[@]}; ratio $(python3 -c "print(f'{$e/$o:.0f}')")x"
echo ".ztd load: median $(median "${load[@]}") ms; np.load of every member: median $(median "${np[@]}") ms (medians of per-round medians)"
mb=$(python3 -c "import os; print(os.path.getsize('$DGN')/1048576)")
d=$(median "${dgn[@]}"); w=$(median "${raw[@]}")
echo "DGN read: median ${d} s ($(python3 -c "print(f'{$mb/$d:.0f}')") MB/s); raw read: median ${w} s ($(python3 -c "print(f'{$mb/$w:.0f}')") MB/s)"
