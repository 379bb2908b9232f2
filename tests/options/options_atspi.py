#!/usr/bin/python3
"""The Options sheet end to end, as a screen reader sees it.

Runs the built program in a temporary program folder under its own Xvfb and D-Bus
session, inside a network namespace where only loopback exists (the ctest entry
sets that up), and drives it through the accessibility bus:
  - every control of the four pages is found by its accessible name;
  - ticking "Server" on the Misc page makes a TIME client on loopback get an answer;
  - Reset defaults answered with 2 changes nothing, answered with 1 restores them.
Usage: options_atspi.py PROGRAM [SCREENSHOT_DIR]
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
from atspi_support import fail, start_display, wait_for, walk  # noqa: E402

PROGRAM = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None


# What the toolkit prints when it is misused: none of it may appear.
TOOLKIT_COMPLAINT = re.compile(r"\b[\w-]+-(WARNING|CRITICAL) \*\*")


class StderrWatch:
    """Passes the program's stderr on and keeps the toolkit's complaints in it."""

    def __init__(self, stream):
        self.complaints = []
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for raw in stream:
            line = raw.decode(errors="replace")
            sys.stderr.write(line)
            if TOOLKIT_COMPLAINT.search(line):
                self.complaints.append(line.strip())

    def check(self):
        self.thread.join(10)
        if self.complaints:
            fail("the toolkit complained on stderr: %s" % self.complaints)


def time_answer(port=37):
    """A TIME client on loopback: the 4-byte answer, or None."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            data = b""
            while len(data) < 8:
                chunk = s.recv(8)
                if not chunk:
                    break
                data += chunk
            return data if len(data) == 4 else None
    except OSError:
        return None


def main():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under dbus-run-session")
    xvfb, display = start_display()
    os.environ["DISPLAY"] = display
    folder = tempfile.mkdtemp(prefix="pendulark-options-")
    program = os.path.join(folder, "pendulark")
    shutil.copy(PROGRAM, program)
    shutil.copy(os.path.join(os.path.dirname(PROGRAM), "pendulark-window.so"), folder)  # the window module
    with open(os.path.join(folder, "ServFile.txt"), "w") as f:
        f.write("127.0.0.1\r\n127.0.0.3\r\n")
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_RUNTIME_DIR=folder, GSETTINGS_BACKEND="memory", GTK_MODULES="gail:atk-bridge",
               NO_AT_BRIDGE="0", DISPLAY=display)
    # The accessibility bus is up before the program looks for it: one that is
    # still starting refuses the program, which never asks again.
    import pyatspi
    wait_for("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None)
    app_proc = subprocess.Popen([program], cwd=folder, env=env, stderr=subprocess.PIPE)
    watch = StderrWatch(app_proc.stderr)
    try:
        run(app_proc, folder)
        watch.check()
        print("options_atspi: all checks passed")
    finally:
        if app_proc.poll() is None:
            app_proc.send_signal(signal.SIGTERM)
            try:
                app_proc.wait(10)
            except subprocess.TimeoutExpired:
                app_proc.kill()
        xvfb.terminate()
        shutil.rmtree(folder, ignore_errors=True)


def shot(name):
    if SHOTS:
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "options-atspi-%s.png" % name)])


