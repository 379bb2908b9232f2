#!/bin/bash
# Builds the Debian packages (pendulark, pendulark-nts, and pendulark-window where
# the window is built) and installs and removes them with dpkg in a disposable
# root: a user and mount namespace of its own, with this machine's /usr under an
# overlay whose upper layer catches every write, and a copy of its dpkg database.
# Usage: deb_roundtrip.sh BUILD_DIR [--report]
set -euo pipefail
build=$(cd "$1" && pwd)
report=${2:-}
work=$(mktemp -d /tmp/pendulark-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pkg/pendulark_*.deb)
nts_deb=$(ls "$work"/pkg/pendulark-nts_*.deb)
gui=
grep -q '^PENDULARK_GUI:BOOL=ON' "$build/CMakeCache.txt" && gui=1
window_deb=
if [ -n "$gui" ]; then
    window_deb=$(ls "$work"/pkg/pendulark-window_*.deb)
else
    [ -z "$(ls "$work"/pkg/pendulark-window_*.deb 2>/dev/null)" ] || fail "a window package without the window"
fi

# What the packages say and hold.
field() { dpkg-deb -f "$deb" "$1"; }
has() { [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]; }  # has DEPENDS PACKAGE
[ "$(field Package)" = pendulark ] || fail "package name"
depends=$(field Depends)
for lib in libc6 libstdc++6; do
    has "$depends" $lib || fail "Depends lacks $lib: $depends"
done
# A headless machine installs the program without a toolkit.
if grep -Eo '(^|, )[^ ,]*(gtk|gdk|wx|pango|cairo|atk|glib|libx11|libxcb)[^ ,]*' <<<"$depends"; then
    fail "pendulark depends on a toolkit library: $depends"
fi
# Nor TLS: that is pendulark-nts's.
if grep -Eo '(^|, )[^ ,]*(gnutls|nettle|hogweed|p11-kit|gmp)[^ ,]*' <<<"$depends"; then
    fail "pendulark depends on a TLS library: $depends"
fi
[ "$(field Recommends)" = "polkitd, pkexec, libnss-systemd, pendulark-nts" ] || fail "Recommends: $(field Recommends)"
[ "$(dpkg-deb -f "$nts_deb" Package)" = pendulark-nts ] || fail "NTS package name"
nts_depends=$(dpkg-deb -f "$nts_deb" Depends)
has "$nts_depends" "pendulark (= $(field Version))" || fail "pendulark-nts does not depend on pendulark: $nts_depends"
[[ $nts_depends == *libgnutls30* && $nts_depends == *libnettle8* ]] || fail "pendulark-nts lacks GnuTLS or Nettle: $nts_depends"

contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1=$2=$3=$4=$5=""; sub(/^ +/, ""); sub(/^\./, ""); print }' | sort; }
expected="/usr/bin/pendulark -> ../lib/pendulark/pendulark
/usr/lib/pendulark/DefSet.txt
/usr/lib/pendulark/ServFile.txt
/usr/lib/pendulark/pendulark
/usr/share/man/man1/pendulark.1.gz
/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy
/usr/share/polkit-1/rules.d/io.pendulark.Pendulark.rules"
[ -f "$(dirname "$0")/../../resources/ReadMe.htm" ] &&
    expected=$(printf '%s\n/usr/lib/pendulark/ReadMe.htm' "$expected" | sort)
