#!/usr/bin/env bash
# What the Linux build's CTest test windows_under_wine runs: with the Windows libraries on this
# machine, the whole program built for Windows and its tests run under Wine (the window's on
# Qt's offscreen platform), the Windows tool's answers compared with the Linux tool's; without
# them, the platform floor and the model, and a line that says so. The installer, installed,
# used and removed under Wine, is scripts/windows-package --test.
#   tests/windows/run_all.sh [--werror=ON|OFF] [--linux-cli=PATH] BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
exec "$src/scripts/windows-build" --test "$@"  # says so when the libraries are not built
