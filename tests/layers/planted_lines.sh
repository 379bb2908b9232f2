#!/usr/bin/env bash
# The layer check fails on each line it claims to catch: every line below is
# planted, one at a time, into a copy of the sources, and the check must fail on
# that copy and pass on the copy without it.
# Usage: tests/layers/planted_lines.sh SOURCE_DIR
set -euo pipefail
src=$(cd "${1:?source folder}" && pwd)
work=$(mktemp -d /tmp/pendulark-layers-XXXXXX)
trap 'rm -rf "$work" "$work".[0-3]' EXIT
for d in timeproto platform engine config sync system app ui scripts; do cp -r "$src/$d" "$work/"; done
check="$work/scripts/check_layers.sh"

"$check" "$work" >/dev/null 2>&1 || { echo "the check fails on the sources as they are" >&2; exit 1; }

# FILE|LINE: the line goes at the end of the file (the check reads text, so it
# need not compile).
plants=(
    'app/cli.cpp|#include <unistd.h>'
    'app/startup.cpp|#include <sys/stat.h>'
    'ui/core/options_logic.cpp|#include <gtk/gtk.h>'
    'ui/core/main_window_logic.cpp|#include "wx/frame.h"'
    'ui/core/layout.h|#include "ui/builder.h"'
    'platform/tls.h|#include <sys/socket.h>'
    'platform/files.h|#include <fcntl.h>'
    'platform/event.h|#include <pthread.h>'
    'platform/platform.cpp|#include <unistd.h>'
    'sync/query.cpp|#include <system/timeserver.h>'
    'sync/monitor.cpp|    ::close(fd);'
    'sync/monitor.cpp|    ::connect(fd, address, length);'
    'sync/monitor.cpp|    ::setsockopt(fd, level, name, &one, sizeof one);'
    'sync/monitor.cpp|    ::sendto(fd, bytes, n, 0, address, length);'
    'sync/monitor.cpp|    ::ioctl(fd, request, &value);'
    'sync/monitor.cpp|    ::fcntl(fd, command, flags);'
    'sync/monitor.cpp|    ::pipe(ends);'
    'system/service.cpp|    ::kill(pid, 15);'
    'system/service.cpp|    ::clock_settime(clock, &ts);'
    'app/startup.cpp|    auto uid = getuid();'
    'app/startup.cpp|    const char* home = std::getenv("HOME");'
    'app/cli.cpp|    _exit(status);'
    'config/settings.cpp|    FILE* f = std::fopen(path, "r");'
    'config/settings.cpp|    std::ifstream in(path);'
    'config/log.cpp|    std::filesystem::remove(path);'
    'sync/autotimer.cpp|    std::this_thread::sleep_for(std::chrono::milliseconds(10));'
    'system/timeserver.cpp|    int saved = errno;'
    'system/timeserver.cpp|    std::string why = std::strerror(saved);'
    'system/service.cpp|    std::string unit = "/usr/lib/systemd/system/x.service";'
    'system/service.cpp|    std::string conf = "/etc/pendulark.conf";'
    'system/diagnostics.cpp|    std::string p = "/proc/1/comm";'
    'app/startup.cpp|    std::string lock = "/tmp/x.lock";'
    'config/settings.cpp|    std::string dir = "/var/lib/pendulark/";'
    'app/oneshot.cpp|#include "platform/systemd.h"'
    'ui/mainwindow.cpp|    std::string helper = program("pkexec");'
    'ui/core/options_logic.cpp|    if (status == 126) return;'
    # The Win32 window takes the window calls' headers, not the sockets' or the files'.
    'ui/win32/window.cpp|#include <winsock2.h>'
    'ui/core/tray.h|#include <shellapi.h>'
)

# Four copies take a quarter of the lines each, side by side.
try_plants() {  # COPY INDEX: the lines whose number modulo 4 is INDEX
    local copy=$1 index=$2 i=0 failed=0
    for plant in "${plants[@]}"; do
        i=$((i + 1))
        [ $((i % 4)) -eq "$index" ] || continue
        local file=${plant%%|*} line=${plant#*|}
        cp "$copy/$file" "$copy/$file.orig"
        printf '%s\n' "$line" >> "$copy/$file"
        if "$copy/scripts/check_layers.sh" "$copy" >/dev/null 2>&1; then
            echo "not caught: $file: $line" >&2
            failed=1
        fi
        mv "$copy/$file.orig" "$copy/$file"
    done
    return $failed
}

pids=()
for index in 0 1 2 3; do
    cp -r "$work" "$work.$index"
    try_plants "$work.$index" $index &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
rm -rf "$work".[0-3]
[ $failed -eq 0 ] && echo "layers: each of ${#plants[@]} planted lines fails the check"
exit $failed
