#!/bin/bash
# The program links no toolkit library; the window module beside it binds to the
# program (every symbol, bound at load here) and starts; without it, or with a broken one, the
# interactive start says why in one line and ends with status 2, and the other
# modes do not notice.
# A cut copy, a FIFO, a module of another build, and (as root) a module others may
# write are refused the same way, before anything of them runs.
# Usage: window_module.sh PROGRAM STAND_IN_MODULE
set -euo pipefail
program=$(realpath "$1")
stand_in=$(realpath "$2")
fail() { echo "FAIL: $*" >&2; exit 1; }
toolkit='lib(gtk|gdk|wx|pango|cairo|X11)'

libs=$(ldd "$program") || fail "ldd $program"
if grep -E "$toolkit" <<<"$libs"; then fail "the program links a toolkit library"; fi
module=$(dirname "$program")/pendulark-window.so
if [ ! -f "$module" ]; then
    echo "window_module: no module in this build; the program links no toolkit"
    exit 0
fi
# Read whole first: grep -q leaving early would kill ldd with SIGPIPE, and pipefail
# would take that for a failure.
module_libs=$(ldd "$module") || fail "ldd $module"
grep -qE 'libwx_gtk3' <<<"$module_libs" || fail "the module does not link wxWidgets"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$module" "$work/"
start() {  # start [ARG]: an interactive start without a display; sets out and status
    status=0
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work" \
          PENDULARK_STAND_IN_MARK="$work/loaded" timeout 30 "$work/pendulark" "$@" 2>&1) || status=$?
}
LD_BIND_NOW=1 start  # a symbol that the program lacks fails the load
[ "$status" -eq 2 ] || fail "with the module: status $status: $out"
[[ $out == "pendulark: cannot open a display for the window"* ]] || fail "with the module: $out"

# as root, a module that another user could have replaced
other=
[ "$(id -u)" -eq 0 ] && [ "$(stat -c %u /)" -eq 0 ] && other=writable
for broken in missing empty cut fifo another-build $other; do
    rm -f "$work/pendulark-window.so" "$work/loaded"
    case $broken in
        empty) : >"$work/pendulark-window.so" ;;
        cut) head -c 100000 "$module" >"$work/pendulark-window.so" ;;
        fifo) mkfifo "$work/pendulark-window.so" ;;
        another-build) cp "$stand_in" "$work/pendulark-window.so" ;;
        writable) cp "$stand_in" "$work/pendulark-window.so"; chmod o+w "$work/pendulark-window.so" ;;
    esac
    start
    [ "$status" -eq 2 ] || fail "$broken module: status $status: $out"
    [ "$(wc -l <<<"$out")" -eq 1 ] || fail "$broken module: more than one line: $out"
    case $broken in
        writable) reason="$work/pendulark-window.so may be written by others than root" ;;
        *) reason="$work/pendulark-window.so: " ;;
    esac
    [[ $out == "pendulark: cannot load the window: $reason"* ]] || fail "$broken module: $out"
    [ $broken = another-build ] || [ ! -e "$work/loaded" ] || fail "$broken module: it was loaded"
    start --version
    [ "$status" -eq 0 ] && [ "$out" = "Pendulark 1.4" ] || fail "$broken module: --version: $out"
done
echo "window_module: ok"
