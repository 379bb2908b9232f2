"""What the end-to-end window scripts share: failing loudly, waiting on the
accessibility tree while it changes, walking it, and finding the program on it."""
import os
import shutil
import subprocess
import sys
import time

NAME = os.path.splitext(os.path.basename(sys.argv[0]))[0]


def copy_program(program, folder):
    """The built program and the window module it loads from its own folder."""
    shutil.copy(program, os.path.join(folder, "pendulark"))
    shutil.copy(os.path.join(os.path.dirname(program), "pendulark-window.so"), folder)
    return os.path.join(folder, "pendulark")


def fail(message):
    print(NAME + ": FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, check, limit=20.0):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        try:
            value = check()
        except Exception:  # the tree changes under us while windows come and go
            value = None
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def walk(node, prune=None):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None and not (prune and prune(child)):
            yield from walk(child, prune)


def title_bar(node):
    """The toolkit's own title bar, drawn in the window where the compositor draws
    none (Wayland): a nameless panel holding the Minimize and Close buttons."""
    return (node.getRoleName() == "panel" and not node.name
            and any(n.getRoleName() == "push button" and n.name == "Minimize" for n in walk(node)))


def content(frame):
    """The frame's own controls, without a title bar the toolkit drew."""
    return walk(frame, title_bar)


def find_app():
    """The program on the bus, once it shows at least one window."""
    import pyatspi  # here: the bus is found through the display, which may be set late
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "pendulark" and app.childCount:
            return app
    return None


def sigterm_saves(proc, settings_file, when):
    """SIGTERM ends the program at once with status 0, and the settings are saved."""
    proc.send_signal(15)
    try:
        status = proc.wait(60)  # the save and the engine's end take long on a loaded machine
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("SIGTERM did not end the program " + when)
    if status != 0 or not os.path.exists(settings_file):
        fail("SIGTERM %s: status %d, settings saved: %s" % (when, status, os.path.exists(settings_file)))


def related(node, relation):
    """The nodes that node has the relation to (pyatspi.RELATION_LABELLED_BY and so on)."""
    out = []
    for r in node.getRelationSet():
        if r.getRelationType() == relation:
            out += [r.getTarget(i) for i in range(r.getNTargets())]
    return out


def start_display():
    """An Xvfb of the caller's own on a free display: (process, DISPLAY) once it accepts clients."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            fail("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()
