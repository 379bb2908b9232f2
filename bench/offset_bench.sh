#!/usr/bin/env bash
# By hand: offset error of `pendulark --check` against chronyd on loopback, beside
# ntpdig against the same server, idle and with every core busy. chronyd runs
# with -x on this machine's own clock, so the true offset is 0 and |offset| is the
# error. In a private network namespace (nothing can set the clock there).
# Needs chrony and ntpsec-ntpdate.
#   bench/offset_bench.sh [build] [checks]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-200}
source "$(dirname "$0")/../scripts/common.sh" "$build/pendulark"
sntpAgainstChronyd
unshare -U -r -n bash -c '
    w=$0 runs=$1
    ip link set lo up
    chronyd -x -d -u root -f "$w/chrony.conf" >/dev/null 2>&1 & chrony=$!
    for i in $(seq 50); do ntpdig -t 0.2 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
    # |offset| in microseconds, one per line; the two clients take turns.
    sample() {
        : > "$w/p" ; : > "$w/n"
        for i in $(seq "$runs"); do
            "$w/pendulark" --check 127.0.0.1 2>/dev/null | sed -n "s/^offset=\([-+0-9.]*\) .*/\1/p" >> "$w/p" || true
            ntpdig -j 127.0.0.1 2>/dev/null | sed -n "s/.*\"offset\":\([-+0-9.e]*\),.*/\1/p" >> "$w/n" || true
        done
    }
    stats() {  # file -> "median p99 count" of |x| in us
        awk "{x=\$1*1e6; if (x<0) x=-x; print x}" "$1" | sort -g |
            awk "{v[NR]=\$1} END {if (NR==0) {print \"- - 0\"; exit}
                 m=v[int((NR+1)/2)]; p=v[int(NR*0.99+0.999)]; printf \"%8.1f %8.1f %5d\", m, p, NR}"
    }
    row() {
        sample
        printf "%-6s %-10s %s\n" "$1" pendulark "$(stats "$w/p")"
        printf "%-6s %-10s %s\n" "$1" ntpdig "$(stats "$w/n")"
    }
    printf "%-6s %-10s %8s %8s %5s   (|offset| in us, %s checks each)\n" load client median p99 n "$runs"
    row idle
    busy=()
    for c in $(seq "$(nproc)"); do (while :; do :; done) & busy+=($!); done
    row busy
    kill "${busy[@]}"; wait "${busy[@]}" 2>/dev/null || true
    kill $chrony; wait $chrony 2>/dev/null || true
' "$work" "$runs"
