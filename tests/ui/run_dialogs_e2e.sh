#!/bin/sh
# The Time Zone and About dialogs of the built program, driven through the
# accessibility bus under Xvfb. ctest starts it in a user, mount and network
# namespace of its own; /etc is a private copy there, so no zone the program might
# set can reach this machine. The zone itself is the machine's Europe/Berlin
# (through TZ), read only.
# Usage: run_dialogs_e2e.sh PROGRAM
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xauth dbus-run-session /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "run_dialogs_e2e: $tool is missing; the dialog tests cannot run" >&2; exit 2; }
done
/usr/bin/python3 -c 'import pyatspi' || { echo "run_dialogs_e2e: python3-pyatspi is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a /etc "$work/etc" 2>/dev/null || true
mount --bind "$work/etc" /etc
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory TZ=Europe/Berlin
unset LANG LC_ALL LC_TIME
xvfb-run -a -s '-screen 0 1024x768x24' \
    dbus-run-session -- /usr/bin/python3 "$here/dialogs_e2e.py" "$1" "$work"
