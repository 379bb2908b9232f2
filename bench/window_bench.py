"""Window benchmark: start to first drawn clock, resident memory after an idle
minute shown and in the tray, and the UI thread's CPU over an idle minute hidden.

Run by hand, on a display of its own:
    xvfb-run -a -s '-screen 0 1024x768x24' dbus-run-session -- \
        /usr/bin/python3 bench/window_bench.py build/pendulark [IDLE_SECONDS]
Targets: start <= 400 ms, idle CPU hidden <= 0.1 %, RSS <= 110 MB.

With --starts FRAME RUNS instead of IDLE_SECONDS: only the start, RUNS times each,
beside FRAME (build/bench/wx_frame, a minimal wxWidgets frame with one button and
one label, seen the same way), and their ratio.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

PROGRAM = sys.argv[1]
STARTS = len(sys.argv) > 2 and sys.argv[2] == "--starts"
IDLE = float(sys.argv[2]) if len(sys.argv) > 2 and not STARTS else 60.0
TICKS = os.sysconf("SC_CLK_TCK")


def find_label(name):
    """A label of application name with two lines of text: wx_frame's time."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != name:
            continue
        stack = [app]
        while stack:
            n = stack.pop()
            if n.getRoleName() == "label" and "\n" in n.queryText().getText(0, -1):
                return True
            stack.extend(n.getChildAtIndex(k) for k in range(n.childCount))
    return False


def find_clock():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != "pendulark":
            continue
        stack = [app]
        while stack:
            n = stack.pop()
            if n.getRoleName() == "panel" and n.name == "Local clock" and n.childCount:
                label = n.getChildAtIndex(0)
                if "\n" in label.queryText().getText(0, -1):
                    return True
            stack.extend(n.getChildAtIndex(k) for k in range(n.childCount))
    return False


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def ui_thread_cpu(pid):
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime of the main thread


def folder(tray):
    d = tempfile.mkdtemp()
    shutil.copy(PROGRAM, os.path.join(d, "pendulark"))
    shutil.copy(os.path.join(os.path.dirname(PROGRAM), "pendulark-window.so"), d)  # the window module
    with open(os.path.join(d, "ServFile.txt"), "w") as f:
        f.write("127.0.0.1\r\n")
    if tray:
        # A first run writes the settings; then the tray and the minimised start are set.
        run = subprocess.Popen([os.path.join(d, "pendulark")], cwd=d, env=env())
        wait_clock()
        run.terminate()
        run.wait(10)
        with open(os.path.join(d, "zIdod.dat"), "r+b") as f:
            for offset in (0x58, 0x84):  # trayEnabled, startMinimised (after the 8-byte magic)
                f.seek(8 + offset)
                f.write(b"\1\0\0\0")
    return d


RUNTIME = tempfile.mkdtemp()  # the instance lock of these runs only


def env():
    e = dict(os.environ, GSETTINGS_BACKEND="memory", GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0",
             XDG_RUNTIME_DIR=RUNTIME)
    e["HOME"] = e.get("HOME", "/tmp")
    return e


def wait_clock(began=None, found=find_clock):
    began = time.monotonic() if began is None else began
    while not found():
        time.sleep(0.005)
        if time.monotonic() - began > 20:
            sys.exit("window_bench: no clock after 20 s")
    return (time.monotonic() - began) * 1000


def median(values):
    return sorted(values)[len(values) // 2]


def compare_starts(frame, runs):
    """Start to the first drawn clock: the window, then the minimal frame, one after the other."""
    d = folder(False)
    times = {"pendulark": [], "wx_frame": []}
    for i in range(runs + 1):  # the first round fills the caches and is not counted
        for name, argv, found in (("pendulark", [os.path.join(d, "pendulark")], find_clock),
                                  ("wx_frame", [frame], lambda: find_label("wx_frame"))):
            began = time.monotonic()
            p = subprocess.Popen(argv, cwd=d, env=env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ms = wait_clock(began, found)
            p.terminate()
            p.wait(10)
            if i:
                times[name].append(ms)
    window, plain = median(times["pendulark"]), median(times["wx_frame"])
    print("window start to first drawn clock: median %.0f ms (%d runs)" % (window, runs))
    print("minimal wxWidgets frame, one button and one label: median %.0f ms" % plain)
    print("window / minimal frame: %.2f" % (window / plain))


def main():
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    pyatspi.Registry.getDesktop(0)
    time.sleep(0.5)
    if STARTS:
        try:
            compare_starts(os.path.realpath(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 10)
        finally:
            bus.terminate()
        return
    try:
        d = folder(False)
        starts = []
        for _ in range(3):  # the first start also fills the caches
            began = time.monotonic()
            p = subprocess.Popen([os.path.join(d, "pendulark")], cwd=d, env=env())
            starts.append(wait_clock(began))
            if len(starts) < 3:
                p.terminate()
                p.wait(10)
        print("start to first drawn clock: %s ms, best %.0f ms (seen through the accessibility bus)"
              % (", ".join("%.0f" % v for v in starts), min(starts)))
        time.sleep(IDLE)
        print("RSS after %.0f s idle, shown: %.1f MB" % (IDLE, rss_mb(p.pid)))
        p.terminate()
        p.wait(10)

        trayer = subprocess.Popen(["trayer", "--expand", "false"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        d = folder(True)
        p = subprocess.Popen([os.path.join(d, "pendulark")], cwd=d, env=env())
        time.sleep(3)  # the late start-up and the engine
        cpu0, t0 = ui_thread_cpu(p.pid), time.monotonic()
        time.sleep(IDLE)
        cpu1, t1 = ui_thread_cpu(p.pid), time.monotonic()
        print("RSS after %.0f s idle, in the tray: %.1f MB" % (IDLE, rss_mb(p.pid)))
        print("UI thread CPU over %.0f s idle, hidden: %.3f %%" % (t1 - t0, 100.0 * (cpu1 - cpu0) / (t1 - t0)))
        p.terminate()
        p.wait(10)
        trayer.terminate()
    finally:
        bus.terminate()


if __name__ == "__main__":
    main()
