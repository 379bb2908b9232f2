#!/usr/bin/env bash
# The main job without the internet: in a private network namespace (only
# loopback, and the clock cannot be set there) the program runs as the service
# with its TIME server on, and a second copy checks the clock against it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$work/pendulark" --version
setword $((0x74)) '\0\0\0\0'   # RFC-868
setword $((0x7C)) '\1\0\0\0'   # the TIME server on

unshare -U -r -n sh -c '
    ip link set lo up
    "$0/pendulark" /x & service=$!
    sleep 0.5
    echo "--check 127.0.0.1 against the service on loopback:"
    "$0/pendulark" --check 127.0.0.1 || true
    kill -TERM $service
    wait $service
    echo "dLog.txt:"
    cat "$0/dLog.txt"
' "$work"
