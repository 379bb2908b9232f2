#!/usr/bin/env bash
# By hand: wall time and peak memory of one `pendulark --check 127.0.0.1` and one
# `pendulark /q`, beside ntpdig, all against the same chronyd on loopback, in a
# private network namespace (the clock cannot be set there; /q's clock call goes
# to the test shim when it is built). Needs chrony and ntpsec-ntpdate.
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-20}
source "$(dirname "$0")/../scripts/common.sh" "$build/pendulark"
sntpAgainstChronyd
shim=""
[ -f "$build/tests/clockshim.so" ] && shim="$build/tests/clockshim.so"
unshare -U -r -n bash -c '
    w=$0 runs=$1 shim=$2
    ip link set lo up
    chronyd -x -d -u root -f "$w/chrony.conf" >/dev/null 2>&1 & chrony=$!
    sleep 1.5
    measure() {  # label command...
        local label=$1; shift
        for i in $(seq "$runs"); do
            a=$(date +%s%N)
            /usr/bin/time -f "%M" -o "$w/t" "$@" >/dev/null 2>&1 || true
            b=$(date +%s%N)
            echo "$(( (b - a) / 1000 )) $(cat "$w/t")"
        done | sort -n | awk -v l="$label" "{t[NR]=\$1; if (\$2>m) m=\$2} END {printf \"%-22s median %6.2f ms  worst %6.2f ms  peak RSS %6d KiB\n\", l, t[int((NR+1)/2)]/1000, t[NR]/1000, m}"
    }
    measure "pendulark --check" "$w/pendulark" --check 127.0.0.1
    LD_PRELOAD=$shim PENDULARK_SHIM_FILE=$w/sets measure "pendulark /q" "$w/pendulark" /q
    measure "ntpdig" ntpdig 127.0.0.1
    kill $chrony; wait $chrony 2>/dev/null || true
' "$work" "$runs" "$shim"