def run(app_proc, folder):
    import pyatspi

    def app():
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name in ("pendulark", "pendulark.bin"):
                return a
        return None

    def find(root, name, roles=None):
        def pred(x):
            return x is not None and x.name == name and (roles is None or x.getRoleName() in roles)
        return pyatspi.findDescendant(root, pred)

    def press(obj):
        obj.queryAction().doAction(0)

    def checked(obj):
        return obj.getState().contains(pyatspi.STATE_CHECKED)

    a = wait_for("the program on the accessibility bus", app, 20)
    options = wait_for("the Options button", lambda: find(a, "Options", ("push button",)), 20)
    time.sleep(1.0)  # the late start-up (engine, captions)
    press(options)
    sheet = wait_for("the Options sheet",
                     lambda: next((w for w in a if w is not None and w.getRoleName() in ("dialog", "frame")
                                   and w.name == "Pendulark 1.4"), None))
    tabs = wait_for("the page tabs", lambda: pyatspi.findDescendant(sheet, lambda x: x is not None and
                                                                      x.getRoleName() == "page tab list"))
    names = [tabs.getChildAtIndex(i).name for i in range(tabs.childCount)]
    if names != ["Servers", "Auto", "System", "Misc"]:
        fail("page tabs are %r" % names)

    # Every control of each page by its accessible name.
    expected = {
        0: ["Use List", "Manual A", "Manual B", "Server list", "Default server only", "Servers must agree", "Edit List", "Refresh",
            "Scan", "Manual A address", "Manual B address", "Protocol"],
        1: ["AutoSync every ", "AutoSync count", "AutoSync count up-down", "AutoSync unit", "Reset AutoSync",
            "AutoCheck every ", "AutoCheck count", "AutoCheck count up-down", "AutoCheck unit", "Reset AutoCheck",
            "AutoSync", "AutoCheck"],
        2: ["Enable date range", "Reset date range", "After", "But before", "Auto Reset", "Sync time-out seconds",
            "Sync time-out up-down", "Offset direction", "Offset amount", "Offset amount up-down",
            "Offset multiplier", "On desktop start", "On Pendulark start", "Install", "Run", "Startup",
            "seconds", "Date Ranges", "Offset", "Sync Time-Out", "Service"],
        3: ["No Log", "Syncs", "Checks", "Errors", "Log server answers", "Old", "Response", "Correction",
            "View Log", "Minor", "Tray", "Resident", "Minimise", "On Top", "Server", "Average",
            "Reset defaults", "Help", "Log"],
    }
    for page, wanted in expected.items():
        tabs.querySelection().selectChild(page)
        panel = tabs.getChildAtIndex(page)
        time.sleep(0.4)
        missing = [n for n in wanted if find(panel, n.strip()) is None and find(panel, n) is None]
        if missing:
            fail("page %d: no control named %r" % (page, missing))
        # What the keyboard can reach, a screen reader can name: a name of its own,
        # without the blank that a slot text carries to be run into the next.
        unnamed = [(n.getRoleName(), n.name) for n in walk(panel)
                   if n.getState().contains(pyatspi.STATE_FOCUSABLE) and n.getState().contains(pyatspi.STATE_SHOWING)
                   and (not n.name.strip() or n.name != n.name.strip())]
        if unnamed:
            fail("page %d: focusable controls without a clean name: %r" % (page, unnamed))
        # Each button and box has an access key of its own, beside the sheet's OK and Cancel.
        keyed = [n for n in walk(panel) if n.getRoleName() in ("push button", "check box", "radio button")
                 and n.getState().contains(pyatspi.STATE_SHOWING)]
        keyed += [find(sheet, "OK", ("push button",)), find(sheet, "Cancel", ("push button",))]
        keys = {n.name: access_key(n) for n in keyed}
        given = [k for k in keys.values() if k]
        # One goes without only where every letter of its caption is another's key.
        keyless = [name for name, k in keys.items()
                   if not k and not set(c for c in name.split()[0].lower() if c.isalnum()) <= set(given)]
        if keyless or len(set(given)) != len(given):
            fail("page %d: access keys missing or shared: %r" % (page, keys))
        # A label names the control it speaks of, or none.
        links = set()
        for n in walk(panel):
            for r in n.getRelationSet():
                if r.getRelationType() == pyatspi.RELATION_LABEL_FOR:
                    links |= {(n.name, r.getTarget(i).name) for i in range(r.getNTargets())}
        allowed = {("Protocol", "Protocol"), ("After", "After"), ("but before", "But before"),
                   ("At log-in", "On desktop start"), ("On Pendulark start", "On Pendulark start")}
        if links - allowed:
            fail("page %d: labels name other controls: %r" % (page, sorted(links - allowed)))
        shot(names[page].lower())

    misc = tabs.getChildAtIndex(3)
    server = find(misc, "Server", ("check box",))
    if server is None or checked(server):
        fail("the Server box is missing or already ticked")
    if time_answer() is not None:
        fail("something answers on port 37 before the box is ticked")
    press(server)
    answer = wait_for("a TIME answer on loopback after ticking Server", time_answer, 10)
    seconds = struct.unpack(">I", answer)[0]
    now = int(time.time()) + 2208988800
    if abs(((seconds - now + 2**31) % 2**32) - 2**31) > 5:
        fail("the TIME answer is %d, the clock says %d" % (seconds, now))

    # Reset defaults: answer 2 changes nothing.
    press(find(misc, "Reset defaults"))
    no = wait_for("the prompt's second answer", lambda: find(a, "No, do not do this.", ("push button",)))
    shot("prompt")
    press(no)
    wait_for("the prompt to close", lambda: find(a, "No, do not do this.") is None)
    if not checked(find(misc, "Server", ("check box",))):
        fail("answer 2 changed the settings")
    if time_answer() is None:
        fail("answer 2 stopped the TIME server")
    # Answer 1: the defaults (the server among them is off).
    press(find(misc, "Reset defaults"))
    yes = wait_for("the prompt's first answer", lambda: find(a, "Yes, this is what I want.", ("push button",)))
    press(yes)
    wait_for("the Server box cleared by the defaults", lambda: not checked(find(misc, "Server", ("check box",))))
    wait_for("port 37 free again", lambda: time_answer() is None, 5)
    check_scan_table(a, tabs, find, press)
    ok = find(sheet, "OK", ("push button",))
    press(ok)
    wait_for("the sheet to close", lambda: all(w is None or w.name != "Pendulark 1.4" for w in a))
    data = open(os.path.join(folder, "zIdod.dat"), "rb").read()
    if len(data) != 508 or data[:8] != b"SYNC1400":
        fail("zIdod.dat was not saved when the sheet closed")
    time_server_enabled = struct.unpack_from("<I", data, 8 + 0x7C)[0]
    if time_server_enabled != 0:
        fail("the saved settings still have the TIME server on")
    # The program is told to end while the sheet is open: the sheet closes as Cancel
    # does, the settings are saved and the program ends cleanly.
    os.unlink(os.path.join(folder, "zIdod.dat"))
    press(find(a, "Options", ("push button",)))
    wait_for("the Options sheet again", lambda: next((w for w in a if w is not None and w.name == "Pendulark 1.4"
                                                      and w.getRoleName() in ("dialog", "frame")), None))
    app_proc.send_signal(signal.SIGTERM)
    try:
        status = app_proc.wait(15)
    except subprocess.TimeoutExpired:
        fail("the program did not end on SIGTERM while the sheet was open")
    if status != 0:
        fail("the program ended with status %d on SIGTERM while the sheet was open" % status)
    if not os.path.exists(os.path.join(folder, "zIdod.dat")):
        fail("the settings were not saved when the program ended with the sheet open")


