#!/usr/bin/env bash
# By hand: checks Pendulark against stock peers on loopback, in a private network
# namespace where nothing can set the machine's clock. Needs Debian's chrony,
# openbsd-inetd, rdate, ntpsec-ntpdate and faketime (not installed by build.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
writeChronyConf

printf 'time\tstream\ttcp\tnowait\troot\tinternal\n' > "$work/inetd.conf"

unshare -U -r -n sh -c '
    set -e
    w=$0
    ip link set lo up
    echo "== SNTP client against chronyd serving a clock 2.5 s ahead"
    setword() { printf "$2" | dd of="$w/zIdod.dat" bs=1 seek=$((8 + $1)) conv=notrunc status=none; }
    setword $((0x74)) "\1\0\0\0"                     # RFC-2030
    faketime -f "+2.5s" chronyd -x -d -u root -f "$w/chrony.conf" >"$w/chronyd.log" 2>&1 & chrony=$!
    sleep 1.5
    "$w/pendulark" --check 127.0.0.1
    ntpdig -j 127.0.0.1 2>/dev/null | sed -n "s/.*\"offset\":\([-0-9.e]*\).*/ntpdig offset: \1/p" || true
    # faketime runs chronyd as its child: stop chronyd itself, by its pid file.
    kill "$(cat "$w/chronyd.pid")" 2>/dev/null || true
    wait $chrony 2>/dev/null || true

    echo "== RFC-868 client against inetd'"'"'s built-in time service"
    setword $((0x74)) "\0\0\0\0"                     # RFC-868
    inetd -d "$w/inetd.conf" >"$w/inetd.log" 2>&1 & inetd=$!
    sleep 0.5
    "$w/pendulark" --check 127.0.0.1
    kill $inetd; wait $inetd 2>/dev/null || true

    echo "== rdate -p against the internal TIME server"
    setword $((0x7C)) "\1\0\0\0"                     # TIME server on
    "$w/pendulark" /x & service=$!
    sleep 0.5
    rdate -p 127.0.0.1
    date -u "+local clock (UTC):   %a %b %e %H:%M:%S %Y"
    kill -TERM $service; wait $service
' "$work"
