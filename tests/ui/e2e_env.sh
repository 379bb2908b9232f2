# Set-up shared by the end-to-end window scripts (sourced): the tools they need, a
# work folder removed at exit, a private home and runtime folder, quiet GTK.
# Sets $here and $work. The caller names itself in $me.
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run xauth dbus-run-session /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$me: $tool is missing; the window tests cannot run" >&2; exit 2; }
done
/usr/bin/python3 -c 'import pyatspi' || { echo "$me: python3-pyatspi is missing" >&2; exit 2; }
/usr/bin/python3 -c 'from gi.repository import Gio' || { echo "$me: python3-gi is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory
