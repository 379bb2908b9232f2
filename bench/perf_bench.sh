#!/usr/bin/env bash
# By hand: the costs of a process and of a long walk, each beside a peer in the
# same run, in a private network namespace (only loopback; the clock cannot be set
# there) against one chronyd (-x: it never touches the clock). Rounds interleave
# the two commands; a ratio is the median of the per-round ratios.
#   check    `pendulark --check 127.0.0.1` beside `rdate -p -n 127.0.0.1`
#   version  `pendulark --version` beside `chronyd -v`
#   service  VmRSS and USS of /x serving TIME, 3 s after it listens, beside a
#            chronyd in the foreground (-d) with a minimal server config
#   walk N   `--check` through N entries that refuse at once (port unreachable)
#            to the answering one, last
#   flood S  S seconds of TIME clients against /x (as many as it answers): are
#            the lines written before still in dLog.txt or dLogOld.txt?
# Usage: bench/perf_bench.sh BUILD [RUNS] [TEST [ARG]]...  (default: check version service)
# Needs chrony, rdate and ntpsec-ntpdate (for ntpdig).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
runs=${2:-20}
shift $(( $# >= 2 ? 2 : $# ))
[ $# -gt 0 ] || set -- check version service
timer=$build/bench/spawn_time
[ -x "$timer" ] || { echo "perf_bench: $timer is missing (cmake --build $build --target spawn_time)" >&2; exit 2; }
source "$here/scripts/common.sh" "$build/pendulark"
sntpAgainstChronyd
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

unshare -U -r -n bash -s "$work" "$runs" "$timer" "$build/bench/flood_clients" "$@" <<'INNER'
set -euo pipefail
w=$1 runs=$2 timer=$3 flood=$4
shift 4
ip link set lo up
# A closed port answers a datagram with ICMP, which is rate-limited; not here.
echo 0 > /proc/sys/net/ipv4/icmp_ratelimit
echo 1000000 > /proc/sys/net/ipv4/icmp_msgs_per_sec 2>/dev/null || true
chronyd -x -d -u root -f "$w/chrony.conf" >/dev/null 2>&1 & chrony=$!
for i in $(seq 100); do ntpdig -t 0.2 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
once() { field median_ms "$("$timer" 1 "$@")"; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }
uss_kib() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s}' "/proc/$1/smaps_rollup"; }
# pair LABEL_A LABEL_B -- A... -- B...: interleaved rounds, medians and the median ratio.
pair() {
    local la=$1 lb=$2; shift 3
    local a=() b=()
    while [ "$1" != -- ]; do a+=("$1"); shift; done; shift
    b=("$@")
    local ta=() tb=() r=()
    for i in $(seq "$runs"); do
        x=$(once "${a[@]}"); y=$(once "${b[@]}")
        ta+=("$x"); tb+=("$y"); r+=("$(awk -v x="$x" -v y="$y" 'BEGIN {printf "%.4f", x / y}')")
    done
    printf '%-26s median %7.2f ms   %-22s median %7.2f ms   ratio %.2f   (load %s)\n' "$la" \
        "$(printf '%s\n' "${ta[@]}" | median)" "$lb" "$(printf '%s\n' "${tb[@]}" | median)" \
        "$(printf '%s\n' "${r[@]}" | median)" "$(load)"
}
setword() { printf "$2" | dd of="$w/zIdod.dat" bs=1 seek=$((8 + $1)) conv=notrunc status=none; }

while [ $# -gt 0 ]; do
    test=$1; shift
    case "$test" in
    check)
        pair "pendulark --check" "rdate -p -n" -- "$w/pendulark" --check 127.0.0.1 -- rdate -p -n 127.0.0.1 ;;
    version)
        pair "pendulark --version" "chronyd -v" -- "$w/pendulark" --version -- chronyd -v ;;
    service)
        cp "$w/zIdod.dat" "$w/zIdod.keep"
        setword $((0x7C)) '\1\0\0\0'
        cat > "$w/chrony-min.conf" <<CONF
