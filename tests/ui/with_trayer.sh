#!/bin/sh
# Runs a command with a tray host on the display, and stops the host after it.
# The tests wait for the host to take the tray themselves.
set -eu
trayer --expand false --transparent false >/dev/null 2>&1 &
host=$!
trap 'kill $host 2>/dev/null || true' EXIT
GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "$@"
