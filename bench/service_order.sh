#!/usr/bin/env bash
# By hand, when the service's code has moved a lot: writes app/service.order, the
# functions the service runs (/x serving TIME: start-up, one client, 3 s), as the
# sections the linker puts together in the program. Together they take a few
# pages; scattered, the kernel maps nearly all of the program's code around them.
# In a private network namespace, under valgrind's callgrind (needs valgrind).
#   bench/service_order.sh [build]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
source "$here/scripts/common.sh" "$build/pendulark"
setword $((0x7C)) '\1\0\0\0'
unshare -U -r -n bash -c '
    w=$0
    ip link set lo up
    valgrind --demangle=no --tool=callgrind --callgrind-out-file="$w/cg.out" "$w/pendulark" /x >/dev/null 2>&1 & pid=$!
    for j in $(seq 400); do ss -Hltn "sport = :37" | grep -q LISTEN && break; sleep 0.05; done
    sleep 1
    (exec 3<>/dev/tcp/127.0.0.1/37; cat <&3 >/dev/null) 2>/dev/null || true
    sleep 2
    kill -TERM $pid; wait $pid || true
' "$work"
python3 - "$work/cg.out" "$here/app/service.order" <<'PY'
import re, sys
objects, functions, ran, current = {}, {}, set(), None
for line in open(sys.argv[1]):
    line = line.strip()
    m = re.match(r'^(c?ob)=\((\d+)\)(?: (.*))?$', line)
    if m:
        kind, key, name = m.groups()
        if name: objects[key] = name
        if kind == 'ob': current = objects[key]
        continue
    m = re.match(r'^(c?fn)=\((\d+)\)(?: (.*))?$', line)
    if m:
        kind, key, name = m.groups()
        if name: functions[key] = name
        if kind == 'fn' and current and current.endswith('/pendulark') and functions[key].startswith('_Z'):
            ran.add(functions[key])
names = set()
for f in ran:
    names.add(f)
    # A constructor or destructor is named by one variant and sits in the other's section.
    for a, b in (('C1E', 'C2E'), ('C1I', 'C2I'), ('D1E', 'D2E'), ('D0E', 'D2E')):
        if a in f: names.add(f.replace(a, b))
with open(sys.argv[2], 'w') as out:
    out.write(''.join('.text.%s\n' % n for n in sorted(names)))
print('%s: %d functions' % (sys.argv[2], len(ran)))
PY