bindaddress 127.0.0.1
port 1123
cmdport 0
allow 127.0.0.1
local stratum 8
pidfile $w/chronyd-min.pid
CONF
        for i in $(seq 3); do
            "$w/pendulark" /x & pid=$!
            chronyd -x -d -u root -f "$w/chrony-min.conf" >/dev/null 2>&1 & c=$!
            for j in $(seq 200); do ss -Hltn 'sport = :37' | grep -q LISTEN && break; sleep 0.05; done
            sleep 3
            printf '/x RSS %6d KiB USS %6d KiB   chronyd -d RSS %6d KiB USS %6d KiB   RSS %.2f  USS %.2f   (load %s)\n' \
                "$(rss_kib $pid)" "$(uss_kib $pid)" "$(rss_kib $c)" "$(uss_kib $c)" \
                "$(awk -v a="$(rss_kib $pid)" -v b="$(rss_kib $c)" 'BEGIN {print a / b}')" \
                "$(awk -v a="$(uss_kib $pid)" -v b="$(uss_kib $c)" 'BEGIN {print a / b}')" "$(load)"
            kill -TERM $pid $c; wait $pid $c 2>/dev/null || true
        done
        cp "$w/zIdod.keep" "$w/zIdod.dat" ;;
    walk)
        n=${1:?walk needs a count}; shift
        cp "$w/ServFile.txt" "$w/ServFile.keep"
        # 127.0.1.1 onwards: nothing listens there, so each refuses at once.
        awk -v n="$n" 'BEGIN {for (i = 0; i < n; i++) printf "127.%d.%d.%d\r\n", 1 + int(i / 62500), 1 + int(i / 250) % 250, 1 + i % 250;
                              printf "127.0.0.1\r\n"}' > "$w/ServFile.txt"
        out=$(/usr/bin/time -f '%e %U %S %M' -o "$w/walk.time" "$w/pendulark" --check 2>/dev/null) || true
        read -r wall user sys peak < "$w/walk.time"
        printf 'walk %7d refusing entries: %8.2f s wall  %7.2f s CPU  peak RSS %6d KiB  %s   (load %s)\n' "$n" \
            "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" "$peak" "${out%% *}" "$(load)"
        cp "$w/ServFile.keep" "$w/ServFile.txt" ;;
    flood)
        secs=${1:?flood needs seconds}; shift
        cp "$w/zIdod.dat" "$w/zIdod.keep"
        setword $((0x7C)) '\1\0\0\0'
        setword $((0x170)) '\1\0\0\0'
        rm -f "$w/dLog.txt" "$w/dLogOld.txt"
        # Lines of our own before the flood, where a sync and an error would stand.
        python3 - "$w/dLog.txt" <<'PY'
import sys, time
with open(sys.argv[1], "ab") as f:
    f.write(b"Pendulark v1.4 Log\r\n \r\n")
    for k in range(3):
        f.write(("%-44s : Marker line %d before the flood\r\n" % (time.strftime("%H %M %S"), k)).encode())
PY
        "$w/pendulark" /x & pid=$!
        for j in $(seq 200); do ss -Hltn 'sport = :37' | grep -q LISTEN && break; sleep 0.05; done
        "$flood" 37 "$secs" 8
        kill -TERM $pid; wait $pid 2>/dev/null || true
        kept=$(cat "$w/dLog.txt" "$w/dLogOld.txt" 2>/dev/null | grep -c 'Marker line' || true)
        printf 'flood %s s: marker lines kept %d of 3; dLog.txt %d bytes, dLogOld.txt %s bytes; last line: %s   (load %s)\n' \
            "$secs" "$kept" "$(stat -c %s "$w/dLog.txt")" "$(stat -c %s "$w/dLogOld.txt" 2>/dev/null || echo none)" \
            "$(tail -1 "$w/dLog.txt" | cut -c48- | tr -d '\r')" "$(load)"
        cp "$w/zIdod.keep" "$w/zIdod.dat" ;;
    *) echo "perf_bench: unknown test $test" >&2 ;;
    esac
done
kill $chrony
wait $chrony 2>/dev/null || true
INNER
