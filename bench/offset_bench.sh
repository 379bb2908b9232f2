#!/usr/bin/env bash
# By hand: offset error of `pendulark --check` against chronyd on loopback, beside
# two peers against the same server in the same run: chronyd's own client (a second
# chronyd, client only, polling every 1/16 s and logging its measurements) and
# ntpdig. Idle, then with every core busy. Both chronyds run with -x on this
# machine's own clock, so the true offset is 0 and |offset| is the error. In a
# private network namespace (nothing can set the clock there).
# Needs chrony and ntpsec-ntpdate.
#   bench/offset_bench.sh [build] [checks]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-200}
source "$(dirname "$0")/../scripts/common.sh" "$build/pendulark"
sntpAgainstChronyd
mkdir "$work/client"
# A client only: no NTP port, no command port, every file of its own in $work.
cat > "$work/client.conf" <<CONF
server 127.0.0.1 minpoll -4 maxpoll -4
port 0
cmdport 0
bindcmdaddress $work/client/chronyd.sock
pidfile $work/client/chronyd.pid
driftfile $work/client/chrony.drift
logdir $work/client
log measurements
CONF
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
unshare -U -r -n bash -c '
    w=$0 runs=$1
    ip link set lo up
    chronyd -x -d -u root -f "$w/chrony.conf" >/dev/null 2>&1 & chrony=$!
    for i in $(seq 50); do ntpdig -t 0.2 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
    chronyd -x -d -u root -f "$w/client.conf" >/dev/null 2>&1 & client=$!
    # offset and delay in seconds, one pair a line (ntpdig: offset only); the two clients take turns
    # while chronyd'"'"'s client polls on its own.
    sample() {
        : > "$w/p" ; : > "$w/n"
        local from; from=$(wc -l < "$w/client/measurements.log" 2>/dev/null || echo 0)
        for i in $(seq "$runs"); do
            "$w/pendulark" --check -v 127.0.0.1 2>/dev/null |
                sed -n "s/^t1=.* offset=\([-+0-9.]*\) delay=\([-+0-9.]*\)$/\1 \2/p" >> "$w/p" || true
            ntpdig -j 127.0.0.1 2>/dev/null |
                sed -n "s/.*\"offset\":\([-+0-9.e]*\),.*/\1/p" >> "$w/n" || true
        done
        # Its measurements while ours ran: offset and peer delay (columns 12, 13).
        tail -n +"$((from + 1))" "$w/client/measurements.log" | awk "\$3 == \"127.0.0.1\" {print \$12, \$13}" > "$w/c"
    }
    stats() {  # file -> "median p99 count" of |offset| and the median delay, in us
        local d; d=$(awk "NF > 1 {print \$2*1e6}" "$1" | sort -g | awk "{v[NR]=\$1} END {if (NR) printf \"%8.2f\", v[int((NR+1)/2)]; else printf \"%8s\", \"-\"}")
        awk "{x=\$1*1e6; if (x<0) x=-x; print x}" "$1" | sort -g |
            awk -v d="$d" "{v[NR]=\$1} END {if (NR==0) {print \"       -        -     0\"; exit}
                 m=v[int((NR+1)/2)]; p=v[int(NR*0.99+0.999)]; printf \"%8.2f %8.2f %5d %s\", m, p, NR, d}"
    }
    row() {
        sample
        printf "%-6s %-16s %s\n" "$1" pendulark "$(stats "$w/p")"
        printf "%-6s %-16s %s\n" "$1" "chronyd client" "$(stats "$w/c")"
        printf "%-6s %-16s %s\n" "$1" ntpdig "$(stats "$w/n")"
        echo "       (load $(cut -d" " -f1-3 /proc/loadavg))"
    }
    sleep 3  # chronyd'"'"'s client past its first polls
    printf "%-6s %-16s %8s %8s %5s %8s   (|offset| and delay in us, %s checks each)\n" load client median p99 n delay "$runs"
    row idle
    busy=()
    for c in $(seq "$(nproc)"); do (while :; do :; done) & busy+=($!); done
    row busy
    kill "${busy[@]}"; wait "${busy[@]}" 2>/dev/null || true
    kill $client $chrony; wait $client $chrony 2>/dev/null || true
' "$work" "$runs"
