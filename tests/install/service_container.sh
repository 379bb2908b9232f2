#!/bin/bash
# The service under a real systemd: a container (systemd-nspawn, no network but
# loopback, a tmpfs root with this machine's /usr read-only) boots, the program
# installs and starts its unit there, and a probe checks that the service serves,
# sets the clock (through the shim, which only records), logs, and that a process
# under the unit's own sandbox can neither write a unit nor make systemd reload.
# Run in a mount namespace of its own; skips (77) where no container can boot.
# Usage: service_container.sh PROGRAM CLOCKSHIM SETTINGS_WRITER
set -euo pipefail
program=$(realpath "$1")
shim=$(realpath "$2")
writer=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "service_container: skipped: $*"; exit 77; }

command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (package systemd-container)"
[ "$(id -u)" -eq 0 ] || skip "needs root to boot a container"
[ -x /usr/lib/systemd/systemd ] || skip "no systemd here"

work=$(mktemp -d)
trap 'umount -R "$work/tree/usr" 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/tree/usr" "$work/tree/etc" "$work/opt" "$work/probe" "$work/results"
cp /etc/os-release "$work/tree/etc/" 2>/dev/null || cp /usr/lib/os-release "$work/tree/etc/"
for f in passwd group nsswitch.conf; do [ ! -f "/etc/$f" ] || cp "/etc/$f" "$work/tree/etc/"; done
mount --bind /usr "$work/tree/usr"
mount -o remount,bind,ro "$work/tree/usr"
# The program in a folder of root's alone, without DefSet.txt beside it.
cp "$program" "$work/opt/pendulark"
chmod 755 "$work/opt" "$work/opt/pendulark"
cp "$shim" "$work/probe/clockshim.so"
"$writer" "$work/probe/zIdod.dat" || fail "settings"
printf '127.0.0.1\r\n' >"$work/probe/ServFile.txt"
chmod -R a+rX "$work/probe"

cat >"$work/probe/probe.service" <<'UNIT'
[Unit]
Description=probe
After=basic.target
[Service]
Type=oneshot
ExecStart=/bin/bash /probe/probe.sh
ExecStartPost=/bin/systemctl poweroff --no-block
StandardOutput=append:/results/probe.log
StandardError=inherit
UNIT

# What a compromised service would try, under the service's own [Service] lines.
cat >"$work/probe/escape.sh" <<'SH'
for f in /run/systemd/system/escape.service /run/escape /run/lock/escape /dev/shm/escape /etc/escape /var/lib/pendulark/escape; do
    if ( : >"$f" ) 2>/dev/null; then echo "wrote $f"; else echo "refused $f"; fi
done
if systemctl daemon-reload 2>/dev/null; then echo "daemon-reload done"; else echo "daemon-reload refused"; fi
echo "uid $(id -u)"
grep '^Cap' /proc/self/status
SH

# An SNTP server on loopback for the service's Correct at start: a few answers, then it ends.
cat >"$work/probe/sntp.py" <<'PY'
import socket, struct, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 123))
s.settimeout(30)
for _ in range(8):
    try:
        req, peer = s.recvfrom(512)
    except socket.timeout:
        break
    now = time.time() + 2208988800
    stamp = struct.pack("!II", int(now), int((now % 1) * 2**32))
    s.sendto(bytes([0x24, 2, 6, 0xEC]) + bytes(8) + b"LOCL" + stamp + req[40:48] + stamp + stamp, peer)
PY

cat >"$work/probe/probe.sh" <<'SH'
set -u
echo "booted"
python3 /probe/sntp.py &
/opt/pendulark --install-service >/results/install.txt 2>&1
echo "install $?"
mkdir -p /etc/systemd/system/pendulark.service.d
printf '[Service]\nEnvironment=LD_PRELOAD=/probe/clockshim.so PENDULARK_SHIM_FILE=/var/lib/pendulark/shim.txt ASAN_OPTIONS=verify_asan_link_order=0\n' \
    >/etc/systemd/system/pendulark.service.d/shim.conf
