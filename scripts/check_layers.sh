#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer (see README, Layout).
# Usage: scripts/check_layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Bottom up. The file module (platform/files.h and each back end's files.cpp) is a
# leaf of platform/: it includes nothing of ours, so the rest of platform/ may use it.
layer_of() {
    case "$1" in
        timeproto/*) echo 0 ;;
        platform/*) echo 1 ;;
        engine/*) echo 2 ;;
        config/*) echo 3 ;;
        sync/*) echo 4 ;;
        system/*) echo 5 ;;
        app/*) echo 6 ;;
        ui/*) echo 7 ;;
        *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    from=$(layer_of "$file")
    [ -n "$from" ] || continue
    while IFS= read -r inc; do
        to=$(layer_of "$inc")
        [ -n "$to" ] || continue
        if [ "$to" -gt "$from" ]; then
            echo "upward include: $file (layer $from) includes $inc (layer $to)" >&2
            status=1
        fi
        case "$file" in
            platform/files.*|platform/*/files.*)
                [ "$inc" = platform/files.h ] || { echo "the file module includes $inc: it must stay a leaf" >&2; status=1; } ;;
        esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find timeproto platform engine config sync system app ui -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

# The operating system, files included, is reached through platform/: no system
# call of these kinds (files, sockets, processes, addresses), no std::chrono clock,
# and no program of the service manager run directly, elsewhere. Comment lines, and
# methods that only share a name (x.open(), ->read()), are not calls.
calls='socket|poll|open|read|write|flock|eventfd|usleep|stat|lstat|fstat|access|unlink|unlinkat|mkdir|rename'
calls="$calls|posix_spawnp?|fork|vfork|execv[pe]?|execl[pe]?|waitpid|popen|inet_pton|getaddrinfo|dlopen|dlsym|dlerror|dlclose"
syscalls=$(grep -rnE "\\b($calls)[[:space:]]*\\(|steady_clock|system_clock|high_resolution_clock|runProgram[[:space:]]*\\(.*systemctl" \
        --include='*.cpp' --include='*.h' app engine config sync system timeproto ui 2>/dev/null |
    grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*|/\*)' |
    grep -vE "(\\.|->)($calls)[[:space:]]*\\(" |
    grep -vE '\bvoid[[:space:]]+(open|read|write)\(|::(open|read|write)\(\)' || true)
if [ -n "$syscalls" ]; then
    echo "system call outside platform/:" >&2
    echo "$syscalls" >&2
    status=1
fi

# The layers above ask the platform what they need and never name the Linux back
# end, its header or where it keeps things (the paths of platform/linux/linux_platform.h).
paths='zoneinfoDir|localtimePath|timezonePath|timedatectlPath|systemdRunDir|unitDir|systemctlPath'
paths="$paths|serviceConfigDir|osReleasePath|osReleaseFallbackPath|procDir"
named=$(grep -rnE "\\b($paths)\\b|\\binstalledProgram\\b([^(]|$)|\\bLinux(Platform|Paths|Net)\\b|platform/linux/" \
        --include='*.cpp' --include='*.h' app engine config sync system timeproto ui 2>/dev/null |
    grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*|/\*)' || true)
if [ -n "$named" ]; then
    echo "the Linux back end named outside platform/:" >&2
    echo "$named" >&2
    status=1
fi

# The interfaces, and the headers of ours they include, take only the C++
# library's headers: a system's own (<sys/...>, <unistd.h>, <netdb.h> ...) all
# have a ".h" or a folder, and would tie every back end to that system.
pending=(platform/platform.h platform/net.h platform/listener.h)
seen=" "
while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    case "$seen" in *" $file "*) continue ;; esac
    seen="$seen$file "
    [ -f "$file" ] || { echo "interface header $file is missing" >&2; status=1; continue; }
    while IFS= read -r inc; do
        case "$inc" in
            *.*|*/*) echo "the interface header $file includes the system header <$inc>" >&2; status=1 ;;
        esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
    while IFS= read -r inc; do
        pending+=("$inc")
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done

[ $status -eq 0 ] && echo "layers: no upward include, no system call or Linux path outside platform/, no system header in the interfaces"
exit $status
