#!/usr/bin/env bash
# The installer used as a Windows user would, in a throw-away Wine prefix under Xvfb:
#   1. silent install for the user: files, Start-menu shortcut, .ztd association, "Open with"
#      for drawings and the entry in the list of installed programs (read with "reg query");
#   2. the installed program's self-test;
#   3. the window on the sample drawing, opened directly and (after an install for all users,
#      the only kind Wine's shell reads) by the association on a .ztd the installed tool saved,
#      takes its own screenshot, compared with the Linux window's;
#   4. the installed tool's export equals the Linux tool's byte for byte, and the error log in
#      %LOCALAPPDATA%\do2vur starts its run with the Windows version;
#   5. silent uninstall: nothing of the program left, the data folder kept;
#   6. an upgrade: a newer installer over the installed one leaves one entry, the new version.
#
#   tests/windows/installer_test.sh SETUP.exe NEWER_SETUP.exe LINUX_BUILD_DIR [SCREENSHOT_DIR]
# SCREENSHOT_DIR keeps the screenshots (Wine's and Linux's) for looking at them.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
setup=$(realpath "${1:?usage: installer_test.sh SETUP.exe NEWER_SETUP.exe LINUX_BUILD_DIR [SHOTS]}")
newer=$(realpath "${2:?usage}")
linux_build=$(realpath "${3:?usage}")
shots=${4:-}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
command -v xvfb-run >/dev/null || { echo "skipped: needs xvfb-run"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dovivi-installer.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No menu entries or file links on the Linux desktop, no .NET or browser engine offered.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset WINEPATH
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -n "${DOVIVI_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
# Waits up to 60 s for a command to succeed: Wine's uninstaller runs on from a copy of itself.
wait_for() {
  local i
  for i in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
win() { "$wine" "$@" </dev/null; }
reg_value() {  # key, value name ("(Default)" for the key's own value): the value's data, or nothing
  local which=(/v "$2")
  [ "$2" != "(Default)" ] || which=(/ve)
  win reg query "$1" "${which[@]}" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  /, ""); if ($0 != "(value not set)") print }'
}

# Everything happens in one X server, as on a desktop.
run_in_x() {
  xvfb-run -a -s "-screen 0 1366x768x24 -nolisten tcp" bash -c "$1"
}

