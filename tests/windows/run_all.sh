#!/usr/bin/env bash
# What the Linux build's CTest test windows_under_wine runs: the platform floor and the model
# built for Windows and tested under Wine, which needs nothing but the compiler. With the
# Windows libraries on this machine and DOVIVI_WINDOWS_FULL=1, the whole program instead: built
# for Windows, its tests run under Wine (the window's on Qt's offscreen platform) and the
# Windows tool's answers compared with the Linux tool's. Until the whole run is clean under Wine
# (the project file's test is killed there; see docs/windows.md), it is asked for by name. The
# installer, installed, used and removed under Wine, is scripts/windows-package --test.
#   tests/windows/run_all.sh [--werror=ON|OFF] [--linux-cli=PATH] BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${DOVIVI_WINDOWS_FULL:-}" = 1 ]; then
  exec "$src/scripts/windows-build" --test "$@"
fi
echo "The platform floor and the model for Windows; DOVIVI_WINDOWS_FULL=1 builds and tests the whole program."
exec "$src/scripts/windows-build" --test --floor "$@"
