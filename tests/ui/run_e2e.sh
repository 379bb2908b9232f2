#!/bin/sh
# The built program under Xvfb with an accessibility bus, driven by a screen
# reader's interface (pyatspi). Runs inside a user and network namespace of its
# own (ctest starts it so): only loopback exists, the clock cannot be set, and the
# clock shim records what the program would have set.
# Usage: run_e2e.sh PROGRAM CLOCKSHIM
set -eu
me=run_e2e
. "$(dirname "$0")/e2e_env.sh"
# Not exec: the set-up's trap removes the work folder when the run ends.
xvfb-run -a -n "${E2E_DISPLAY_FROM:-180}" -s '-screen 0 1024x768x24' \
    dbus-run-session -- /usr/bin/python3 "$here/window_e2e.py" "$1" "$2" "$work"
