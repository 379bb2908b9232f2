"""The Time Zone and About dialogs end to end, as a screen reader meets them.

The Time Zone button opens the dialog whose labels read what the zone gives
(Europe/Berlin, linked as /etc/localtime); Escape does not close it, OK does. The About
button opens its dialog; Escape does not close it, Close does. Screenshots of
both dialogs go to SHOTS when that is set.
"""
import datetime
import os
import subprocess
import sys
import time

import pyatspi

from atspi_support import copy_program, fail, find_app, related, sigterm_saves, wait_for, walk
import window_cases

PROGRAM, WORK = sys.argv[1], sys.argv[2]
SHOTS = os.environ.get("DIALOG_SHOTS")  # a folder for the screenshots
CASES = window_cases.load("gtk")  # the cases the Win32 window is tested against too
ESCAPE, RETURN = 0xFF1B, 0xFF0D


def frames(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)
            if app.getChildAtIndex(i) is not None and app.getChildAtIndex(i).getRoleName() in ("frame", "dialog")]


def frame_named(app, name):
    return next((f for f in frames(app) if f.name == name), None)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def press_key(target, keysym):
    # There is no window manager: the pointer decides which window gets the key.
    x, y, w, h = extents(target)
    pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "abs")
    target.queryComponent().grabFocus()
    time.sleep(0.3)
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    time.sleep(0.7)


def value_right_of(dialog, caption_node):
    """The label on the same line as a caption, to its right: what the caption names."""
    cx, cy, cw, ch = extents(caption_node)
    best = None
    for n in walk(dialog):
        if n.getRoleName() != "label" or n is caption_node:
            continue
        x, y, w, h = extents(n)
        if abs(y - cy) <= 3 and x > cx + cw and (best is None or x < extents(best)[0]):
            best = n
    return best.name if best is not None else None


def values(dialog):
    """Caption -> value: "Name", "Standard Name", "Daylight Date" and so on."""
    groups = {n.name: n for n in walk(dialog) if n.getRoleName() == "panel" and n.name in ("Standard", "Daylight")}
    if set(groups) != {"Standard", "Daylight"}:
        fail("the group boxes are not named: %s" % sorted(groups))
    out = {}
    for n in walk(dialog):
        if n.getRoleName() != "label" or n.name not in ("Name", "Current Phase", "Bias", "Date"):
            continue
        x, y, w, h = extents(n)
        prefix = ""
        for g, box in groups.items():
            gx, gy, gw, gh = extents(box)
            if gy <= y < gy + gh:
                prefix = g + " "
        out[prefix + n.name] = value_right_of(dialog, n)
    return out


def next_change(month, hour, now):
    """The last Sunday of the month, this year or next as the dialog shows it."""
    year = now.year + (1 if month < now.month else 0)
    last = (datetime.date(year + (month == 12), month % 12 + 1, 1) - datetime.timedelta(days=1))
    day = last - datetime.timedelta(days=(last.weekday() + 1) % 7)
    return datetime.datetime(day.year, day.month, day.day, hour).strftime("%X %x")


def shoot(name):
    if SHOTS:
        subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name)], check=False)


