"""The window end to end, as a screen reader sees it.

Starts loopback TIME and SNTP servers, the accessibility bus and the built
program; reads its labels, presses Check and Correct by their accessible
actions, reads the status line and the server clock, presses Escape and checks
that the settings were saved. Every failure ends the run with a message.
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

import pyatspi

from sni_e2e import status_notifier
import window_cases
from atspi_support import (content, copy_program, fail, find_app, related, sigterm_saves, start_display, title_bar,
                           wait_for, walk)

PROGRAM, SHIM, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
NTP_EPOCH = 2208988800
SERVER_AHEAD = 2.0  # seconds the loopback servers run ahead of this machine
CASES = window_cases.load("gtk")  # the cases the Win32 window is tested against too
WAYLAND = bool(os.environ.get("E2E_WAYLAND"))  # on a Wayland compositor, no X at all


def sntp_server(stop):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 123))
    s.settimeout(0.2)
    while not stop.is_set():
        try:
            request, peer = s.recvfrom(512)
        except socket.timeout:
            continue
        if len(request) < 48:
            continue
        now = time.time() + SERVER_AHEAD + NTP_EPOCH
        secs, frac = int(now), int((now % 1) * 2**32)
        reply = struct.pack("!BBbb", 0x24, 2, 6, -20) + b"\0" * 8 + b"LOCL"
        reply += struct.pack("!II", secs, frac)      # reference
        reply += request[40:48]                      # originate = the client's transmit
        reply += struct.pack("!IIII", secs, frac, secs, frac)  # receive, transmit
        s.sendto(reply, peer)
    s.close()


def time_server(stop):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 37))
    s.listen(4)
    s.settimeout(0.2)
    while not stop.is_set():
        try:
            c, _ = s.accept()
        except socket.timeout:
            continue
        c.sendall(struct.pack("!I", int(time.time() + SERVER_AHEAD + NTP_EPOCH) & 0xFFFFFFFF))
        c.close()
    s.close()


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, -1)
    except NotImplementedError:
        return node.name


def main():
    folder = os.path.join(WORK, "program")
    os.makedirs(folder)
    binary = copy_program(PROGRAM, folder)
    with open(os.path.join(folder, "ServFile.txt"), "w") as f:
        f.write("127.0.0.1\r\n")
    shim_file = os.path.join(WORK, "clock-sets")

    stop = threading.Event()
    for server in (sntp_server, time_server):
        threading.Thread(target=server, args=(stop,), daemon=True).start()

    if os.environ.get("E2E_WM"):  # a window manager draws the title bar for a picture
        subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    # The registry answers before the program looks for the bus.
    wait_for("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None)
    time.sleep(0.3)
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0",
               LD_PRELOAD=SHIM, PENDULARK_SHIM_FILE=shim_file)
    started = time.monotonic()
    program = subprocess.Popen([binary], env=env, cwd=folder)
    try:
        run(program, folder, shim_file, started)
    finally:
        if program.poll() is None:
            program.kill()
        stop.set()
        bus.terminate()


def run(program, folder, shim_file, started):
    app = wait_for("the window on the accessibility bus", find_app)
    frame = wait_for("the frame", lambda: next(n for n in walk(app) if n.getRoleName() == "frame"))
    buttons = {}
    if os.environ.get("E2E_DUMP"):
        def dump(n, depth=0):
            print("  " * depth + "%s %r" % (n.getRoleName(), n.name))
            for i in range(n.childCount):
                dump(n.getChildAtIndex(i), depth + 1)
        time.sleep(1)
        dump(frame)
    wait_for("the captions", lambda: len({n.name for n in content(frame) if n.getRoleName() == "push button"}
                                         & {"Check", "Correct", "Options", "Time Zone", "About"}) == 5)
    table_buttons = {b["text"] for b in CASES["buttons"]["buttons"]}
    wait_for("the table's buttons", lambda: table_buttons <= {n.name for n in content(frame)
                                                                if n.getRoleName() == "push button"})
    for n in content(frame):
        role = n.getRoleName()
        if role == "push button":
            buttons[n.name] = n
        if role in ("push button", "panel", "status bar", "icon") and not n.name:
            fail("a %s without an accessible name" % role)
    named = {n.name: n for n in content(frame) if n.getRoleName() in ("panel", "status bar")}
    for name in ("Local clock", "Server clock", "Status"):
        if name not in named:
            fail("no control named %r (have %s)" % (name, sorted(named)))
    if named["Status"].getRoleName() != "status bar":
        fail("the status line is not a status bar")
    # The keyboard starts on Check; the clocks and the status line are read, not tabbed to.
    if not os.environ.get("E2E_WAYLAND"):  # a headless compositor has no seat: no keyboard focus at all
        wait_for("the focus on Check", lambda: buttons["Check"].getState().contains(pyatspi.STATE_FOCUSED))
    for name in ("Local clock", "Server clock", "Status"):
        if named[name].getState().contains(pyatspi.STATE_FOCUSABLE):
            fail("%s is a tab stop" % name)
    # Labels name the right control or none.
    for n in walk(frame):
        for target in related(n, pyatspi.RELATION_LABELLED_BY) + related(n, pyatspi.RELATION_LABEL_FOR):
            fail("%s %r is related as a label to %s %r" % (n.getRoleName(), n.name, target.getRoleName(), target.name))
    # Each of the five buttons has an access key of its own (Alt and the key).
    def access_key(node):
        first = node.queryAction().getKeyBinding(0).split(";")[0]
        return first[len("<Alt>"):].lower() if first.startswith("<Alt>") else ""
    keys = wait_for("the buttons' access keys", lambda: {name: access_key(buttons[name]) for name in
                                                         ("Check", "Correct", "Options", "Time Zone", "About")}
                    if all(access_key(buttons[n]) for n in ("Check", "Correct", "Options", "Time Zone", "About"))
                    else None)
    if len(set(keys.values())) != len(keys):
        fail("the buttons share access keys: %r" % keys)
    about_tip = wait_for("the About button's tooltip", lambda: buttons["About"].description)
    if about_tip != "Shows the version, folders and diagnostics":
        fail("the About button's tooltip is %r" % about_tip)

    def inner(name):
        labels = [n for n in walk(named[name]) if n.getRoleName() == "label"]
        return text_of(labels[0]) if labels else ""

    def labels():
        return [text_of(n) for n in content(frame) if n.getRoleName() == "label"]
    wait_for("the computer's name", lambda: socket.gethostname() in labels())
    if "Server" not in labels():
        fail("no Server label: %s" % labels())
    if inner("Server clock") != "Not Checked Yet":
        fail("server clock reads %r" % inner("Server clock"))
    wait_for("the local clock", lambda: inner("Local clock").count("\n") == 1)
    print("window_e2e: window up after %.0f ms" % ((time.monotonic() - started) * 1000))
    wait_for("Ready", lambda: inner("Status").startswith("Ready"))

    buttons["Check"].queryAction().doAction(0)
    status = wait_for("the check's result", lambda: inner("Status") if inner("Status").startswith("Time Checked") else None)
    print("window_e2e: status after Check: " + status)
    if "2.0" not in status and "1.9" not in status:
        fail("the check did not find the 2 s: " + status)
    if CASES["check"]["serverAhead"] != SERVER_AHEAD or window_cases.checkShowsOffset(CASES["check"], status):
        fail("the table's check case: " + window_cases.checkShowsOffset(CASES["check"], status))
    title = wait_for("the title with the zone", lambda: frame.name if frame.name.startswith(CASES["title"]["prefix"]) else None)
    print("window_e2e: title: " + title)
    clock = wait_for("the server clock", lambda: inner("Server clock") if inner("Server clock") != "Not Checked Yet" else None)
    print("window_e2e: server clock: " + clock.replace("\n", " / "))
    shot = os.environ.get("E2E_SCREENSHOT")
    if shot:
        screenshot(frame, shot)
        if os.environ.get("E2E_SCREENSHOT_ONLY"):
            program.terminate()
            program.wait(10)
            return

    wait_for("Correct enabled", lambda: buttons["Correct"].getState().contains(pyatspi.STATE_ENABLED))
    buttons["Correct"].queryAction().doAction(0)
    status = wait_for("the correction", lambda: inner("Status") if inner("Status").startswith("Time Corrected") else None)
    print("window_e2e: status after Correct: " + status)
    sets = wait_for("the clock set through the shim", lambda: open(shim_file).read() if os.path.exists(shim_file) else None)
    secs = int(sets.split()[1])
    if abs(secs - (time.time() + SERVER_AHEAD)) > 3:
        fail("the clock was set to %d, %.1f s from the server" % (secs, secs - time.time()))

    if WAYLAND:
        # No key can be sent to a Wayland window from outside; the title bar the
        # toolkit draws there has the close box, which ends the program too.
        bar = next(n for n in walk(frame) if title_bar(n))
        close = next(n for n in walk(bar) if n.getRoleName() == "push button" and n.name == "Close")
        close.queryAction().doAction(0)
        ending = "the close box"
    else:
        # Escape ends the program (focus on the window first: there is no window manager).
        buttons["Check"].queryComponent().grabFocus()
        time.sleep(0.3)
        pyatspi.Registry.generateKeyboardEvent(0xFF1B, None, pyatspi.KEY_SYM)
        ending = "Escape"
    try:
        status = program.wait(10)
    except subprocess.TimeoutExpired:
        fail(ending + " did not end the program")
    if status != 0:
        fail("exit status %d" % status)
    data = os.path.join(folder, "zIdod.dat")
    if not os.path.exists(data) or os.path.getsize(data) < 500:
        fail("zIdod.dat was not saved")
    print("window_e2e: Check, Correct, %s: OK" % ending)
    without_right(binary_of(folder), folder)
    lifecycle(binary_of(folder), folder)
    status_notifier(binary_of(folder), folder, WORK)
    display_lost(binary_of(folder), folder, "Wayland" if WAYLAND else "X")
    print("window_e2e: OK")


def screenshot(frame, path):
    """The window as the user sees it: the screen, cut to the frame."""
    time.sleep(0.7)  # one more monitor cycle: the clocks tick once more
    ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if os.environ.get("E2E_WM"):  # the frame's extents leave out the decoration
        margin, title = 6, 30
        ext = type("Box", (), dict(x=max(0, ext.x - margin), y=max(0, ext.y - title),
                                   width=ext.width + 2 * margin, height=ext.height + title + margin))
    whole = os.path.join(WORK, "screen.png")
    subprocess.run(["import", "-window", "root", whole], check=True, timeout=20)
    subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (ext.width, ext.height, ext.x, ext.y),
                    "+repage", path], check=True, timeout=20)
    print("window_e2e: screenshot written to " + path)


def binary_of(folder):
    return os.path.join(folder, "pendulark")


def without_right(binary, folder):
    """No CAP_SYS_TIME: the Correct button says it will ask for a password."""
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0")
    program = subprocess.Popen(["setpriv", "--bounding-set=-all", "--inh-caps=-all", binary], env=env, cwd=folder)
    try:
        app = wait_for("the window without the right", find_app)
        frame = wait_for("its frame", lambda: next(n for n in walk(app) if n.getRoleName() == "frame"))
        tip = "Asks for an administrator's password so the time can be set"
        # (Another synchroniser running on this machine would add a line of its own.)
        correct = wait_for("the Correct button's description", lambda: next(
            n for n in content(frame) if n.getRoleName() == "push button" and n.description.startswith(tip)))
        if correct.name != "Correct":
            fail("the locked Correct button is named %r" % correct.name)
        status_bar = next(n for n in content(frame) if n.getRoleName() == "status bar")
        wait_for("Ready", lambda: text_of(status_bar.getChildAtIndex(0)).startswith("Ready"))
        correct.queryAction().doAction(0)
        if not os.path.exists("/usr/bin/pkexec"):
            hint = wait_for("the setcap hint", lambda: text_of(status_bar.getChildAtIndex(0))
                            if "setcap cap_sys_time+ep" in text_of(status_bar.getChildAtIndex(0)) else None)
            print("window_e2e: without pkexec: " + hint)
        program.terminate()
        if program.wait(10) != 0:
            fail("the window without the right did not end cleanly")
    finally:
        if program.poll() is None:
            program.kill()
    print("window_e2e: without the right to set the clock: OK")


def lifecycle(binary, folder):
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0")
    # No display: one clear line and status 2, at once.
    headless = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([binary], env=headless, cwd=folder, capture_output=True, text=True, timeout=10)
    if r.returncode != 2 or len(r.stderr.strip().splitlines()) != 1 or "display" not in r.stderr:
        fail("without a display: status %d, stderr %r" % (r.returncode, r.stderr))

    # SIGTERM ends the window through its shut-down: the settings are saved.
    data = os.path.join(folder, "zIdod.dat")
    os.unlink(data)
    first = subprocess.Popen([binary], env=env, cwd=folder)
    wait_for("the window again", find_app)
    # A second copy finds the first, waits once for 5 s, and ends without a window.
    began = time.monotonic()
    second = subprocess.run([binary, "/s"], env=env, cwd=folder, capture_output=True, timeout=20)
    waited = time.monotonic() - began
    if second.returncode != 1 or second.stderr or not 4.5 <= waited < 12:
        fail("second copy: status %d after %.1f s" % (second.returncode, waited))
    if first.poll() is not None:
        fail("the first copy ended when the second started")
    sigterm_saves(first, data, "with the window shown")
    print("window_e2e: no display, single instance, SIGTERM: OK")


SETTINGS_RECORD = 8           # the record follows the 8-byte file mark
TRAY_ENABLED = 0x058
START_MINIMISED = 0x084


def settings_field(data, offset):
    return struct.unpack_from("<I", data, SETTINGS_RECORD + offset)[0]


def start_compositor():
    """A headless Wayland compositor of our own: (process, WAYLAND_DISPLAY) once it listens."""
    name = "wayland-e2e-%d" % os.getpid()
    socket_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=" + name, "--idle-time=0"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the compositor's socket", lambda: os.path.exists(socket_path) or weston.poll() is not None)
    if weston.poll() is not None:
        fail("weston did not start")
    return weston, name


def display_lost(binary, folder, kind):
    """The display goes away under the window: the settings are saved as at the end of a session."""
    data = os.path.join(folder, "zIdod.dat")
    record = bytearray(open(data, "rb").read())
    # Without the tray the window stays on the screen; "/s" asks for a minimised
    # start, which only the shut-down's save writes.
    struct.pack_into("<I", record, SETTINGS_RECORD + TRAY_ENABLED, 0)
    struct.pack_into("<I", record, SETTINGS_RECORD + START_MINIMISED, 0)
    with open(data, "wb") as f:
        f.write(record)
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DISPLAY", None)
    if kind == "X":
        server, env["DISPLAY"] = start_display()
    else:
        server, env["WAYLAND_DISPLAY"] = start_compositor()
        env["GDK_BACKEND"] = "wayland"
    program = subprocess.Popen([binary, "/s"], env=env, cwd=folder, stderr=subprocess.PIPE)
    try:
        app = wait_for("the window on its own display", find_app)
        wait_for("its frame", lambda: next(n for n in walk(app) if n.getRoleName() == "frame"))
        if settings_field(open(data, "rb").read(), START_MINIMISED) != 0:
            fail("the settings were written before the program ended")
        server.kill()
        server.wait(10)
        try:
            status = program.wait(15)
        except subprocess.TimeoutExpired:
            fail("the program did not end when its display (%s) went away" % kind)
        saved = open(data, "rb").read()
        if status != 0 or settings_field(saved, START_MINIMISED) != 1 or settings_field(saved, TRAY_ENABLED) != 0:
            fail("display (%s) gone: status %d, startMinimised %d, stderr %r" % (
                kind, status, settings_field(saved, START_MINIMISED), program.stderr.read()))
    finally:
        if program.poll() is None:
            program.kill()
        if server.poll() is None:
            server.kill()
    print("window_e2e: the display (%s) went away, the settings were saved: OK" % kind)


if __name__ == "__main__":
    main()
