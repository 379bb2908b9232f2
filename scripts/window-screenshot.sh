#!/usr/bin/env bash
# A picture of the window without a desktop: the built program under Xvfb, in a
# private network namespace, after a Check against a loopback server.
# Usage: scripts/window-screenshot.sh PROGRAM CLOCKSHIM OUT.png
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$3")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -f "$out"
# With a window manager the picture shows the title bar too.
if command -v openbox >/dev/null; then export E2E_WM=1; fi
E2E_SCREENSHOT="$out" E2E_SCREENSHOT_ONLY=1 \
    unshare -U -r -n sh -c 'ip link set lo up && exec "$0" "$@"' \
    "$here/tests/ui/run_e2e.sh" "$(realpath "$1")" "$(realpath "$2")" >"$log" 2>&1 || true
if [ ! -s "$out" ]; then
    cat "$log" >&2
    echo "window-screenshot: no picture was taken" >&2
    exit 1
fi
grep '^window_e2e: status' "$log" || true
