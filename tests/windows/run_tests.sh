#!/usr/bin/env bash
# Cross-builds the platform floor, the model and their tests for 64-bit Windows with MinGW-w64
# and runs them under Wine, in a prefix of their own that is thrown away afterwards. Headless:
# no display is used or needed.
#   tests/windows/run_tests.sh BUILD_DIR [WERROR=ON|OFF]
# Exits 77 (CTest's "skipped") when the cross compiler or Wine is not installed.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run_tests.sh BUILD_DIR [ON|OFF]}
werror=${2:-OFF}

cxx=x86_64-w64-mingw32-g++-posix
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64  # Debian's wine64 without "wine"
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || [ ! -x /usr/lib/wine/wineserver64 ] || wineserver=/usr/lib/wine/wineserver64
if ! command -v "$cxx" >/dev/null || [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "skipped: needs $cxx (g++-mingw-w64-x86-64-posix) and Wine (wine64)"
  exit 77
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
start=$(date +%s)
cmake -S "$src/tests/windows" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVIVI_WERROR="$werror" "${launcher[@]}" >/dev/null
cmake --build "$build" -j 2
built=$(date +%s)

# One private prefix for the whole run: booting one takes most of the Wine time.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/dovivi-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No desktop integration, no .NET or browser engine to offer to install, no window anywhere.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
booted=$(date +%s)

status=0
for t in "$build"/bin/*_tests.exe; do
  echo "== $(basename "$t") under $("$wine" --version 2>/dev/null || echo Wine)"
  "$wine" "$t" --gtest_color=no || status=1
done
echo "cross build $((built - start)) s, prefix boot $((booted - built)) s, tests $(($(date +%s) - booted)) s"
exit $status
