#!/bin/sh
# The Time Zone and About dialogs of the built program, driven through the
# accessibility bus under Xvfb. ctest starts it in a user, mount and network
# namespace of its own; /etc is a private copy there, so no zone the program might
# set can reach this machine. The zone is Europe/Berlin, linked in that private
# /etc; TZ names another, which the program must not take for the system's.
# Usage: run_dialogs_e2e.sh PROGRAM
set -eu
me=run_dialogs_e2e
. "$(dirname "$0")/e2e_env.sh"
cp -a /etc "$work/etc" 2>/dev/null || true
mount --bind "$work/etc" /etc
ln -sfn /usr/share/zoneinfo/Europe/Berlin /etc/localtime
export TZ=America/New_York
unset LANG LC_ALL LC_TIME
xvfb-run -a -s '-screen 0 1024x768x24' \
    dbus-run-session -- /usr/bin/python3 "$here/dialogs_e2e.py" "$1" "$work"
