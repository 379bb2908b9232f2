#!/bin/sh
# The built program under Xvfb with an accessibility bus, driven by a screen
# reader's interface (pyatspi). Runs inside a user and network namespace of its
# own (ctest starts it so): only loopback exists, the clock cannot be set, and the
# clock shim records what the program would have set.
# Usage: run_e2e.sh PROGRAM CLOCKSHIM
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xauth dbus-run-session /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "run_e2e: $tool is missing; the window tests cannot run" >&2; exit 2; }
done
/usr/bin/python3 -c 'import pyatspi' || { echo "run_e2e: python3-pyatspi is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory
# Not exec: the trap above removes the work folder when the run ends.
xvfb-run -a -n "${E2E_DISPLAY_FROM:-180}" -s '-screen 0 1024x768x24' \
    dbus-run-session -- /usr/bin/python3 "$here/window_e2e.py" "$1" "$2" "$work"