mkdir -p /var/lib/pendulark/Brindlex/Pendulark
cp /probe/zIdod.dat /probe/ServFile.txt /var/lib/pendulark/Brindlex/Pendulark/
# No network here: nothing to wait for before the service starts.
systemctl mask -q systemd-networkd-wait-online.service
echo "reload $(timeout 10 systemctl daemon-reload; echo $?)"
timeout 20 /opt/pendulark --start-service >/results/start.txt 2>&1
echo "start $?"
for i in $(seq 100); do
    [ -s /var/lib/pendulark/shim.txt ] && grep -q . /var/lib/pendulark/Brindlex/Pendulark/dLog.txt 2>/dev/null && break
    sleep 0.1
done
echo "active $(systemctl is-active pendulark.service)"
echo "user $(ps -o user= -p "$(systemctl show -P MainPID pendulark.service)")"
if exec 3<>/dev/tcp/127.0.0.1/37; then
    echo "port37 $(head -c 4 <&3 | od -An -tx1 | tr -d ' \n' | wc -c)"
    exec 3<&-
else
    echo "port37 none"
fi
echo "clockset $(wc -l </var/lib/pendulark/shim.txt 2>/dev/null || echo 0)"
journalctl -q -u pendulark.service -o cat >/results/journal.txt 2>&1
# The escape probe under the unit's exact sandbox: its text with only the command changed.
sed -e 's|^ExecStart=.*|ExecStart=/bin/bash /probe/escape.sh|' -e 's|^Type=notify|Type=oneshot|' \
    -e 's|^\[Service\]|[Service]\nStandardOutput=file:/results/escape.txt|' \
    /etc/systemd/system/pendulark.service >/etc/systemd/system/escape.service
timeout 10 systemctl daemon-reload
timeout 20 systemctl start escape.service
echo "escape unit $?"
[ -e /run/systemd/system/escape.service ] && echo "escape unit written"
timeout 10 systemctl stop pendulark.service
echo "done"
SH

args=(--quiet --register=no --keep-unit --private-network --volatile=yes -D "$work/tree"
      --bind-ro="$work/opt:/opt" --bind-ro="$work/probe:/probe" --bind="$work/results:/results"
      --bind-ro="$work/probe/probe.service:/etc/systemd/system/probe.service")
timeout 50 systemd-nspawn "${args[@]}" --boot systemd.unit=probe.service systemd.firstboot=off >"$work/console.txt" 2>&1 || true
grep -q '^booted' "$work/results/probe.log" 2>/dev/null ||
    skip "the container did not boot: $(tail -3 "$work/console.txt" | tr '\n' ' ')"
r=$work/results
cat "$r/probe.log" "$r/escape.txt" 2>/dev/null | sed 's/^/  /'
grep -qx 'done' "$r/probe.log" || fail "the probe did not finish: $(cat "$r/probe.log")"
grep -qx 'install 0' "$r/probe.log" || fail "install: $(cat "$r/install.txt")"
grep -qx 'start 0' "$r/probe.log" || fail "start: $(cat "$r/start.txt" "$r/journal.txt")"
grep -qx 'active active' "$r/probe.log" || fail "the service is not active: $(cat "$r/journal.txt")"
grep -q '^user root$' "$r/probe.log" && fail "the service runs as root"
grep -qx 'port37 8' "$r/probe.log" || fail "port 37 did not answer"
grep -qx 'clockset 0' "$r/probe.log" && fail "the clock was not set: $(cat "$r/journal.txt")"
grep -q 'Started Service' "$r/journal.txt" || fail "no log line in the journal: $(cat "$r/journal.txt")"
for f in /run/systemd/system/escape.service /run/escape /run/lock/escape /dev/shm/escape /etc/escape; do
    grep -qx "refused $f" "$r/escape.txt" || fail "the sandbox let it write $f"
done
grep -qx 'wrote /var/lib/pendulark/escape' "$r/escape.txt" || fail "its state folder is not writable"
grep -qx 'daemon-reload refused' "$r/escape.txt" || fail "the sandbox let it reload the service manager"
grep -q 'escape unit written' "$r/probe.log" && fail "a unit was written into /run/systemd/system"
echo "service_container: ok"
