#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer (see README, Layout),
# or when anything above platform/ reaches the operating system itself.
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

above='app engine config sync system timeproto ui'
# A line of code, not of a comment.
code_only() { grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*|/\*)' || true; }

status=0
while IFS= read -r file; do
    from=$(layer_of "$file")
    [ -n "$from" ] || continue
    # Ours in quotes or in angle brackets: both are includes of that layer.
    while IFS= read -r inc; do
        to=$(layer_of "$inc")
        [ -n "$to" ] || continue
        if [ "$to" -gt "$from" ]; then
            echo "upward include: $file (layer $from) includes $inc (layer $to)" >&2
            status=1
        fi
        # ui/core/ is the window logic both toolkits share: of ui/ it takes only its own
        # headers and the control numbers, so no toolkit comes in through another header.
        case "$file:$inc" in
            ui/core/*:ui/core/*|ui/core/*:ui/ids.h) ;;
            ui/core/*:ui/*) echo "ui/core/ includes $inc: only ui/core/ and ui/ids.h" >&2; status=1 ;;
        esac
        case "$file" in
            platform/files.*|platform/*/files.*)
                # The back end's text and path helpers include nothing of ours either.
                case "$inc" in
                    platform/files.h|platform/win32/wide.h) ;;
                    *) echo "the file module includes $inc: it must stay a leaf" >&2; status=1 ;;
                esac ;;
        esac
    done < <(sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' \
                    -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
done < <(find timeproto platform engine config sync system app ui -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

# A header of the C++ library has neither a "." nor a folder in its name; a
# system's own (<unistd.h>, <sys/socket.h>, <windows.h> ...) has one or both.
is_system_header() {
    case "$1" in *.*|*/*) return 0 ;; esac
    return 1
}

# ui/core/ names no toolkit, not even in quotes.
toolkit=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](wx/|gtk/|gdk/|gio/|glib|X11/|windows\.h|commctrl\.h|shellapi\.h)' \
        ui/core 2>/dev/null || true)
if [ -n "$toolkit" ]; then
    echo "a toolkit's header in ui/core/:" >&2
    echo "$toolkit" >&2
    status=1
fi

# Above platform/ nothing includes a system header. The GTK window (ui/, not
# ui/core/) is built on its toolkit and may include the toolkit's own headers.
while IFS= read -r file; do
    while IFS= read -r inc; do
        is_system_header "$inc" || continue
        [ -n "$(layer_of "$inc")" ] && continue  # ours: the upward check above
        case "$file:$inc" in
            ui/core/*) ;;
            # The Win32 window (ui/win32/) is built on the system's own window calls.
            ui/win32/*:windows.h|ui/win32/*:commctrl.h|ui/win32/*:shellapi.h|ui/win32/*:prsht.h) continue ;;
            ui/*:wx/*|ui/*:gtk/*|ui/*:gdk/*|ui/*:gio/*|ui/*:glib.h|ui/*:glib-unix.h|ui/*:X11/*) continue ;;
        esac
        echo "system header above platform/: $file includes <$inc>" >&2
        status=1
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
done < <(find $above -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

# The OS-neutral part of platform/ (its own files, not a back end's folder) takes
# only the C++ library's headers.
while IFS= read -r file; do
    while IFS= read -r inc; do
        is_system_header "$inc" || continue
        [ -n "$(layer_of "$inc")" ] && continue
        echo "system header in an OS-neutral platform file: $file includes <$inc>" >&2
        status=1
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
done < <(find platform -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# The operating system, files included, is reached through platform/: no system
# call of these kinds (files, sockets, processes, signals, the clock, the
# environment), no std::chrono clock, no stream or filesystem library, no sleep,
# and no program of the service manager run directly, elsewhere. Comment lines,
# methods that only share a name (x.close(), Scan::close(), void close()), and
# the toolkit's g_ calls are not calls.
calls='socket|poll|open|read|write|flock|eventfd|usleep|stat|lstat|fstat|access|unlink|unlinkat|mkdir|rename'
calls="$calls|posix_spawnp?|fork|vfork|execv[pe]?|execl[pe]?|waitpid|popen|inet_pton|getaddrinfo|dlopen|dlsym|dlerror|dlclose"
calls="$calls|close|connect|sendto|recvfrom|setsockopt|getsockopt|ioctl|fcntl|pipe2?"
calls="$calls|kill|sigaction|clock_settime|clock_gettime|clock_adjtime|settimeofday|gettimeofday"
calls="$calls|getuid|geteuid|getgid|getpid|getenv|secure_getenv|setenv|unsetenv|_exit|_Exit|fopen|freopen|sleep|nanosleep|sleep_for|sleep_until"
# Names this program's own functions share (listen, send ...) count with the global "::" only.
qualified='bind|listen|accept4?|send|recv|raise|signal'
syscalls=$(grep -rnE "\\b($calls)[[:space:]]*\\(|(^|[^A-Za-z0-9_>.])(::|std::)($qualified)[[:space:]]*\\(|steady_clock|system_clock|high_resolution_clock|std::filesystem|\\b[io]?fstream\\b|\\berrno\\b|\\bstrerror\\b|runProgram[[:space:]]*\\(.*systemctl" \
        --include='*.cpp' --include='*.h' $above 2>/dev/null |
    code_only |
    grep -vE "(\\.|->|[A-Z][A-Za-z0-9_]*::)($calls)[[:space:]]*\\(" |
    grep -vE "\\b(void|bool|int)[[:space:]]+($calls)\\(|\\bclose\\(\\)" || true)
if [ -n "$syscalls" ]; then
    echo "system call outside platform/:" >&2
    echo "$syscalls" >&2
    status=1
fi

# No system path written above platform/: the back end knows where things are.
literal=$(grep -rnE '"/(usr|etc|proc|tmp|var|run|dev|sys|bin|sbin|lib|opt)/' --include='*.cpp' --include='*.h' $above 2>/dev/null |
    code_only || true)
if [ -n "$literal" ]; then
    echo "system path above platform/:" >&2
    echo "$literal" >&2
    status=1
fi

# The layers above ask the platform what they need and never name the Linux back
# end, its header or where it keeps things (the paths of platform/linux/linux_platform.h),
# nor the programs the back end runs for them.
paths='zoneinfoDir|localtimePath|timezonePath|timedatectlPath|systemdRunDir|unitDir|systemctlPath'
paths="$paths|serviceConfigDir|osReleasePath|osReleaseFallbackPath|procDir|pkexecPath|xdgOpenPath|runtimeDir"
named=$(grep -rnE "\\b($paths)\\b|\\binstalledProgram\\b([^(]|$)|\\bLinux(Platform|Paths|Net)\\b|platform/linux/|platform/systemd\\.h" \
        --include='*.cpp' --include='*.h' $above 2>/dev/null |
    code_only || true)
# The window asks for elevation and opens documents through the platform: it names
# neither the programs that do it on Linux nor pkexec's exit codes.
named="$named$(grep -rnE "\\bpkexec\\b|xdg-open|\\b12[67]\\b.*\\b(status|code)\\b|\\b(status|code)\\b.*\\b12[67]\\b" \
        --include='*.cpp' --include='*.h' ui 2>/dev/null | code_only || true)"
if [ -n "$named" ]; then
    echo "the Linux back end named outside platform/:" >&2
    echo "$named" >&2
    status=1
fi

# The interfaces (every header of platform/ itself), and the headers of ours they
# include, take only the C++ library's headers: a system's own would tie every
# back end to that system.
pending=()
while IFS= read -r h; do pending+=("$h"); done < <(find platform -maxdepth 1 -type f -name '*.h' | sort)
seen=" "
while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    case "$seen" in *" $file "*) continue ;; esac
    seen="$seen$file "
    [ -f "$file" ] || { echo "interface header $file is missing" >&2; status=1; continue; }
    while IFS= read -r inc; do
        if is_system_header "$inc"; then
            echo "the interface header $file includes the system header <$inc>" >&2
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
    while IFS= read -r inc; do
        pending+=("$inc")
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done

# What a handle holds inside (NativeHandle of platform/handles.h) is the back
# ends' alone: above platform/ a socket or a signal is only passed on.
native=$(grep -rnE "\\bNativeHandle\\b" --include='*.cpp' --include='*.h' $above 2>/dev/null |
    code_only || true)
if [ -n "$native" ]; then
    echo "a handle's inside used outside platform/:" >&2
    echo "$native" >&2
    status=1
fi

[ $status -eq 0 ] && echo "layers: no upward include, no system header, call or path above platform/, no system header in the interfaces"
exit $status
