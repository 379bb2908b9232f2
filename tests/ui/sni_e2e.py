"""The tray icon on the session bus, end to end: a watcher of the tests' own
(sni_watcher.py) takes the registration; the item's properties and its menu are
read as a desktop's panel reads them, Activate brings the window back, the menu's
Exit ends the program with its save, and a watcher that comes or goes is followed.
Called by window_e2e.py on its private session bus."""
import os
import re
import struct
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

from atspi_support import fail, find_app, sigterm_saves, title_bar, wait_for, walk
import window_cases

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"
# Field offsets of the settings record, after the file's 8-byte mark.
TRAY_ENABLED, START_MINIMISED = 0x058, 0x084
AUTO_CHECK_ENABLED, AUTO_CHECK_COUNT, AUTO_CHECK_UNIT = 0x180, 0x184, 0x188
# Every wait here is for an event that crosses processes (a start, the bus, the
# window); on a loaded machine those take long, so the bound is only a backstop.
SLOW = 60.0
CASES = window_cases.load("gtk")  # the cases the Win32 window is tested against too


def set_fields(data, fields):
    with open(data, "r+b") as f:
        for offset, value in fields.items():
            f.seek(8 + offset)
            f.write(struct.pack("<I", value))


class Watcher:
    def __init__(self, work, notifications=False):
        self.log = os.path.join(work, "watcher.log")
        if os.path.exists(self.log):
            os.unlink(self.log)
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen([sys.executable, os.path.join(here, "sni_watcher.py"), self.log] +
                                     (["--notifications"] if notifications else []))
        wait_for("the test's watcher", lambda: "ready" in self.lines(), SLOW)

    def lines(self):
        return open(self.log).read().split("\n") if os.path.exists(self.log) else []

    def registered(self, after=0):
        """The bus name of the first item registered after the first `after` ones."""
        names = [line.split()[0] for line in self.lines() if line.startswith(ITEM)]
        return names[after] if len(names) > after else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(SLOW)


class Run:
    """One start of the program with the watchers it meets; all end with the block."""
    def __init__(self, work):
        self.work, self.program, self.watchers = work, None, []

    def watcher(self, notifications=False):
        self.watchers.append(Watcher(self.work, notifications))
        return self.watchers[-1]

    def start(self, argv, env, folder):
        self.program = subprocess.Popen(argv, env=env, cwd=folder)
        return self.program

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.program and self.program.poll() is None:
            self.program.kill()
        for w in self.watchers:
            w.stop()


def call(bus, name, path, iface, method, args=None, reply=None):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def has_owner(bus, name):
    return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                GLib.Variant("(s)", (name,)), "(b)")[0]


def item_settled(bus, pid):
    """The process's connection that serves the item, once it answers there.

    The toolkit has a session bus connection of its own long before the item has
    one, so being on the bus says nothing. The item's objects are served by the
    program's main loop, which runs only after start-up has looked for a watcher
    and put the window where it goes; an answer from them means that is done."""
    dbus = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
    for name in call(bus, *dbus, "ListNames", None, "(as)")[0]:
        if not name.startswith(":"):
            continue
        try:
            if call(bus, *dbus, "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0] != pid:
                continue
            # A connection without the object answers at once with an error.
            if call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", (ITEM, "Id")), "(v)")[0] == "pendulark":
                return name
        except GLib.Error:  # gone meanwhile, or not the item's
            pass
    return None


def properties(bus, name):
    return call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]


def menu_layout(bus, name, path):
    """The menu's items as (id, label or '-' for a separator)."""
    revision, (root, props, children) = call(bus, name, path, MENU, "GetLayout",
                                             GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    if props.get("children-display") != "submenu":
        fail("the menu's root is no submenu: %r" % props)
    return [(cid, "-" if cprops.get("type") == "separator" else cprops.get("label"))
            for cid, cprops, _ in children]


def menu_enabled(bus, name, path):
    """Whether each item of the menu can be chosen, by label."""
    _, (_, _, children) = call(bus, name, path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                               "(u(ia{sv}av))")
    return {cprops.get("label"): cprops.get("enabled", True) for _, cprops, _ in children}


def click(bus, name, path, layout, label):
    item = next(i for i, text in layout if text == label)
    call(bus, name, path, MENU, "Event", GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("s", ""), 0)))


