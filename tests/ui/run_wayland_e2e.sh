#!/bin/sh
# The window end to end on GTK's Wayland back end: a headless weston in the private
# runtime folder, no X display at all, the accessibility bus as under Xvfb.
# ctest starts it in the same namespaces as run_e2e.sh.
# Usage: run_wayland_e2e.sh PROGRAM CLOCKSHIM
set -eu
me=run_wayland_e2e
. "$(dirname "$0")/e2e_env.sh"
command -v weston >/dev/null 2>&1 || { echo "$me: weston is missing; the Wayland run cannot run" >&2; exit 2; }
unset DISPLAY XAUTHORITY
export WAYLAND_DISPLAY=pendulark-wl GDK_BACKEND=wayland
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 \
    --log="$work/weston.log" >/dev/null 2>&1 &
compositor=$!
trap 'kill $compositor 2>/dev/null || true; rm -rf "$work"' EXIT
# The socket comes before weston answers; the program's probe connects, so wait for that.
tries=0
until [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && [ -e "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY.lock" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "$me: weston did not start" >&2; cat "$work/weston.log" >&2; exit 2; }
    sleep 0.1
done
E2E_WAYLAND=1 dbus-run-session -- /usr/bin/python3 "$here/window_e2e.py" "$1" "$2" "$work"
