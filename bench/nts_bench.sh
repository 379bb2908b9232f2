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
    measure() {  # label command...
        local label=$1; shift
        for i in $(seq "$runs"); do
            a=$(date +%s%N)
            "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
            b=$(date +%s%N)
            echo "$(( (b - a) / 1000 ))"
        done | sort -n | awk -v l="$label" "{t[NR]=\$1} END {printf \"%-34s median %7.2f ms  worst %7.2f ms\n\", l, t[int((NR+1)/2)]/1000, t[NR]/1000}"
    }
    measure "pendulark --check nts://127.0.0.1" "$w/pendulark" --check nts://127.0.0.1
    measure "pendulark --check 127.0.0.1" "$w/pendulark" --check 127.0.0.1
    "$build/bench/nts_bench" "$((runs * 5))" "$w"
' "$work" "$runs" "$build"