mkdir -p "$WINEPREFIX"
"$wineserver" -p
win wineboot --init >/dev/null 2>&1
user=$(win cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
local_app=$WINEPREFIX/drive_c/users/$user/AppData/Local
install_dir=$local_app/Programs/DI\ Dovivi
start_menu=$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\DIDovivi'
version=$(sed -n 's/^project(dovivi VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

# --- 1. Silent install for the user ------------------------------------------------------------
win "$setup" /S
check "installed into %LOCALAPPDATA%\\Programs\\DI Dovivi" test -f "$install_dir/didovivi.exe"
for f in didovivi-cli.exe uninstall.exe Qt6Core.dll Qt6Widgets.dll libcairo-2.dll platforms/qwindows.dll \
  styles/qwindowsvistastyle.dll fonts/LiberationSans-Regular.ttf assets/app.ico HUONG_DAN.html \
  DIEU_KHOAN_SU_DUNG.txt THIRD_PARTY_LICENSES.txt licenses/qt6-base.txt; do
  check "installed $f" test -f "$install_dir/$f"
done
check "Start-menu shortcut" test -f "$start_menu/DI Dovivi.lnk"
check "no desktop shortcut unless asked" test ! -e "$WINEPREFIX/drive_c/users/$user/Desktop/DI Dovivi.lnk"
check "uninstall entry: name" test "$(reg_value "$uninst_key" DisplayName)" = "DI Dovivi"
check "uninstall entry: version $version" test "$(reg_value "$uninst_key" DisplayVersion)" = "$version"
check "uninstall entry: publisher" test "$(reg_value "$uninst_key" Publisher)" = "KAROVA"
check "uninstall entry: icon" grep -q 'didovivi.exe,0' <<<"$(reg_value "$uninst_key" DisplayIcon)"
check "uninstall entry: size" test -n "$(reg_value "$uninst_key" EstimatedSize)"
check "uninstall entry: uninstaller" grep -q 'uninstall.exe' <<<"$(reg_value "$uninst_key" UninstallString)"
check ".ztd opens with the program" test "$(reg_value 'HKCU\Software\Classes\.ztd' '(Default)')" = "DIDovivi.Project"
check ".ztd's command" grep -q 'didovivi.exe" "%1"' <<<"$(reg_value 'HKCU\Software\Classes\DIDovivi.Project\shell\open\command' '(Default)')"
for ext in .dxf .dgn .dwg; do
  check "\"Open with\" offered for $ext" win reg query "HKCU\\Software\\Classes\\$ext\\OpenWithProgids" /v DIDovivi.Drawing
  check "$ext keeps its own default program" test -z "$(reg_value "HKCU\\Software\\Classes\\$ext" '(Default)')"
done

# --- 2. The installed program checks itself -----------------------------------------------------
report=$work/selftest.txt
rc=0
run_in_x "'$wine' '$install_dir/didovivi.exe' --selftest 'Z:$report' </dev/null >/dev/null 2>&1" || rc=$?
check "self-test exits 0" test "$rc" = 0
check "self-test report starts with TAT CA OK" grep -q '^TAT CA OK' "$report"

# --- 3 and 4. The window, the tool, the error log -----------------------------------------------
cp "$src/assets/sample.dxf" "$work/mẫu.dxf"
export LOCALAPPDATA_WIN="C:\\users\\$user\\AppData\\Local"
mkdir -p "$local_app/do2vur"
printf '{"terms_accepted": "1.1"}' >"$local_app/do2vur/settings.json"  # the terms, accepted once
win "$install_dir/didovivi-cli.exe" save "Z:$work/mẫu.dxf" "Z:$work/mẫu.ztd" >/dev/null 2>&1 || true
check "the installed tool saves a .ztd" test -s "$work/mẫu.ztd"
win "$install_dir/didovivi-cli.exe" export "Z:$work/mẫu.dxf" "Z:$work/windows.kml" --text >/dev/null 2>&1 || true
LOCALAPPDATA=$work/linux-data "$linux_build/bin/didovivi-cli" export "$work/mẫu.dxf" "$work/linux.kml" --text >/dev/null 2>&1
check "export equals the Linux tool's byte for byte" cmp "$work/windows.kml" "$work/linux.kml"

# The window on the drawing, opened directly; then a file that is not there, which it reports and
# writes into the error log.
run_in_x "DOVIVI_SCREENSHOT='Z:$work/wine_direct.png' '$wine' '$install_dir/didovivi.exe' 'Z:$work/mẫu.dxf' </dev/null >/dev/null 2>&1" || true
check "the window opened the drawing and took its screenshot" test -s "$work/wine_direct.png"
run_in_x "DOVIVI_SCREENSHOT='Z:$work/wine_missing.png' '$wine' '$install_dir/didovivi.exe' 'Z:$work/không có.dxf' </dev/null >/dev/null 2>&1" || true
check "the error log starts its run with the Windows version" grep -q '^===== DI Dovivi.* · Windows [0-9]' "$local_app/do2vur/loi.log"

# The Linux window's screenshot of the same drawing, to compare.
LOCALAPPDATA=$work/linux-data mkdir -p "$work/linux-data/do2vur"
printf '{"terms_accepted": "1.1"}' >"$work/linux-data/do2vur/settings.json"
run_in_x "LOCALAPPDATA='$work/linux-data' DOVIVI_SCREENSHOT='$work/linux_direct.png' '$linux_build/bin/didovivi' '$work/mẫu.dxf' >/dev/null 2>&1" || true
check "the two windows look alike (layout and colours)" \
  python3 "$src/tests/windows/compare_shots.py" "$work/linux_direct.png" "$work/wine_direct.png"

# --- 5. Silent uninstall --------------------------------------------------------------------------
uninstall=$(reg_value "$uninst_key" QuietUninstallString)
win "$install_dir/uninstall.exe" /S
check "uninstall removes the program's files" wait_for test ! -e "$install_dir"
check "uninstall removes the shortcut" test ! -e "$start_menu/DI Dovivi.lnk"
check "uninstall removes the entry" wait_for bash -c "! '$wine' reg query '$uninst_key' </dev/null"
check "uninstall removes the association" bash -c "! '$wine' reg query 'HKCU\\Software\\Classes\\DIDovivi.Project' </dev/null"
check "uninstall keeps the user's data folder" test -f "$local_app/do2vur/settings.json"
[ -n "$uninstall" ] || echo "note: no QuietUninstallString"

# --- 3 again: the association opens the window (for all users: Wine's shell reads only those) ---
win "$setup" /S /ALLUSERS
program_files=$WINEPREFIX/drive_c/Program\ Files/DI\ Dovivi
check "installed for all users into Program Files" test -f "$program_files/didovivi.exe"
check "all users' .ztd association" test "$(reg_value 'HKLM\Software\Classes\.ztd' '(Default)')" = "DIDovivi.Project"
run_in_x "DOVIVI_SCREENSHOT='Z:$work/wine_association.png' '$wine' start /wait /unix '$work/mẫu.ztd' </dev/null >/dev/null 2>&1" || true
check "double-clicking a .ztd opens it in the window" test -s "$work/wine_association.png"
win "$program_files/uninstall.exe" /S /ALLUSERS
check "all users' uninstall removes the program" wait_for test ! -e "$program_files"

# --- 6. Upgrade ----------------------------------------------------------------------------------
win "$setup" /S
newer_version=$(basename "$newer" | sed -n 's/^DIDovivi-\([0-9.]*\)-setup\.exe$/\1/p')
win "$newer" /S
check "upgrade: the new version in the entry" test "$(reg_value "$uninst_key" DisplayVersion)" = "$newer_version"
check "upgrade: one entry" test "$(win reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | grep -c DIDovivi)" = 1
check "upgrade: the program is in place" test -f "$install_dir/didovivi.exe"
win "$install_dir/uninstall.exe" /S
wait_for test ! -e "$install_dir" || true

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  cp "$work"/*.png "$shots/" 2>/dev/null || true
fi
echo "installer: $(du -h "$setup" | cut -f1); $failures failure(s)"
[ "$failures" = 0 ]
