"""A display and a Wine prefix of a window test's own, and the inspector that
drives the windows in it.

Only inside scripts/windows/test.sh's sandbox (user, network and mount namespace:
loopback only, the clock and the zone out of reach). Xvfb and openbox start first,
then the prefix boots on that display: Wine's desktop process takes the display of
whoever boots the prefix, and every window and the tray icons go there. No tray host
runs: an icon docked into trayer is drawn blank by Wine 8, while Wine's own tray
window ("Wine System Tray") draws it and holds each icon as a window the inspector
sees. Everything started here dies with this process and is gone after close();
every wait has a deadline."""
import ctypes
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time

WINE = "/usr/lib/wine/wine64"
PR_SET_PDEATHSIG = 1


def inSandbox():
    with open("/proc/self/uid_map") as f:
        mapping = f.read().split()
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout.splitlines()
    return mapping != ["0", "0", "4294967295"] and all(": lo:" in l for l in links)


def dieWithParent():
    # A test killed by its time-out takes its display and window manager with it.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def waitFor(what, ready, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        value = ready()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.05)


class WineSession:
    def __init__(self, build):
        if not inSandbox():
            raise SystemExit("wine_session: refusing to run Wine outside 'unshare -U -r -n -m'")
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="wine-window-", dir=build)
        self.processes = []
        self.inspector = None
        try:
            self.startDisplay()
            self.bootPrefix()
            self.startInspector()
        except BaseException:
            self.close()
            raise

    def spawn(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(argv, env=self.env, preexec_fn=dieWithParent, **kw)
        self.processes.append(p)
        return p

    def startDisplay(self):
        read, write = os.pipe()
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        xvfb = self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                          pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        os.set_blocking(read, False)
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise AssertionError("Xvfb did not start")
            try:
                number += os.read(read, 16)
            except BlockingIOError:
                time.sleep(0.05)
        os.close(read)
        self.display = ":" + number.decode().strip()
        env["DISPLAY"] = self.display
        env["HOME"] = os.path.join(self.dir, "home")
        os.makedirs(env["HOME"])
        self.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        waitFor("the window manager", lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout, 30)

    def bootPrefix(self):
        self.env.update(WINEPREFIX=os.path.join(self.dir, "prefix"), WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d")
        os.makedirs(self.env["WINEPREFIX"])
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60)
        self.wine("wineboot", "-i", timeout=240)
        self.wine("winecfg", "-v", "win10", timeout=120)

    def wine(self, *args, timeout=60):
        """A Wine program run to its end. Its output goes nowhere: the processes it
        leaves behind (the desktop, the services) would hold a pipe open for ever."""
        return subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout, preexec_fn=dieWithParent)

    def startWine(self, *args):
        """A Wine program left running (its output is not kept, for the same reason)."""
        return self.spawn([WINE, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def startInspector(self):
        self.inspector = self.spawn([WINE, os.path.join(self.build, "inspector.exe")], stdout=subprocess.PIPE,
                                    stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.answers = queue.Queue()

        def read():
            for line in self.inspector.stdout:
                self.answers.put(line)
            self.answers.put(None)
        threading.Thread(target=read, daemon=True).start()

    def ask(self, line, timeout=30):
        """One inspector command; its JSON answer."""
        self.inspector.stdin.write(line.replace("\n", " ") + "\n")
        self.inspector.stdin.flush()
        try:
            answer = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the inspector did not answer %r within %d s" % (line, timeout))
        if answer is None:
            raise AssertionError("the inspector ended")
        return json.loads(answer)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30, capture_output=True)

    def click(self, x, y, button):
        """A real click of the display's pointer (what reaches a tray icon)."""
        self.xdotool("mousemove", str(x), str(y), "click", str(button))

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60,
                       capture_output=True)

    def close(self):
        if self.inspector and self.inspector.stdin:
            try:
                self.inspector.stdin.close()
            except OSError:
                pass
        if "WINEPREFIX" in self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        for p in reversed(self.processes):
            if p.poll() is None:
                p.kill()
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
            for stream in (p.stdout, p.stderr, p.stdin):
                if stream:
                    try:
                        stream.close()
                    except OSError:
                        pass
        shutil.rmtree(self.dir, ignore_errors=True)
