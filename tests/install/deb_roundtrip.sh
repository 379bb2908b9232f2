#!/bin/bash
# Builds the Debian package and installs and removes it with dpkg in a disposable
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

# What the package says and holds.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pendulark ] || fail "package name"
depends=$(field Depends)
for lib in libc6 libstdc++6 libcap2 libsystemd0; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done
if grep -q '^PENDULARK_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    # GTK comes with the wxWidgets GTK package's own dependencies.
    [[ $depends == *libwxgtk3.2* ]] || fail "Depends lacks the wxWidgets GTK library: $depends"
fi
[ "$(field Recommends)" = "polkitd, pkexec" ] || fail "Recommends: $(field Recommends)"

expected="/usr/bin/pendulark -> ../lib/pendulark/pendulark
/usr/lib/pendulark/DefSet.txt
/usr/lib/pendulark/ServFile.txt
/usr/lib/pendulark/pendulark
/usr/share/applications/pendulark.desktop
/usr/share/icons/hicolor/16x16/apps/pendulark.png
/usr/share/icons/hicolor/256x256/apps/pendulark.png
/usr/share/icons/hicolor/32x32/apps/pendulark.png
/usr/share/icons/hicolor/48x48/apps/pendulark.png
/usr/share/icons/hicolor/scalable/apps/pendulark.svg
/usr/share/man/man1/pendulark.1.gz
/usr/share/metainfo/io.pendulark.Pendulark.metainfo.xml
/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy"
[ -f "$(dirname "$0")/../../resources/ReadMe.htm" ] &&
    expected=$(printf '%s\n/usr/lib/pendulark/ReadMe.htm' "$expected" | sort)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1=$2=$3=$4=$5=""; sub(/^ +/, ""); sub(/^\./, ""); print }' | sort)
[ "$files" = "$(sort <<<"$expected")" ] || fail "file list:
$files"
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ && $2 != "root/root" { exit 1 }' || fail "files not owned by root"

# No maintainer script may start or enable the service.
dpkg-deb -e "$deb" "$work/control"
if grep -lE 'systemctl|deb-systemd|invoke-rc|--start-service|--install-service' "$work"/control/*inst "$work"/control/*rm 2>/dev/null; then
    fail "a maintainer script touches the service manager"
fi

# The disposable root.
root=$work/root
mkdir -p "$root"/{usr,etc/systemd/system/multi-user.target.wants,var/lib,tmp,proc,run} "$work"/{upper,ovl}
for d in bin lib lib64 sbin; do ln -s "usr/$d" "$root/$d"; done
# (Its lock files may be unreadable to a user: they are not needed.)
cp -a /var/lib/dpkg "$root/var/lib/dpkg" 2>/dev/null || [ -s "$root/var/lib/dpkg/status" ] || fail "copy of the dpkg database"
rm -f "$root"/var/lib/dpkg/lock*

unshare -U -r -m --propagation private bash -s "$root" "$work" "$deb" "$report" <<'INNER'
set -euo pipefail
root=$1 work=$2 deb=$3 report=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
# userxattr: the overlay keeps its marks in user.* attributes, which a user namespace may write.
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/upper,workdir=$work/ovl,userxattr" "$root/usr"
mount --rbind /proc "$root/proc"
# The triggers of other packages (man-db runs as its own user, unknown in this
# namespace) stay pending in this throw-away database.
dpkg() { command dpkg --root="$root" --no-triggers --log="$work/dpkg.log" "$@"; }
chrooted() { chroot "$root" "$@"; }

dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
[ "$(dpkg-query --root="$root" -W -f='${Status}' pendulark)" = "install ok installed" ] || fail "not installed"
[ "$(readlink "$root/usr/bin/pendulark")" = ../lib/pendulark/pendulark ] || fail "bin link"
chrooted /usr/bin/pendulark --version | grep -qx 'Pendulark 1.4' || fail "the installed program does not run"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/lib/pendulark/pendulark</annotate>' \
    "$root/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy" || fail "policy exec path"
if [ -n "$report" ]; then
    echo "== dpkg -i put (beside its own database entries):"
    (cd "$work/upper" && find . -path ./lib/x86_64-linux-gnu -prune -o \( -type f -o -type l \) -print | sed 's|^\.|/usr|' | sort)
    echo "== Installed-Size: $(dpkg-query --root="$root" -W -f='${Installed-Size}' pendulark) KiB"
fi
ls "$root/etc/systemd/system/pendulark.service" 2>/dev/null && fail "the package installed the service"

# A service that the program installed goes with the package; another copy's stays.
printf '[Service]\nExecStart="/usr/lib/pendulark/pendulark" /x\n[Install]\nWantedBy=multi-user.target\n' \
    >"$root/etc/systemd/system/pendulark.service"
ln -s /etc/systemd/system/pendulark.service "$root/etc/systemd/system/multi-user.target.wants/pendulark.service"
dpkg -r pendulark >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
[ ! -e "$root/etc/systemd/system/pendulark.service" ] || fail "prerm left the unit"
[ ! -L "$root/etc/systemd/system/multi-user.target.wants/pendulark.service" ] || fail "prerm left the unit enabled"
[ -z "$(cd "$work/upper" && find . \( -type f -o -type l \) -path '*pendulark*' -print)" ] || fail "files left after dpkg -r"
dpkg-query --root="$root" -W -f='${Status}' pendulark 2>/dev/null | grep -qv 'install ok installed' || fail "still installed"

dpkg -i "$deb" >"$work/install2.log" 2>&1 || { cat "$work/install2.log"; fail "second dpkg -i"; }
printf '[Service]\nExecStart="/opt/pendulark/pendulark" /x\n' >"$root/etc/systemd/system/pendulark.service"
mkdir -p "$root/var/lib/pendulark/Brindlex/Pendulark" && : >"$root/var/lib/pendulark/Brindlex/Pendulark/zIdod.dat"
dpkg -P pendulark >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
[ -e "$root/etc/systemd/system/pendulark.service" ] || fail "prerm removed another copy's unit"
[ ! -e "$root/var/lib/pendulark" ] || fail "purge left /var/lib/pendulark"
dpkg-query --root="$root" -W pendulark >/dev/null 2>&1 && fail "purge left the package known"
grep -q "status not-installed pendulark:amd64" "$work/dpkg.log" || fail "dpkg log: no not-installed"
INNER
[ -n "$report" ] && echo "== package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "deb round trip: ok"