def frame_of(app):
    return next(n for n in walk(app) if n.getRoleName() == "frame")


def window_shown():
    app = find_app()  # a window that was never shown is not on the bus at all
    return bool(app) and frame_of(app).getState().contains(pyatspi.STATE_SHOWING)


def exit_while_about_is_open(binary, env, folder, work, bus, data):
    """About from the menu while in the tray, then Exit from the menu: the program
    ends (status 0, settings saved) with the dialog still open."""
    with Run(work) as run:
        watcher = run.watcher()
        program = run.start([binary], env, folder)
        name = wait_for("the item's registration", watcher.registered, SLOW)
        path = properties(bus, name)["Menu"]
        layout = menu_layout(bus, name, path)
        click(bus, name, path, layout, "About")

        def about_open():
            app = find_app()
            return app and any(n is not None and n.name == "About Pendulark" for n in app)
        wait_for("the About dialog from the menu", about_open, SLOW)
        os.unlink(data)
        # The round trip of one call to the item, to bound the end by this machine's pace.
        started = time.monotonic()
        properties(bus, name)
        round_trip = time.monotonic() - started
        click(bus, name, path, layout, "Exit")
        try:
            status = program.wait(max(5.0, 50 * round_trip))
        except subprocess.TimeoutExpired:
            program.kill()
            fail("Exit from the menu did not end the program while About was open")
        if status != 0 or not os.path.exists(data):
            fail("Exit with About open: status %d, settings saved: %s" % (status, os.path.exists(data)))
    print("sni_e2e: Exit from the menu while About is open: OK")


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def flood(bus, name, count):
    """count GetAll calls at once, as a misbehaving panel sends them; their answers read."""
    loop = GLib.MainLoop()
    left = [count]

    def answered(connection, result, _):
        try:
            connection.call_finish(result)
        except GLib.Error:
            pass
        left[0] -= 1
        if left[0] == 0:
            loop.quit()
    for _ in range(count):
        bus.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", (ITEM,)), GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE,
                 int(SLOW * 1000), None, answered, None)
    GLib.timeout_add(int(SLOW * 4000), loop.quit)
    loop.run()
    if left[0]:
        fail("%d of %d GetAll calls got no answer" % (left[0], count))


def flood_leaves_no_growth(binary, env, folder, work, bus, data):
    """10,000 GetAll calls: each answer stays small, and the window gives the memory back."""
    with Run(work) as run:
        watcher = run.watcher()
        program = run.start([binary], env, folder)
        name = wait_for("the item's registration", watcher.registered, SLOW)
        size = len(bus.call_sync(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                                 GLib.Variant("(s)", (ITEM,)), None, Gio.DBusCallFlags.NONE, 5000,
                                 None).get_data_as_bytes().get_data())
        if size > 16 * 1024:
            fail("one GetAll answer is %d bytes" % size)
        flood(bus, name, 200)  # what any host's start costs, before the measure
        before = resident_kb(program.pid)
        # Each flood that was kept added tens of MB; three of them given back leave a few.
        after = []
        for _ in range(3):
            flood(bus, name, 10000)
            after.append(wait_for("the memory given back after a flood", lambda: (
                lambda kb: kb if kb - before < 40 * 1024 else None)(resident_kb(program.pid)), SLOW))
        print("sni_e2e: 3 x 10,000 GetAll of %d bytes: RSS %d kB before, %s kB after each" % (size, before, after))
        sigterm_saves(program, data, "after a GetAll flood")


