#!/usr/bin/env bash
# What the Linux build's CTest test windows_under_wine runs: with the Windows libraries on this
# machine, the whole program for Windows, its tests, and its installer installed, used and
# removed under Wine; without them, the platform floor and the model, and a line that says so.
#   tests/windows/run_all.sh [--werror=ON|OFF] [--linux-cli=PATH] BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
if [ -n "${DOVIVI_WINDOWS_PREFIX:-}" ] || "$src/scripts/windows-deps" --path >/dev/null; then
  command -v makensis >/dev/null || { echo "skipped: needs makensis (nsis)"; exit 77; }
  exec "$src/scripts/windows-package" --test "$@"
fi
exec "$src/scripts/windows-build" --test "$@"  # says how to build the libraries
