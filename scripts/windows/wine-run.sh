#!/usr/bin/env bash
# Runs a Windows program under Wine in the build folder's prefix. Only inside the
# tests' sandbox (a user and network namespace of their own): there Wine can reach
# neither the clock nor any network but loopback.
# Usage: wine-run.sh PROGRAM.exe [ARG...]   (WINEPREFIX: default beside the program's build)
set -euo pipefail
if [ "$(cat /proc/self/uid_map | tr -s ' ' | sed 's/^ //')" = "0 0 4294967295" ] \
   || [ "$(ip -o link show 2>/dev/null | grep -vc ': lo:')" != 0 ]; then
    echo "wine-run.sh: refusing to run Wine outside 'unshare -U -r -n -m'" >&2
    exit 125
fi
: "${WINEPREFIX:?wine-run.sh: set WINEPREFIX (./build.sh windows does)}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
exec /usr/lib/wine/wine64 "$@"
