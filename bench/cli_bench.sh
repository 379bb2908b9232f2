#!/usr/bin/env bash
# By hand: the command line, the service and the window beside their peers, in one
# run. The network parts run in a private network namespace (only loopback; the
# clock cannot be set there) against one chronyd (-x: it never touches the clock):
#   - wall time and peak memory of `pendulark --check 127.0.0.1`, of the same source
#     built with -DPENDULARK_GUI=OFF, and of ntpdig; and of one /q (its clock call
#     goes to the test shim when it is built);
#   - resident memory of the service (/x) with its TIME server, 3 s after it
#     listens, beside chronyd's;
#   - where the window is built, under Xvfb: start to first drawn clock beside a
#     minimal wxWidgets frame with one button and one label (bench/window_bench.py).
# Usage: bench/cli_bench.sh [BUILD [NOGUI_BUILD [RUNS]]]
#   NOGUI_BUILD: the same source configured with -DPENDULARK_GUI=OFF (default
#   build-nogui; configured and built first when missing).
# Needs chrony and ntpsec-ntpdate; the window part xvfb-run, dbus and python3-pyatspi.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
nogui=$(realpath -m "${2:-build-nogui}")
runs=${3:-20}
if [ ! -x "$nogui/pendulark" ]; then
    cmake -S "$here" -B "$nogui" -DPENDULARK_GUI=OFF -DPENDULARK_TESTS=OFF -DPENDULARK_BENCH=OFF >/dev/null
    cmake --build "$nogui" -j6 --target pendulark >/dev/null
fi
grep -q '^PENDULARK_GUI:BOOL=OFF' "$nogui/CMakeCache.txt" || { echo "cli_bench: $nogui is not a -DPENDULARK_GUI=OFF build" >&2; exit 2; }
timer=$build/bench/spawn_time
[ -x "$timer" ] || { echo "cli_bench: $timer is missing (cmake --build $build --target spawn_time)" >&2; exit 2; }
source "$here/scripts/common.sh" "$build/pendulark"
sntpAgainstChronyd
# The other build in a folder of its own, with the same files.
mkdir "$work/nogui"
cp "$nogui/pendulark" "$work/zIdod.dat" "$work/ServFile.txt" "$work/Strings.txt" "$work/nogui/"
shim=""
[ -f "$build/tests/clockshim.so" ] && shim="$build/tests/clockshim.so"

unshare -U -r -n bash -s "$work" "$runs" "$shim" "$timer" <<'INNER'
set -euo pipefail
w=$1 runs=$2 shim=$3 timer=$4
ip link set lo up
chronyd -x -d -u root -f "$w/chrony.conf" >/dev/null 2>&1 & chrony=$!
# Until chronyd answers (at most 10 s).
for i in $(seq 100); do ntpdig -t 0.2 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
measure() {  # label command...: prints the figures and keeps the median in $median
    local label=$1; shift
    local out
    out=$("$timer" "$runs" "$@")
    median=$(field median_ms "$out")
    printf '%-30s median %7.2f ms  worst %7.2f ms  peak RSS %6d KiB\n' "$label" "$median" \
        "$(field worst_ms "$out")" "$(field rss_kib "$out")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }

measure "pendulark --check" "$w/pendulark" --check 127.0.0.1; check=$median
measure "pendulark --check (GUI=OFF)" "$w/nogui/pendulark" --check 127.0.0.1; check_nogui=$median
measure "ntpdig" ntpdig 127.0.0.1; ntpdig=$median
LD_PRELOAD=$shim PENDULARK_SHIM_FILE=$w/sets measure "pendulark /q" "$w/pendulark" /q
echo "--check / ntpdig:               $(ratio "$check" "$ntpdig")   (target <= 0.05)"
echo "--check / GUI=OFF build:        $(ratio "$check" "$check_nogui")   (target <= 1.2)"

# The service with its TIME server on TCP 37.
printf '\1\0\0\0' | dd of="$w/zIdod.dat" bs=1 seek=$((8 + 0x7C)) conv=notrunc status=none
service_rss() {  # program: the service's VmRSS 3 s after its TIME server listens
    "$1" /x & local pid=$!
    for i in $(seq 200); do ss -Hltn 'sport = :37' | grep -q LISTEN && break; sleep 0.05; done
    sleep 3
    rss_kib $pid
    kill -TERM $pid
    wait $pid || true
}
service=$(service_rss "$w/pendulark")
cp "$w/zIdod.dat" "$w/nogui/zIdod.dat"
service_nogui=$(service_rss "$w/nogui/pendulark")
chrony_rss=$(rss_kib $chrony)
echo "service /x with the TIME server: RSS $service KiB (GUI=OFF build: $service_nogui KiB)"
echo "chronyd:                         RSS $chrony_rss KiB"
echo "service / chronyd:              $(ratio "$service" "$chrony_rss")   (target <= 2)"
kill $chrony
wait $chrony 2>/dev/null || true
INNER

if [ -f "$build/pendulark-window.so" ] && [ -x "$build/bench/wx_frame" ] && command -v xvfb-run >/dev/null; then
    export HOME="$work" GSETTINGS_BACKEND=memory
    xvfb-run -a -s '-screen 0 1024x768x24' dbus-run-session -- /usr/bin/python3 "$here/bench/window_bench.py" \
        "$build/pendulark" --starts "$build/bench/wx_frame" 10 2>/dev/null | grep -v '^SpiRegistry'
fi