def main():
    folder = os.path.join(WORK, "program")
    os.makedirs(folder)
    binary = copy_program(PROGRAM, folder)
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for("the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None)
    time.sleep(0.3)
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0")
    program = subprocess.Popen([binary], env=env, cwd=folder)
    try:
        run(program, folder)
    finally:
        if program.poll() is None:
            program.kill()
        bus.terminate()


def run(program, folder):
    app = wait_for("the window on the accessibility bus", find_app)
    main_frame = wait_for("the main window", lambda: next(f for f in frames(app) if f.name.startswith("Pendulark 1.4")))
    buttons = wait_for("the buttons", lambda: {n.name: n for n in walk(main_frame) if n.getRoleName() == "push button"}
                       if "Time Zone" in [n.name for n in walk(main_frame)] else None)

    # --- the Time Zone dialog ---------------------------------------------------
    buttons["Time Zone"].queryAction().doAction(0)
    dialog = wait_for("the time-zone dialog", lambda: frame_named(app, "Time Zone"))
    if frame_named(app, CASES["timeZone"]["title"]) is None:
        fail("no time-zone dialog titled %r (the table's case)" % CASES["timeZone"]["title"])
    now = datetime.datetime.now()
    summer = bool(time.localtime().tm_isdst)
    want = {
        "Name": "Europe/Berlin",
        "Current Phase": "Daylight" if summer else "Standard",
        "Bias": "+ 1 Hr",
        "Standard Name": "CET",
        "Standard Date": next_change(10, 3, now),
        "Standard Bias": "None",
        "Daylight Name": "CEST",
        "Daylight Date": next_change(3, 2, now),
        "Daylight Bias": "- 1 Hr",
    }
    got = wait_for("the zone's values", lambda: values(dialog) if values(dialog).get("Name") else None)
    if got != want:
        fail("the dialog reads %s, the zone gives %s" % (got, want))
    lock = next((n for n in walk(dialog) if n.getRoleName() == "check box"), None)
    if lock is None or lock.name != "Lock this Time Zone":
        fail("no check box named 'Lock this Time Zone'")
    if lock.name != CASES["timeZone"]["lock"]:
        fail("the lock is named %r, the table says %r" % (lock.name, CASES["timeZone"]["lock"]))
    if lock.getState().contains(pyatspi.STATE_CHECKED):
        fail("the lock is on in fresh settings")
    for n in walk(dialog):
        if n.getRoleName() in ("push button", "check box") and not n.name:
            fail("a %s without an accessible name" % n.getRoleName())
    # Labels name the right control or none: the lock box is named by its own text.
    if related(lock, pyatspi.RELATION_LABELLED_BY):
        fail("the lock box is labelled by %r" % [n.name for n in related(lock, pyatspi.RELATION_LABELLED_BY)])
    for n in walk(dialog):
        if n.getRoleName() != "label":
            continue
        targets = related(n, pyatspi.RELATION_LABEL_FOR)
        if n.name in ("Name", "Current Phase", "Bias", "Date"):
            if len(targets) != 1 or targets[0].name != value_right_of(dialog, n):
                fail("the caption %r labels %r, not its value" % (n.name, [t.name for t in targets]))
        elif targets:
            fail("the value %r labels %r" % (n.name, [t.name for t in targets]))
    print("dialogs_e2e: the time-zone dialog reads %s" % got)
    shoot("dialogs-timezone.png")
    ok = next(n for n in walk(dialog) if n.getRoleName() == "push button" and n.name == "OK")
    press_key(ok, ESCAPE)
    if frame_named(app, "Time Zone") is None:
        fail("Escape closed the time-zone dialog")
    ok.queryAction().doAction(0)
    wait_for("the time-zone dialog to close", lambda: frame_named(app, "Time Zone") is None)

    # --- the About dialog ----------------------------------------------------------
    buttons["About"].queryAction().doAction(0)
    about = wait_for("the About dialog", lambda: frame_named(app, "About Pendulark"))
    labels = [n.name for n in walk(about) if n.getRoleName() == "label"]
    for text in ("Pendulark 1.4", "Internet Time Synchronisation"):
        if text not in labels:
            fail("About lacks %r: %s" % (text, labels))
    box = wait_for("the Prog Dirs text", lambda: next(n for n in walk(about) if n.getRoleName() == "text"))
    text = box.queryText().getText(0, -1)
    if box.name != "Prog Dirs" or not text.startswith("Location of program:\n" + folder + "/"):
        fail("the Prog Dirs view reads %r (named %r)" % (text, box.name))
    if frame_named(app, CASES["aboutProgramFolder"]["title"]) is None or not text.startswith(
            CASES["aboutProgramFolder"]["view"] + "\n" + folder):
        fail("the table's About case: %r" % text)
    shoot("dialogs-about.png")
    close = next(n for n in walk(about) if n.getRoleName() == "push button" and n.name == "Close")
    press_key(close, ESCAPE)
    if frame_named(app, "About Pendulark") is None:
        fail("Escape closed the About dialog")
    combo = next(n for n in walk(about) if n.getRoleName() == "combo box")
    if combo.name != "View":
        fail("the view selector is named %r" % combo.name)
    combo.querySelection().selectChild(1)  # what a screen reader's list choice does
    diag = wait_for("the Diagnostics view",
                    lambda: next(n for n in walk(about) if n.getRoleName() == "text" and n.name == "Diagnostics"))
    text = diag.queryText().getText(0, -1)
    opener = next(n for n in walk(about) if n.getRoleName() == "push button" and n.name == "Open Dirs")
    if opener.getState().contains(pyatspi.STATE_SENSITIVE):
        fail("Open Dirs can be pressed in the Diagnostics view, where it has nothing to do")
    if "Version: Pendulark 1.4" not in text or "Clock: " not in text:
        fail("the Diagnostics view reads %r" % text)
    print("dialogs_e2e: Diagnostics: %r" % text)
    shoot("dialogs-diagnostics.png")
    press_key(close, RETURN)
    wait_for("the About dialog to close", lambda: frame_named(app, "About Pendulark") is None)

    main_frame.queryComponent().grabFocus()
    press_key(buttons["Check"], ESCAPE)  # the main window's Escape ends the program
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        fail("the program did not end")

    # SIGTERM while a dialog is open ends the program as its shut-down does.
    data = os.path.join(folder, "zIdod.dat")
    os.unlink(data)
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0")
    again = subprocess.Popen([os.path.join(folder, "pendulark")], env=env, cwd=folder)
    app = wait_for("the window again", find_app)
    main_frame = wait_for("the main window", lambda: next(f for f in frames(app) if f.name.startswith("Pendulark 1.4")))
    about_button = wait_for("the About button", lambda: next(n for n in walk(main_frame)
                                                              if n.getRoleName() == "push button" and n.name == "About"))
    about_button.queryAction().doAction(0)
    wait_for("the About dialog", lambda: frame_named(app, "About Pendulark"))
    sigterm_saves(again, data, "while About was open")
    print("dialogs_e2e: OK")


if __name__ == "__main__":
    main()
