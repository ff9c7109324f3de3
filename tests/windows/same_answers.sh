#!/usr/bin/env bash
# The Windows tool (under Wine) and the Linux tool give the same bytes for the same drawing:
# info (all but its timing line), dump and a plain KML export, for the sample drawing, a 5 MB
# generated plan, a DGN file and a project file; and a .ztd saved by either opens in the other
# with the same dump, the two files equal member for member (the record names the source drawing
# by its absolute path, which differs between the systems).
#   tests/windows/same_answers.sh LINUX_CLI WINDOWS_CLI
# Run by the Windows build's CTest (scripts/windows-build --test sets up Wine); exits 77 when
# the Linux tool is not built.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
linux=${1:-}
windows=${2:?usage: same_answers.sh LINUX_CLI WINDOWS_CLI}
[ -n "$linux" ] && [ -x "$linux" ] || { echo "skipped: the Linux tool is not built (${linux:-not named})"; exit 77; }
linux=$(realpath "$linux")
windows=$(realpath "$windows")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

work=$(mktemp -d "${TMPDIR:-/tmp}/dovivi-same.XXXXXX")
[ -n "${DOVIVI_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/linux" "$work/windows" "$work/data-linux" "$work/data-windows"

# The inputs, under the same names, in one folder both tools reach by the same relative path.
cp "$src/assets/sample.dxf" "$work/in/mẫu bản vẽ.dxf"
cp "$src/tests/data/dgn/gdal_smalltest_2d.dgn" "$work/in/nho.dgn"
cp "$src/tests/data/app/sample_sheet.ztd" "$work/in/du an.ztd"
inputs=("mẫu bản vẽ.dxf" "nho.dgn" "du an.ztd")
generator=$src/../shared/bench/gen_big_dxf.py
if [ -f "$generator" ] && /usr/bin/python3 -c "import ezdxf" 2>/dev/null; then
  /usr/bin/python3 "$generator" --size-mb 5 --seed 1 -o "$work/in/plan_5mb.dxf" >/dev/null
  inputs+=("plan_5mb.dxf")
else
  echo "note: no generated 5 MB plan (needs ../shared/bench and python3-ezdxf)"
fi

run_linux() { (cd "$work/in" && LOCALAPPDATA="$work/data-linux" "$linux" "$@"); }
run_windows() { (cd "$work/in" && LOCALAPPDATA='Z:'"$work/data-windows" "$wine" "$windows" "$@"); }

status=0
same() {  # what, file made by Linux, file made by Windows
  if [ ! -e "$2" ] && [ ! -e "$3" ]; then
    echo "same: $1 (made by neither: the drawing cannot be placed without a coordinate system)"
  elif { [ -s "$2" ] || [ "${4:-}" = may-be-empty ]; } && cmp -s "$2" "$3"; then
    echo "same: $1"
  else
    echo "DIFFERENT: $1"
    diff <(head -c 200000 "$2") <(head -c 200000 "$3") | head -20 || true
    status=1
  fi
}

for f in "${inputs[@]}"; do
  base=${f%.*}
  for side in linux windows; do
    out=$work/$side
    run_$side info "$f" --no-cache 2>"$out/$base.info.err" | grep -v '^Thời gian đọc: ' >"$out/$base.info" || true
    run_$side dump "$f" --no-cache >"$out/$base.dump" 2>/dev/null || true
    run_$side export "$f" "../$side/$base.kml" --text >/dev/null 2>&1 || true
    run_$side save "$f" "../$side/$base.ztd" --no-cache >/dev/null 2>&1 || true
  done
  same "info $f" "$work/linux/$base.info" "$work/windows/$base.info"
  same "info $f (standard error)" "$work/linux/$base.info.err" "$work/windows/$base.info.err" may-be-empty
  same "dump $f" "$work/linux/$base.dump" "$work/windows/$base.dump"
  same "KML of $f" "$work/linux/$base.kml" "$work/windows/$base.kml"
  if python3 "$src/tests/windows/same_project.py" "$work/linux/$base.ztd" "$work/windows/$base.ztd"; then
    echo "same: .ztd saved from $f (but for the source's absolute path)"
  else
    echo "DIFFERENT: .ztd saved from $f"
    status=1
  fi
  # Each system opens what the other saved: the same features either way.
  (cd "$work" && LOCALAPPDATA="$work/data-linux" "$linux" dump "linux/$base.ztd" >"$work/linux/$base.own.dump" 2>/dev/null) || true
  (cd "$work" && LOCALAPPDATA="$work/data-linux" "$linux" dump "windows/$base.ztd" >"$work/linux/$base.cross.dump" 2>/dev/null) || true
  (cd "$work" && LOCALAPPDATA='Z:'"$work/data-windows" "$wine" "$windows" dump "linux/$base.ztd" \
    >"$work/windows/$base.cross.dump" 2>/dev/null) || true
  same "Linux opens the .ztd saved on Windows from $f" "$work/linux/$base.own.dump" "$work/linux/$base.cross.dump"
  same "Windows opens the .ztd saved on Linux from $f" "$work/linux/$base.own.dump" "$work/windows/$base.cross.dump"
done
exit $status
