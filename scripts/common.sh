# Sourced by the scripts: a private copy of the program in a temporary folder
# ($work), with the user's folders pointed there, and its default settings written.
bin=$(realpath "${1:-build/pendulark}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin" "$work/pendulark"
# The TLS back end beside it too, where the build has one (nts:// entries need it).
[ ! -f "$(dirname "$bin")/pendulark-tls.so" ] || cp "$(dirname "$bin")/pendulark-tls.so" "$work/"
export XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work"
# A first start without a display (and with no window module beside this copy)
# writes the default files and ends.
env -u DISPLAY -u WAYLAND_DISPLAY "$work/pendulark" >/dev/null 2>&1 || true
[ -f "$work/zIdod.dat" ] || { echo "$(basename "$0"): the first start wrote no zIdod.dat" >&2; exit 1; }
# writeChronyConf: $work/chrony.conf for a chronyd that serves its own clock on
# 127.0.0.1:123 (it is started with -x, so it never touches the clock).
writeChronyConf() {
    cat > "$work/chrony.conf" <<CONF
bindaddress 127.0.0.1
port 123
cmdport 0
allow 127.0.0.1
local stratum 8
pidfile $work/chronyd.pid
driftfile $work/chrony.drift
CONF
}
# setword OFFSET BYTES: patch a 32-bit field of the settings record.
setword() { printf "$2" | dd of="$work/zIdod.dat" bs=1 seek=$((8 + $1)) conv=notrunc status=none; }
# sntpAgainstChronyd: RFC-2030, a server list of 127.0.0.1 alone, and chrony.conf.
sntpAgainstChronyd() {
    setword $((0x74)) '\1\0\0\0'
    printf '127.0.0.1\r\n' > "$work/ServFile.txt"
    writeChronyConf
}
