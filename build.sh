#!/usr/bin/env bash
# Set-up, build and test on Debian 12.
# Usage: ./build.sh run | test | sanitize | clang | tidy | fuzz | windows
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake pkg-config libgtest-dev libgmock-dev libcap-dev
          libsystemd-dev libgnutls28-dev nettle-dev chrony gnutls-bin iproute2 util-linux clang clang-tidy libclang-rt-14-dev llvm
          python3 desktop-file-utils appstream dpkg-dev libcap2-bin systemd
          libwxgtk3.2-dev libgtk-3-dev fonts-dejavu-core
          xvfb xauth dbus at-spi2-core python3-pyatspi trayer openbox imagemagick
          weston python3-gi gir1.2-glib-2.0 chrony systemd-container)

# The Windows build: the cross compiler, Wine, and what the crypto sources need.
WINDOWS_PACKAGES=(mingw-w64 wine wine64 m4 autoconf automake libtool autopoint gettext dpkg-dev
                  cmake googletest iproute2 util-linux ccache chrony gnutls-bin python3
                  xvfb openbox trayer imagemagick x11-utils xdotool nsis)

install_deps() {  # install_deps [PACKAGE...]: the given ones, else PACKAGES
    local missing=() wanted=("$@")
    [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -DPENDULARK_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

case "${1:-}" in
    run)
        install_deps
        build build
        if [ -x build/pendulark ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] \
           && build/pendulark --version >/dev/null; then
            exec build/pendulark    # the window, against the server list
        fi
        ./scripts/demo.sh build/pendulark
        if [ -f build/tests/clockshim.so ] && command -v xvfb-run >/dev/null; then
            ./scripts/window-screenshot.sh build/pendulark build/tests/clockshim.so build/pendulark-window.png
            echo "No display here: the window was drawn under Xvfb after a Check against a"
            echo "loopback server; its picture is build/pendulark-window.png"
        fi
        ;;
    test)
        install_deps
        build build
        ctest --test-dir build --output-on-failure -j"$(nproc)"
        ;;
    sanitize)
        install_deps
        build build-asan -DPENDULARK_SANITIZE=address -DPENDULARK_BENCH=OFF -DPENDULARK_GUI=OFF
        # The end-to-end tests too: the built program itself runs under ASan there.
        ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
        build build-tsan -DPENDULARK_SANITIZE=thread -DPENDULARK_BENCH=OFF -DPENDULARK_GUI=OFF
        # The end-to-end tests too: a thread the program forgets to join shows there.
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"
        ;;
    clang)
        # The engine and its tests with clang++, warnings as errors.
        install_deps
        CXX=clang++ build build-clang -DPENDULARK_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
        ctest --test-dir build-clang --output-on-failure -j"$(nproc)"
        ;;
    tidy)
        # clang-tidy (.clang-tidy: bug-finding checks, as errors) over the engine sources.
        install_deps
        CXX=clang++ cmake -S . -B build-clang -DPENDULARK_WERROR=ON -DPENDULARK_BENCH=OFF \
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
        cmake --build build-clang -j"$(nproc)" --target pendulark_engine  # generated sources
        run-clang-tidy -quiet -j"$(nproc)" -p build-clang \
            "$(pwd)/(app|config|engine|platform|sync|system|timeproto)/.*\.cpp$"
        ;;
    fuzz)
        install_deps
        ./scripts/fuzz.sh 30
        ;;
    windows)
        # Pendulark.exe cross-built with mingw-w64 and its tests run under Wine, in a
        # sandbox of their own (scripts/windows/test.sh).
        install_deps "${WINDOWS_PACKAGES[@]}"
        launcher=()
        command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
        # GnuTLS, Nettle and gmp for Windows from Debian's sources, once per machine.
        crypto=$(./scripts/windows/crypto.sh)
        build build-win -DCMAKE_TOOLCHAIN_FILE=cmake/windows-toolchain.cmake \
            -DPENDULARK_WIN_NTS=ON -DPENDULARK_WIN64_PREFIX="$crypto" \
            -DPENDULARK_GUI=OFF -DPENDULARK_BENCH=OFF "${launcher[@]}"
        ./scripts/windows/test.sh build-win
        ;;
    *)
        echo "usage: $0 run | test | sanitize | clang | tidy | fuzz | windows" >&2
        exit 2
        ;;
esac