def minimise_from_the_title_bar(binary, env, folder, work, bus, data):
    """The Minimize of the title bar the toolkit draws (Wayland's): with the Tray option
    the window goes to the tray, although the compositor never says it was minimised."""
    set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 0})
    with Run(work) as run:
        watcher = run.watcher()
        program = run.start([binary], env, folder)
        wait_for("the window shown", window_shown, SLOW)
        def bar_of():
            return next((n for n in walk(frame_of(find_app())) if title_bar(n)), None)
        # On X the window manager draws the title bar, where there is one.
        bar = wait_for("the title bar", bar_of, SLOW) if os.environ.get("E2E_WAYLAND") else bar_of()
        if bar:
            minimise = next(n for n in walk(bar) if n.getRoleName() == "push button" and n.name == "Minimize")
            minimise.queryAction().doAction(0)
            name = wait_for("the item's registration after Minimize", watcher.registered, SLOW)
            wait_for("the window hidden in the tray", lambda: not window_shown(), SLOW)
            call(bus, name, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
            wait_for("the window back after Activate", window_shown, SLOW)
            print("sni_e2e: the title bar's Minimize goes to the tray: OK")
        sigterm_saves(program, data, "after Minimize")
    set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 1})


def status_notifier(binary, folder, work):
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", NO_AT_BRIDGE="0")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    data = os.path.join(folder, "zIdod.dat")
    set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 1})

    # Start-up minimised into the tray: the icon registers with the watcher.
    with Run(work) as run:
        watcher = run.watcher()
        program = run.start([binary], env, folder)
        name = wait_for("the item's registration", watcher.registered, SLOW)
        if not has_owner(bus, name):
            fail("the registered name %s has no owner" % name)
        props = properties(bus, name)
        expected = {"Id": "pendulark", "Title": "Pendulark", "Status": "Active", "Category": "ApplicationStatus"}
        for key, value in expected.items():
            if props.get(key) != value:
                fail("item property %s is %r" % (key, props.get(key)))
        sizes = sorted((w, h) for w, h, pixels in props["IconPixmap"] if len(pixels) == w * h * 4)
        if (16, 16) not in sizes or len(sizes) != len(props["IconPixmap"]):
            fail("icon pixmaps: %s" % sizes)
        _, _, title, description = props["ToolTip"]
        if (title, description) != ("Pendulark 1.4", ""):
            fail("tooltip %r / %r" % (title, description))
        if title != CASES["trayOnMinimise"]["tooltip"]:
            fail("tooltip %r, the table says %r" % (title, CASES["trayOnMinimise"]["tooltip"]))
        layout = menu_layout(bus, name, props["Menu"])
        labels = [text for _, text in layout]
        if labels != ["Show Pendulark", "About", "Help", "-", "Sync Now", "Exit"]:
            fail("menu without a timer: %s" % labels)
        if window_shown():
            fail("the window is shown while in the tray")
        # As a Wayland panel clicks: its activation token first (this compositor knows
        # no such token; the window must come back all the same).
        call(bus, name, "/StatusNotifierItem", ITEM, "ProvideXdgActivationToken", GLib.Variant("(s)", ("t1",)))
        call(bus, name, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_for("the window back after Activate", window_shown, SLOW)
        wait_for("the icon gone with the window back", lambda: not has_owner(bus, name), SLOW)
        sigterm_saves(program, data, "after Activate")
    print("sni_e2e: registration, properties, menu, Activate: OK")

    # Show Pendulark, the menu's first item, brings the window back from the tray.
    with Run(work) as run:
        watcher = run.watcher()
        program = run.start([binary], env, folder)
        name = wait_for("the item's registration", watcher.registered, SLOW)
        path = properties(bus, name)["Menu"]
        click(bus, name, path, menu_layout(bus, name, path), "Show Pendulark")
        wait_for("the window back after Show Pendulark", window_shown, SLOW)
        sigterm_saves(program, data, "after Show Pendulark")
    set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 1})
    print("sni_e2e: Show Pendulark: OK")

    minimise_from_the_title_bar(binary, env, folder, work, bus, data)
    flood_leaves_no_growth(binary, env, folder, work, bus, data)
    set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 1})

    # Sync Now from the menu with the window in the tray: the outcome is told where the
    # user is, as a desktop notification (the clock shim takes the clock's setting).
    with Run(work) as run:
        watcher = run.watcher(notifications=True)
        shim_env = dict(env, LD_PRELOAD=sys.argv[2], PENDULARK_SHIM_FILE=os.path.join(work, "notify-clock-sets"))
        program = run.start([binary], shim_env, folder)
        name = wait_for("the item's registration", watcher.registered, SLOW)
        path = properties(bus, name)["Menu"]
        # At once, as a user may: also before the program's late start.
        click(bus, name, path, menu_layout(bus, name, path), "Sync Now")
        told = wait_for("the outcome as a notification",
                        lambda: next((l[len("notify "):] for l in watcher.lines() if l.startswith("notify ")), None),
                        SLOW)
        if not told.startswith("Time Corrected"):
            fail("the notification says %r" % told)
        if window_shown():
            fail("the window came out of the tray for Sync Now")
        sigterm_saves(program, data, "after Sync Now from the tray")
    set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 1})
    print("sni_e2e: Sync Now from the tray is told by a notification: " + told)

    # Under the headless compositor the dialog of a window in the tray never reaches
    # the accessibility bus: this one runs on X only.
    if not os.environ.get("E2E_WAYLAND"):
        exit_while_about_is_open(binary, env, folder, work, bus, data)
        set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 1})

    # "/s": hidden without an icon; a watcher that comes later gets it. With AutoCheck
    # armed the tooltip counts down and the menu offers the reset; its Exit ends it all.
    set_fields(data, {AUTO_CHECK_ENABLED: 1, AUTO_CHECK_COUNT: 2, AUTO_CHECK_UNIT: 1})
    with Run(work) as run:
        program = run.start([binary, "/s"], env, folder)
        # The watcher must come after the program has looked for one: a watcher that is
        # already there when a "/s" start looks leaves it without an icon.
        wait_for("the program's item past its start-up", lambda: item_settled(bus, program.pid), SLOW)
        watcher = run.watcher()
        name = wait_for("the registration with a watcher that came later", watcher.registered, SLOW)
        # The timer is armed half a second after start; the item may be there before.
        # Two hours ahead: "2 Hrs until AutoCheck" for a moment, then "1 Hrs 59 Mns".
        def countdown():
            t = properties(bus, name)["ToolTip"][2]
            return t if re.fullmatch(r"[12] Hrs( \d+ (Mns|Scs))?( until AutoCheck)?", t) else None
        title = wait_for("the countdown in the tooltip", countdown, SLOW)
        print("sni_e2e: tooltip with AutoCheck armed: " + title)
        path = properties(bus, name)["Menu"]
        layout = menu_layout(bus, name, path)
        labels = [text for _, text in layout]
        # A host without tooltips (GNOME's) shows the countdown as the menu's first
        # line, which cannot be chosen, then the way back to the window.
        if not re.fullmatch(r"[12] Hrs( \d+ (Mns|Scs))?( until AutoCheck)?", labels[0] or "") or \
                labels[1:] != ["Show Pendulark", "About", "Help", "-", "Reset Auto Timers", "Sync Now", "Exit"]:
            fail("menu with a timer: %s" % labels)
        if menu_enabled(bus, name, path)[labels[0]] is not False:
            fail("the countdown line can be chosen")
        os.unlink(data)
        click(bus, name, path, layout, "Exit")
        try:
            status = program.wait(SLOW)
        except subprocess.TimeoutExpired:
            fail("the menu's Exit did not end the program")
        if status != 0 or not os.path.exists(data):
            fail("Exit from the menu: status %d, settings saved: %s" % (status, os.path.exists(data)))
    print("sni_e2e: a watcher that comes later, countdown, reset item, Exit: OK")

    # The watcher goes while the window is in the tray: with no other tray the window
    # comes back to the taskbar, and the icon's name goes.
    set_fields(data, {TRAY_ENABLED: 1, START_MINIMISED: 1, AUTO_CHECK_ENABLED: 0})
    with Run(work) as run:
        watcher = run.watcher()
        program = run.start([binary], env, folder)
        name = wait_for("the item's registration", watcher.registered, SLOW)
        if window_shown():
            fail("the window is shown while in the tray")
        watcher.stop()
        wait_for("the window back when the watcher went", window_shown, SLOW)
        wait_for("the icon gone with the watcher", lambda: not has_owner(bus, name), SLOW)
        sigterm_saves(program, data, "after the watcher went")
    print("sni_e2e: a watcher that goes: OK")
