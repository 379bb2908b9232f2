#!/usr/bin/env bash
# By hand: NTS against chronyd's NTS server on 127.0.0.1, in a private network
# namespace (chronyd runs with -x: nothing can set the clock). Prints the wall time
# of `pendulark --check nts://127.0.0.1` (a new process: trust store, key
# establishment, query) beside `pendulark --check 127.0.0.1`, then the in-process
# split from nts_bench: key establishment + query, query with kept cookies, SNTP.
# Needs chrony and gnutls-bin (certtool).
# Usage: bench/nts_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-20}
source "$(dirname "$0")/../scripts/common.sh" "$build/pendulark"
printf 'cn = "localhost"\nip_address = "127.0.0.1"\nexpiration_days = 2\ntls_www_server\nsigning_key\n' > "$work/cert.cfg"
certtool --generate-privkey --key-type=ecdsa --outfile "$work/key.pem" 2>/dev/null
certtool --generate-self-signed --load-privkey "$work/key.pem" --template "$work/cert.cfg" \
    --outfile "$work/NtsTrust.pem" 2>/dev/null
writeChronyConf
mkdir -p "$work/nts"
printf 'ntsserverkey %s\nntsservercert %s\nntsdumpdir %s\nntsport 4460\n' \
    "$work/key.pem" "$work/NtsTrust.pem" "$work/nts" >> "$work/chrony.conf"
unshare -U -r -n bash -c '
    w=$0 runs=$1 build=$2
    ip link set lo up
    chronyd -x -d -u root -f "$w/chrony.conf" >/dev/null 2>&1 & chrony=$!
    trap "kill $chrony; wait $chrony 2>/dev/null || true" EXIT
    for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/4460) 2>/dev/null && break; sleep 0.05; done
    # Interleaved rounds, each one NTS check and one plain: the median of the
    # per-round ratios is what load cannot skew.
    for i in $(seq "$runs"); do
        a=$(date +%s%N); "$w/pendulark" --check nts://127.0.0.1 >/dev/null 2>&1 || echo "failed: nts" >&2
        b=$(date +%s%N); "$w/pendulark" --check 127.0.0.1 >/dev/null 2>&1 || echo "failed: plain" >&2
        c=$(date +%s%N)
        echo "$(( (b - a) / 1000 )) $(( (c - b) / 1000 ))"
    done > "$w/rounds"
    median() { sort -g | awk "{v[NR]=\$1} END {print v[int((NR+1)/2)]}"; }
    printf "%-34s median %7.2f ms\n" "pendulark --check nts://127.0.0.1" "$(cut -d" " -f1 "$w/rounds" | median | awk "{print \$1/1000}")"
    printf "%-34s median %7.2f ms\n" "pendulark --check 127.0.0.1" "$(cut -d" " -f2 "$w/rounds" | median | awk "{print \$1/1000}")"
    printf "ratio nts:// / plain, per round     median %7.2f  (goal <= 2)\n" "$(awk "{print \$1/\$2}" "$w/rounds" | median)"
    echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"
    "$build/bench/nts_bench" "$((runs * 5))" "$w"
' "$work" "$runs" "$build"
