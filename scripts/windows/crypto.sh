#!/usr/bin/env bash
# Cross-builds gmp, Nettle and GnuTLS for 64-bit Windows from Debian's sources, as
# DLLs, into a cache outside the clone keyed by their versions and the compiler's.
# Prints the prefix (include/, lib/, bin/ with the DLLs). A warm cache costs one
# look at the source index.
# Usage: scripts/windows/crypto.sh [CACHE_ROOT]   (default /var/cache/pendulark-win64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-/var/cache/pendulark-win64}
host=x86_64-w64-mingw32
jobs=${JOBS:-8}
mkdir -p "$root"

# A private source index: nothing under /etc/apt changes.
apt_dir="$root/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/archives/partial"
cat > "$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
          -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update >&2

version() {  # the newest source version of a package in the private index
    apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -1
}
v_gmp=$(version gmp); v_nettle=$(version nettle); v_gnutls=$(version gnutls28)
[ -n "$v_gmp" ] && [ -n "$v_nettle" ] && [ -n "$v_gnutls" ] || { echo "crypto.sh: no source versions found" >&2; exit 1; }
cc_version=$($host-gcc-posix -dumpfullversion)
recipe=$(sha256sum "$0" | cut -c1-12)
# Only letters, digits, "." and "-" in the folder's name: libtool's install
# mishandles a prefix with "+" in it (gmp's DLL came out as an archive).
key=$(printf 'gmp-%s_nettle-%s_gnutls-%s_gcc-%s_%s' "$v_gmp" "$v_nettle" "$v_gnutls" "$cc_version" "$recipe" \
      | tr -c 'A-Za-z0-9._-' '.')
prefix="$root/$key"
# Builds that died half-way leave folders without the mark: they go.
for old in "$root"/*/; do
    [ -f "$old/.complete" ] || [ "$old" = "$apt_dir/" ] || rm -rf "$old"
done
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "$root/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
cd "$work"
apt-get "${apt_opts[@]}" -qq source "gmp=$v_gmp" "nettle=$v_nettle" "gnutls28=$v_gnutls" >/dev/null 2>&1 \
  || apt-get "${apt_opts[@]}" source "gmp=$v_gmp" "nettle=$v_nettle" "gnutls28=$v_gnutls" >&2

export CC=$host-gcc-posix
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
common=(--host=$host --prefix="$prefix" --enable-shared --disable-static)

# Debian's patches change configure.ac and Makefile.am (gnutls28 adds a gnulib module),
# so each tree is regenerated as Debian's own build does.
(cd gmp-*/ && autoreconf -fi >&2)
(cd nettle-*/ && autoreconf -fi >&2)
(cd gnutls28-*/ && rm -f $(grep -rl gettext-0.20 m4/) && GTKDOCIZE=true autoreconf -fi >&2)
# gmp without CXX: with a C++ compiler in sight its libtool names the import
# library after the DLL and writes it over the DLL.
(cd gmp-*/ && env -u CXX ./configure "${common[@]}" >&2 && make -j"$jobs" >&2 && make install >&2)
(cd nettle-*/ && ./configure "${common[@]}" --disable-documentation --disable-openssl >&2 \
   && make -j"$jobs" >&2 && make install >&2)
(cd gnutls28-*/ && ./configure "${common[@]}" --with-included-libtasn1 --with-included-unistring \
   --without-p11-kit --without-idn --without-tpm --without-tpm2 --without-zlib --without-brotli \
   --without-zstd --disable-doc --disable-tests --disable-tools --disable-cxx --disable-guile \
   --disable-nls --disable-libdane --disable-full-test-suite >&2 \
   && make -j"$jobs" >&2 && make install >&2)
# Nettle's make ignores a failed link of its second DLL: each one is checked here.
for dll in libgmp-10.dll libnettle-8.dll libhogweed-6.dll libgnutls-30.dll; do
    [ -f "$prefix/bin/$dll" ] || { echo "crypto.sh: $dll was not built" >&2; exit 1; }
done
touch "$prefix/.complete"
echo "$prefix"
