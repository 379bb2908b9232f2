#!/usr/bin/env bash
# The main job without the internet: in a private network namespace (only
# loopback, and the clock cannot be set there) the program runs as the service
# with its TIME server on, and a second copy checks the clock against it.
set -euo pipefail
bin=$(realpath "${1:-build/pendulark}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin" "$work/pendulark"
export XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work"

"$work/pendulark" --version
# Without the window this start only writes the default settings; then choose
# RFC-868 (offset 0x74) and switch the TIME server on (offset 0x7C).
"$work/pendulark" >/dev/null 2>&1 || true
printf '\0\0\0\0' | dd of="$work/zIdod.dat" bs=1 seek=$((8 + 0x74)) conv=notrunc status=none
printf '\1\0\0\0' | dd of="$work/zIdod.dat" bs=1 seek=$((8 + 0x7C)) conv=notrunc status=none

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