files=$(contents "$deb")
[ "$files" = "$(sort <<<"$expected")" ] || fail "pendulark's file list:
$files"
[ "$(contents "$nts_deb")" = /usr/lib/pendulark/pendulark-tls.so ] || fail "pendulark-nts's file list:
$(contents "$nts_deb")"
if [ -n "$gui" ]; then
    [ "$(dpkg-deb -f "$window_deb" Package)" = pendulark-window ] || fail "window package name"
    window_depends=$(dpkg-deb -f "$window_deb" Depends)
    has "$window_depends" "pendulark (= $(field Version))" || fail "pendulark-window does not depend on pendulark: $window_depends"
    # GTK comes with the wxWidgets GTK package's own dependencies.
    [[ $window_depends == *libwxgtk3.2* ]] || fail "pendulark-window lacks the wxWidgets GTK library: $window_depends"
    window_files=$(contents "$window_deb")
    [ "$window_files" = "/usr/lib/pendulark/pendulark-window.so
/usr/share/applications/pendulark.desktop
/usr/share/icons/hicolor/16x16/apps/pendulark.png
/usr/share/icons/hicolor/256x256/apps/pendulark.png
/usr/share/icons/hicolor/32x32/apps/pendulark.png
/usr/share/icons/hicolor/48x48/apps/pendulark.png
/usr/share/icons/hicolor/scalable/apps/pendulark.svg
/usr/share/metainfo/io.pendulark.Pendulark.metainfo.xml" ] || fail "pendulark-window's file list:
$window_files"
fi
for d in $deb $nts_deb $window_deb; do
    dpkg-deb -c "$d" | awk '$1 ~ /^-/ && $2 != "root/root" { exit 1 }' || fail "files not owned by root in $d"
    # No maintainer script may start or enable the service.
    rm -rf "$work/control"
    dpkg-deb -e "$d" "$work/control"
    if grep -lE 'systemctl|deb-systemd|invoke-rc|--start-service|--install-service' "$work"/control/*inst "$work"/control/*rm 2>/dev/null; then
        fail "a maintainer script of $d touches the service manager"
    fi
done

# The disposable root.
root=$work/root
mkdir -p "$root"/{usr,etc/systemd/system/multi-user.target.wants,var/lib,tmp,proc,run} "$work"/{upper,ovl}
for d in bin lib lib64 sbin; do ln -s "usr/$d" "$root/$d"; done
# (Its lock files may be unreadable to a user: they are not needed.)
cp -a /var/lib/dpkg "$root/var/lib/dpkg" 2>/dev/null || [ -s "$root/var/lib/dpkg/status" ] || fail "copy of the dpkg database"
rm -f "$root"/var/lib/dpkg/lock*

unshare -U -r -m --propagation private bash -s "$root" "$work" "$deb" "$report" "$window_deb" "$nts_deb" <<'INNER'
set -euo pipefail
root=$1 work=$2 deb=$3 report=$4 window_deb=$5 nts_deb=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
# userxattr: the overlay keeps its marks in user.* attributes, which a user namespace may write.
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/upper,workdir=$work/ovl,userxattr" "$root/usr"
mount --rbind /proc "$root/proc"
# polkit's rule folder is its own user's alone, and that user is unknown in this
# namespace: a private one takes the package's rule.
[ ! -d "$root/usr/share/polkit-1/rules.d" ] || mount -t tmpfs tmpfs "$root/usr/share/polkit-1/rules.d"
# The triggers of other packages (man-db runs as its own user, unknown in this
# namespace) stay pending in this throw-away database.
dpkg() { command dpkg --root="$root" --no-triggers --log="$work/dpkg.log" "$@"; }
chrooted() { chroot "$root" "$@"; }

# An interactive start without a display: the window module's line, or the loader's.
window_start() {
    chrooted env -u DISPLAY -u WAYLAND_DISPLAY HOME=/tmp XDG_CONFIG_HOME=/tmp XDG_RUNTIME_DIR=/tmp \
        /usr/bin/pendulark 2>&1 && fail "an interactive start without a display ended with 0"
    return 0
}
dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
[ "$(dpkg-query --root="$root" -W -f='${Status}' pendulark)" = "install ok installed" ] || fail "not installed"
[ "$(readlink "$root/usr/bin/pendulark")" = ../lib/pendulark/pendulark ] || fail "bin link"
chrooted /usr/bin/pendulark --version | grep -qx 'Pendulark 1.4' || fail "the installed program does not run"
# Without pendulark-nts an nts:// entry fails before any connection, with the loader's reason.
nts_check() {
    chrooted env HOME=/tmp XDG_CONFIG_HOME=/tmp XDG_RUNTIME_DIR=/tmp /usr/bin/pendulark --check nts://127.0.0.1 2>&1 &&
        fail "an NTS check without pendulark-nts ended with 0"
    return 0
}
nts_check | grep -q '^pendulark: nts://127.0.0.1: NTS not available: /usr/lib/pendulark/pendulark-tls.so: ' ||
    fail "without pendulark-nts: $(nts_check)"
dpkg -i "$nts_deb" >"$work/install-nts.log" 2>&1 || { cat "$work/install-nts.log"; fail "dpkg -i pendulark-nts"; }
[ -f "$root/usr/lib/pendulark/pendulark-tls.so" ] || fail "pendulark-nts did not install the module"
if [ -n "$window_deb" ]; then
    window_start | grep -q '^pendulark: cannot load the window: /usr/lib/pendulark/pendulark-window.so: ' ||
        fail "without pendulark-window: $(window_start)"
    dpkg -i "$window_deb" >"$work/install-window.log" 2>&1 || { cat "$work/install-window.log"; fail "dpkg -i pendulark-window"; }
    window_start | grep -q '^pendulark: cannot open a display' || fail "with pendulark-window: $(window_start)"
    dpkg -r pendulark-window >"$work/remove-window.log" 2>&1 || { cat "$work/remove-window.log"; fail "dpkg -r pendulark-window"; }
    [ ! -e "$root/usr/lib/pendulark/pendulark-window.so" ] || fail "dpkg -r pendulark-window left the module"
    chrooted /usr/bin/pendulark --version | grep -qx 'Pendulark 1.4' || fail "the program without its window does not run"
    dpkg -i "$window_deb" >"$work/install-window.log" 2>&1 || { cat "$work/install-window.log"; fail "dpkg -i pendulark-window"; }
fi
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/lib/pendulark/pendulark</annotate>' \
    "$root/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy" || fail "policy exec path"
if [ -n "$report" ]; then
    echo "== dpkg -i put (beside its own database entries):"
    (cd "$work/upper" && find . -path ./lib/x86_64-linux-gnu -prune -o \( -type f -o -type l \) -print | sed 's|^\.|/usr|' | sort)
    echo "== Installed-Size: $(dpkg-query --root="$root" -W -f='${Installed-Size}' pendulark) KiB"
    [ -z "$window_deb" ] ||
        echo "== Installed-Size of pendulark-window: $(dpkg-query --root="$root" -W -f='${Installed-Size}' pendulark-window) KiB"
fi
ls "$root/etc/systemd/system/pendulark.service" 2>/dev/null && fail "the package installed the service"

# A service that the program installed goes with the package; another copy's stays.
printf '[Service]\nExecStart="/usr/lib/pendulark/pendulark" /x\n[Install]\nWantedBy=multi-user.target\n' \
    >"$root/etc/systemd/system/pendulark.service"
ln -s /etc/systemd/system/pendulark.service "$root/etc/systemd/system/multi-user.target.wants/pendulark.service"
dpkg -r pendulark >"$work/refused.log" 2>&1 && fail "dpkg -r pendulark with pendulark-nts installed"
dpkg -r pendulark-nts >"$work/remove-nts.log" 2>&1 || { cat "$work/remove-nts.log"; fail "dpkg -r pendulark-nts"; }
if [ -n "$window_deb" ]; then
    dpkg -r pendulark >"$work/refused.log" 2>&1 && fail "dpkg -r pendulark with pendulark-window installed"
    dpkg -r pendulark-window >"$work/remove-window.log" 2>&1 || { cat "$work/remove-window.log"; fail "dpkg -r pendulark-window"; }
fi
dpkg -r pendulark >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
[ ! -e "$root/etc/systemd/system/pendulark.service" ] || fail "prerm left the unit"
[ ! -L "$root/etc/systemd/system/multi-user.target.wants/pendulark.service" ] || fail "prerm left the unit enabled"
[ -z "$(cd "$work/upper" && find . \( -type f -o -type l \) -path '*pendulark*' -print)" ] || fail "files left after dpkg -r"
dpkg-query --root="$root" -W -f='${Status}' pendulark 2>/dev/null | grep -qv 'install ok installed' || fail "still installed"

# Both at once, as apt installs them.
dpkg -i "$deb" "$nts_deb" $window_deb >"$work/install2.log" 2>&1 || { cat "$work/install2.log"; fail "second dpkg -i"; }
printf '[Service]\nExecStart="/opt/pendulark/pendulark" /x\n' >"$root/etc/systemd/system/pendulark.service"
mkdir -p "$root/var/lib/pendulark/Brindlex/Pendulark" && : >"$root/var/lib/pendulark/Brindlex/Pendulark/zIdod.dat"
dpkg -P pendulark pendulark-nts ${window_deb:+pendulark-window} >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
[ -e "$root/etc/systemd/system/pendulark.service" ] || fail "prerm removed another copy's unit"
[ ! -e "$root/var/lib/pendulark" ] || fail "purge left /var/lib/pendulark"
dpkg-query --root="$root" -W pendulark >/dev/null 2>&1 && fail "purge left the package known"
grep -q "status not-installed pendulark:amd64" "$work/dpkg.log" || fail "dpkg log: no not-installed"
INNER
if [ -n "$report" ]; then
    for d in $deb $nts_deb $window_deb; do echo "== package: $(basename "$d"), $(stat -c %s "$d") bytes"; done
fi
echo "deb round trip: ok"
