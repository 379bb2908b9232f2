#!/bin/sh
# Runs a command with a tray host on the display (and, with --wm, a window
# manager first), and stops them after it. The tests wait for the host themselves.
set -eu
wm=
if [ "${1:-}" = "--wm" ]; then
    shift
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 0.5
fi
trayer --expand false --transparent false >/dev/null 2>&1 &
host=$!
trap 'kill $host $wm 2>/dev/null || true' EXIT
GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "$@"
