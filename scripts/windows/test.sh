#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, in a sandbox: a user, network and mount
# namespace of its own (only loopback, which is brought up; the clock and the zone
# cannot be reached), with a fresh Wine prefix in the build folder, removed after.
# Usage: scripts/windows/test.sh BUILD_DIR [CTEST_ARG...]
set -euo pipefail
build=$(realpath "${1:?usage: test.sh BUILD_DIR [CTEST_ARG...]}"); shift
if [ "${PENDULARK_WINE_SANDBOX:-}" != 1 ]; then
    exec unshare -U -r -n -m env PENDULARK_WINE_SANDBOX=1 "$0" "$build" "$@"
fi
ip link set lo up
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
# Wine writes nothing into the home folder: a private one for this run.
export HOME="$build/winehome"
mkdir -p "$HOME"
mount -t tmpfs tmpfs "$HOME"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$build/wine-removable"' EXIT
# The window tests' displays (tests/windows/wine_session.py) are the sandbox's own.
mkdir -p /tmp/.X11-unix
mount -t tmpfs tmpfs /tmp/.X11-unix
mkdir -p "$WINEPREFIX"
# A prefix that is not booted first makes the first test hang. A new prefix says
# Windows 7: the program is for 10 and 11.
wineserver -p
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wine64 winecfg -v win10 >/dev/null 2>&1
# Without a display, windows of the tests' own (hidden ones too) need Wine's null driver.
if [ -z "${DISPLAY:-}" ]; then
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
fi
# Drive R: is a removable one, over a folder of the build (Wine takes it at the next boot).
export PENDULARK_WINE_REMOVABLE="$build/wine-removable"
rm -rf "$PENDULARK_WINE_REMOVABLE"
mkdir -p "$PENDULARK_WINE_REMOVABLE"
ln -sfn "$PENDULARK_WINE_REMOVABLE" "$WINEPREFIX/dosdevices/r:"
/usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Drives' /v r: /d floppy /f >/dev/null 2>&1
# The first boot leaves two service managers running, which answer in turn (one of
# them a step behind): all of it goes, and one boot of the ready prefix starts one.
wineserver -k
wineserver -w
# One server for the whole run: each test then starts in about 50 ms.
wineserver -p
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1
# Wine starts its network drivers on their first use, which can take long on a busy
# machine: once here, not inside a test's time.
/usr/lib/wine/wine64 ipconfig >/dev/null 2>&1 || true
ctest --test-dir "$build" --output-on-failure -j8 "$@"
