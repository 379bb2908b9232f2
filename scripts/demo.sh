#!/usr/bin/env bash
# The main job without the internet: in a private network namespace (only
# loopback, and the clock cannot be set there; /etc is read-only there) the program
# runs as the service with its TIME server on, and a second copy checks the clock
# against it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$work/pendulark" --version
setword $((0x74)) '\0\0\0\0'   # RFC-868
setword $((0x7C)) '\1\0\0\0'   # the TIME server on

unshare -U -r -n -m sh -c '
    set -e
    mount --bind /etc /etc && mount -o remount,bind,ro /etc
    ip link set lo up
    "$0/pendulark" /x & service=$!
    # Until the TIME server listens (at most 10 s).
    i=0
    until ss -Hltn "sport = :37" | grep -q LISTEN; do
        i=$((i + 1))
        [ $i -le 200 ] && kill -0 $service 2>/dev/null || { echo "demo: the service does not listen" >&2; break; }
        sleep 0.05
    done
    echo "--check 127.0.0.1 against the service on loopback:"
    "$0/pendulark" --check 127.0.0.1 || true
    # The service logs the client once it has its name (lines still waiting go
    # with a stopped server): at most 5 s.
    i=0
    until grep -q "Server Pendularked" "$0/dLog.txt" 2>/dev/null || [ $i -ge 100 ]; do
        i=$((i + 1))
        sleep 0.05
    done
    kill -TERM $service
    wait $service || true
    echo "dLog.txt:"
    cat "$0/dLog.txt"
' "$work"