def access_key(node):
    """The key that presses node with Alt, lower case ("" when it has none)."""
    try:
        binding = node.queryAction().getKeyBinding(0)
    except NotImplementedError:
        return ""
    # The toolkit gives "<Alt>k" first, then any other forms after ";".
    first = binding.split(";")[0]
    return first[len("<Alt>"):].lower() if first.startswith("<Alt>") else ""


def check_scan_table(a, tabs, find, press):
    """The scan is a table: a row per server, a cell per column, its captions as headers."""
    import pyatspi
    tabs.querySelection().selectChild(0)
    servers = tabs.getChildAtIndex(0)
    wait_for("the Scan button enabled", lambda: find(servers, "Scan", ("push button",)).getState()
             .contains(pyatspi.STATE_ENABLED))
    press(find(servers, "Scan", ("push button",)))
    scan = wait_for("the finished scan window", lambda: next((w for w in a if w is not None and w.name ==
                                                              "Scan Servers - Finished"), None), 30)
    table = pyatspi.findDescendant(scan, lambda x: x is not None and x.getRoleName() in ("table", "tree table"))
    if table is None:
        fail("the scan window has no table on the accessibility bus")
    t = table.queryTable()
    headers = [t.getColumnHeader(c).name for c in range(t.nColumns)]
    if headers != ["Server", "IP", "868 (ms)", "2030 (ms)"]:
        fail("the scan table's columns are %r" % headers)
    rows = [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]
    want = [["127.0.0.1", "127.0.0.1", "refused", "refused"], ["127.0.0.3", "127.0.0.3", "refused", "refused"]]
    if rows != want:
        fail("the scan table reads %r, not %r" % (rows, want))
    for r in range(t.nRows):
        for c in range(t.nColumns):
            if t.getAccessibleAt(r, c).getRoleName() != "table cell":
                fail("cell %d,%d is a %s" % (r, c, t.getAccessibleAt(r, c).getRoleName()))
    shot("scan")


if __name__ == "__main__":
    main()
