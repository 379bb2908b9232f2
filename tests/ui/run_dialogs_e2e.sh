#!/bin/sh
# The Time Zone and About dialogs of the built program, driven through the
# accessibility bus under Xvfb. ctest starts it in a user, mount and network
# namespace of its own; /etc is a private copy there, so no zone the program might
# set can reach this machine. The zone itself is the machine's Europe/Berlin
# (through TZ), read only.
# Usage: run_dialogs_e2e.sh PROGRAM
set -eu
me=run_dialogs_e2e
. "$(dirname "$0")/e2e_env.sh"
cp -a /etc "$work/etc" 2>/dev/null || true
mount --bind "$work/etc" /etc
export TZ=Europe/Berlin
unset LANG LC_ALL LC_TIME
xvfb-run -a -s '-screen 0 1024x768x24' \
    dbus-run-session -- /usr/bin/python3 "$here/dialogs_e2e.py" "$1" "$work"
