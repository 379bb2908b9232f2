#!/usr/bin/env python3
"""The Win32 window under Wine, driven as a user would: the inspector (inspector.exe)
finds each window by its title, reads its controls, presses buttons and keys, and
reads the scan's rows; the cases are the table both windows share
(tests/ui/window_cases.json). Wine has no accessibility bus, so every control is
checked for a text of its own or a static text before it. Each window is
photographed (WINDOW_SHOTS, default the build folder).

Runs inside scripts/windows/test.sh's sandbox, on a display and in a prefix of its
own (wine_session.py), against loopback servers two seconds ahead."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
from wine_servers import Servers  # noqa: E402
from wine_session import WineSession, waitFor  # noqa: E402
import window_cases  # noqa: E402

BUILD = sys.argv.pop(1)
SHOTS = os.environ.get("WINDOW_SHOTS", BUILD)
CASES = window_cases.load("win32")
VK_ESCAPE = 0x1B
# Fields of the settings record (engine/settings_record.h) a case sets.
TRAY_ENABLED, MANUAL_A = 0x058, 0x018
SS_TYPEMASK, SS_ICON = 0x1F, 0x03


class Program:
    """A private copy of Pendulark.exe and its DLLs against the loopback servers."""

    def __init__(self, session):
        self.session = session
        self.dir = tempfile.mkdtemp(prefix="pendulark-window-", dir=BUILD)
        for name in os.listdir(BUILD):
            if name.endswith(".dll") or name in ("Pendulark.exe", "pendulark-cli.exe"):
                shutil.copy(os.path.join(BUILD, name), self.dir)
        with open(os.path.join(self.dir, "ServFile.txt"), "w") as f:
            f.write("127.0.0.1\r\n")
        # A first start of the console twin (which has no window) writes the default settings.
        session.wine(os.path.join(self.dir, "pendulark-cli.exe"), timeout=60)
        if not os.path.exists(self.settingsFile()):
            raise AssertionError("pendulark-cli.exe wrote no settings")
        self.process = None

    def setWord(self, offset, value):
        with open(os.path.join(self.dir, "zIdod.dat"), "r+b") as f:
            f.seek(8 + offset)
            f.write(struct.pack("<I", value))

    def settingsFile(self):
        return os.path.join(self.dir, "zIdod.dat")

    def winPath(self, name=""):
        return "Z:" + os.path.join(self.dir, name).replace("/", "\\")

    def start(self):
        self.process = self.session.startWine(os.path.join(self.dir, "Pendulark.exe"))

    def ended(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


class WindowUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = Servers()
        cls.servers.offset = CASES["check"]["serverAhead"]
        try:
            cls.session = WineSession(BUILD)
        except BaseException:
            cls.servers.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.servers.close()

    def setUp(self):
        self.program = Program(self.session)

    def tearDown(self):
        self.program.close()
        # No window of this test is left for the next.
        waitFor("the windows of the test to go", lambda: not any(
            w["visible"] and w["title"].startswith(("Pendulark", "About", "Time Zone", "Scan"))
            for w in self.ask("windows")["windows"]), 30)

    # --- the inspector ----------------------------------------------------------------

    def ask(self, line, timeout=30):
        answer = self.session.ask(line, timeout)
        self.assertNotIn("error", answer, "%s: %s" % (line, answer.get("error")))
        return answer

    def window(self, title, exact=False, timeout=30):
        def found():
            for w in self.ask("windows")["windows"]:
                if w["visible"] and (w["title"] == title if exact else w["title"].startswith(title)):
                    return w
            return None
        return waitFor("the window %r" % title, found, timeout)

    def gone(self, hwnd, timeout=30):
        waitFor("window %d to close" % hwnd, lambda: not any(
            w["hwnd"] == hwnd and w["visible"] for w in self.ask("windows")["windows"]), timeout)

    def controls(self, hwnd):
        return self.ask("controls %d" % hwnd)["controls"]

    def control(self, hwnd, id):
        for c in self.controls(hwnd):
            if c["id"] == id and c["visible"]:
                return c
        return None

    def text(self, hwnd, id):
        c = self.control(hwnd, id)
        return c["text"] if c else None

    def settingsField(self, offset, size):
        try:
            with open(self.program.settingsFile(), "rb") as f:
                return f.read()[8 + offset:8 + offset + size]
        except OSError:  # being replaced just now
            return b""

    def shoot(self, name):
        path = os.path.join(SHOTS, name)
        self.session.screenshot(path)
        print("window_wine: %s" % path)

    def assertLabelled(self, controls, where):
        """Every control a user reaches has its own text or a static text before it in
        the same window (what a screen reader would read for it)."""
        before = {}
        for c in controls:
            if not c["visible"]:
                continue
            cls = c["class"].lower()
            if cls == "static":
                if (c["style"] & SS_TYPEMASK) != SS_ICON and c["text"].strip():
                    before[c["parent"]] = c
                continue
            # Containers (a property page, the tabs), and the parts of a composite
            # control (an up-down of its edit, a list's header, the edits inside a
            # date or a drop-down) are named by what holds them.
            if cls in ("#32770", "systabcontrol32", "msctls_updown32", "sysheader32") or c["id"] <= 0:
                continue
            self.assertTrue(c["text"].strip() != "" or c["parent"] in before,
                            "%s: %s %d has no text and no label before it" % (where, c["class"], c["id"]))

    # --- the cases ----------------------------------------------------------------------

    def mainWindow(self):
        self.program.start()
        title = CASES["title"]["prefix"]
        return waitFor("the title with the zone", lambda: (
            lambda w: w if w["title"] != title.rstrip(" -") and w["title"].startswith(title) else None)(
                self.window("Pendulark")), 60)

    def test_main_window_checks_and_escape_saves(self):
        main = self.mainWindow()
        zone = main["title"][len(CASES["title"]["prefix"]):]
        self.assertTrue(zone.strip(), main["title"])
        for b in CASES["buttons"]["buttons"]:
            c = self.control(main["hwnd"], b["id"])
            self.assertIsNotNone(c, "no button %d" % b["id"])
            self.assertEqual((c["class"], c["text"], c["enabled"]), ("Button", b["text"], True))
        self.assertLabelled(self.controls(main["hwnd"]), "the main window")
        # The late start-up attaches the buttons' tooltips.
        want = {t["id"]: t["text"] for t in CASES["tooltips"]["tips"]}
        tips = waitFor("the buttons' tooltips", lambda: (lambda got: got if all(i in got for i in want) else None)(
            {t["id"]: t["text"] for t in self.ask("tips %d" % main["hwnd"])["tips"]}), 30)
        for id, text in want.items():
            self.assertEqual(tips[id], text)
        self.assertTrue(tips.get(3) and tips.get(5), tips)  # Correct's and About's
        self.ask("click %d 1" % main["hwnd"])
        case = CASES["check"]
        status = waitFor("the check's result", lambda: (
            lambda s: s if s and s.startswith(case["status"]) else None)(self.text(main["hwnd"], 1000)), 60)
        self.assertEqual(window_cases.checkShowsOffset(case, status), "")
        self.assertNotEqual(self.text(main["hwnd"], 1030), "Not Checked Yet")
        self.shoot("win32-main.png")
        # Escape ends the program and the settings are written as it ends.
        os.remove(self.program.settingsFile())
        self.ask("key %d %d" % (main["hwnd"], VK_ESCAPE))
        self.assertEqual(self.program.ended(), 0)
        self.assertEqual(os.path.getsize(self.program.settingsFile()), 508)

    def test_options_pages_and_scan(self):
        main = self.mainWindow()
        self.ask("click %d 101" % main["hwnd"])
        sheet = self.window("Pendulark 1.4", exact=True)
        tabs = waitFor("the tabs", lambda: next((c for c in self.controls(sheet["hwnd"])
                                                 if c["class"].lower() == "systabcontrol32"), None))
        pages = CASES["optionsPages"]["pages"]
        for n, page in enumerate(pages):
            self.ask("select %d %d %d" % (sheet["hwnd"], tabs["id"], n))
            waitFor("the %s page" % page["title"], lambda: all(self.control(sheet["hwnd"], id) for id in page["controls"]))
            shown = self.controls(sheet["hwnd"])
            self.assertLabelled(shown, "the %s page" % page["title"])
            self.shoot("win32-options-%s.png" % page["title"].lower())
        # The Misc page's Reset asks first; its second answer keeps the settings.
        self.ask("click %d 7" % sheet["hwnd"])
        prompt = waitFor("the prompt", lambda: next((w for w in self.ask("windows")["windows"] if w["visible"] and
                                                     w["title"] == "Pendulark 1.4" and w["hwnd"] != sheet["hwnd"]),
                                                    None))
        question = waitFor("the question", lambda: self.text(prompt["hwnd"], 1601))
        self.assertIn("Reset", question)
        self.assertTrue(self.text(prompt["hwnd"], 1) and self.text(prompt["hwnd"], 2))
        self.shoot("win32-prompt.png")
        self.ask("click %d 2" % prompt["hwnd"])
        self.gone(prompt["hwnd"])
        # The scan from the Servers page lists the loopback server by both protocols.
        self.ask("select %d %d 0" % (sheet["hwnd"], tabs["id"]))
        waitFor("the Scan button", lambda: self.control(sheet["hwnd"], 1028))
        self.ask("click %d 1028" % sheet["hwnd"])
        scan = self.window("Scan")
        list_ = waitFor("the scan's list", lambda: next((c for c in self.controls(scan["hwnd"])
                                                         if c["class"].lower() == "syslistview32"), None))

        def row():
            rows = self.ask("rows %d %d" % (scan["hwnd"], list_["id"]))["rows"]
            return rows[0] if rows and all(rows[0]) else None
        cells = waitFor("the scan's row", row, 60)
        self.assertEqual(cells[:2], ["127.0.0.1", "127.0.0.1"])
        self.assertTrue(cells[2].isdigit() and cells[3].isdigit(), cells)
        self.shoot("win32-scan.png")
        self.ask("close %d" % scan["hwnd"])
        self.gone(scan["hwnd"])
        # A manual address too long for its field is asked about when OK is pressed;
        # "Shorten it" keeps the sheet open on it, and a name that fits is stored.
        self.ask("settext %d 1007 %s" % (sheet["hwnd"], "a" * 40 + ".example.test"))
        self.ask("click %d 1" % sheet["hwnd"])  # OK
        prompt = waitFor("the question about Manual A", lambda: next(
            (w for w in self.ask("windows")["windows"] if w["visible"] and w["title"] == "Pendulark 1.4" and
             w["hwnd"] != sheet["hwnd"]), None))
        self.assertIn("Manual A", waitFor("the question", lambda: self.text(prompt["hwnd"], 1601)))
        self.ask("click %d 1" % prompt["hwnd"])
        self.gone(prompt["hwnd"])
        self.assertTrue(self.control(sheet["hwnd"], 1007))
        self.ask("settext %d 1007 time.example.test" % sheet["hwnd"])
        self.ask("click %d 1" % sheet["hwnd"])  # OK
        self.gone(sheet["hwnd"])
        # Saved as the sheet closes.
        waitFor("Manual A saved", lambda: self.settingsField(MANUAL_A, 32).split(b"\0")[0] == b"time.example.test")
        os.remove(self.program.settingsFile())
        self.ask("key %d %d" % (main["hwnd"], VK_ESCAPE))
        self.assertEqual(self.program.ended(), 0)

    def test_about_shows_the_program_folder(self):
        main = self.mainWindow()
        case = CASES["aboutProgramFolder"]
        self.ask("click %d 5" % main["hwnd"])
        about = self.window(case["title"], exact=True)
        view = waitFor("the view's text", lambda: self.text(about["hwnd"], 1015), 30)
        # The folder as Windows writes it, with "\\" between its names.
        self.assertTrue(view.startswith(case["view"] + "\r\n" + self.program.winPath().replace("/", "\\")), view)
        self.assertNotIn("/", view, "a path shown with the program's own separators")
        self.assertLabelled(self.controls(about["hwnd"]), "the About dialog")
        self.shoot("win32-about.png")
        self.ask("click %d 1" % about["hwnd"])
        self.gone(about["hwnd"])
        self.ask("key %d %d" % (main["hwnd"], VK_ESCAPE))
        self.assertEqual(self.program.ended(), 0)

    def test_time_zone_shows_the_zone(self):
        main = self.mainWindow()
        case = CASES["timeZone"]
        zone = main["title"][len(CASES["title"]["prefix"]):]
        self.ask("click %d 1001" % main["hwnd"])
        dialog = self.window(case["title"], exact=True)
        waitFor("the zone's name", lambda: self.text(dialog["hwnd"], 1028), 30)
        phase = self.text(dialog["hwnd"], 1029)
        self.assertIn(phase, ("Standard", "Daylight"))
        self.assertEqual(self.text(dialog["hwnd"], 1040 if phase == "Standard" else 1043), zone)
        self.assertEqual(self.text(dialog["hwnd"], 1046), case["lock"])
        self.assertLabelled(self.controls(dialog["hwnd"]), "the time-zone dialog")
        self.shoot("win32-timezone.png")
        self.ask("click %d 1" % dialog["hwnd"])
        self.gone(dialog["hwnd"])
        # The close box ends the program too (at the monitor's next cycle), with its save.
        os.remove(self.program.settingsFile())
        self.ask("close %d" % main["hwnd"])
        self.assertEqual(self.program.ended(), 0)
        self.assertEqual(os.path.getsize(self.program.settingsFile()), 508)

    def test_tray_on_minimise_then_exit_from_its_menu_saves(self):
        case = CASES["trayOnMinimise"]
        self.program.setWord(TRAY_ENABLED, 1)
        main = self.mainWindow()
        # The late start-up has run (the computer's name is there): the tray is known.
        waitFor("the late start-up", lambda: self.text(main["hwnd"], 1031), 30)
        tray = self.toTray(main)
        self.shoot("win32-tray.png")
        # A taskbar that starts again finds the icon of a window in the tray: one icon still.
        self.ask("message %d TaskbarCreated" % main["hwnd"])
        self.assertEqual(self.trayIcons(), 1)
        # A left click on the icon brings the window back and takes the icon away.
        self.clickIcon(tray, 1)
        waitFor("the window back", lambda: any(w["hwnd"] == main["hwnd"] and w["visible"]
                                               for w in self.ask("windows")["windows"]), 30)
        self.assertEqual(self.trayIcons(), 0)
        # A shown window adds none.
        self.ask("message %d TaskbarCreated" % main["hwnd"])
        self.assertEqual(self.trayIcons(), 0)
        # Exit, the menu's last entry, ends the program with the settings saved.
        tray = self.toTray(main)
        os.remove(self.program.settingsFile())
        self.clickIcon(tray, 3)
        menu = waitFor("the tray menu", lambda: next((w for w in self.ask("windows")["windows"]
                                                      if w["visible"] and w["class"] == "#32768"), None), 30)
        self.shoot("win32-tray-menu.png")
        left, top, right, bottom = menu["rect"]
        self.session.click((left + right) // 2, bottom - 8, 1)
        self.assertEqual(self.program.ended(), 0)
        self.assertEqual(os.path.getsize(self.program.settingsFile()), 508)
        self.assertEqual(case["tooltip"], "Pendulark 1.4")

    # Wine draws a tray icon in a window of its own ("Wine System Tray") where no
    # other tray runs: each icon is a child window of it.
    def trayIcons(self):
        windows = self.ask("windows")["windows"]
        tray = next((w for w in windows if w["class"] == "__winex11_standalone_tray" and w["visible"]), None)
        return len([c for c in self.controls(tray["hwnd"]) if c["visible"]]) if tray else 0

    def toTray(self, main):
        self.ask("minimise %d" % main["hwnd"])
        waitFor("the window hidden", lambda: not any(w["hwnd"] == main["hwnd"] and w["visible"]
                                                     for w in self.ask("windows")["windows"]), 30)
        return waitFor("the tray icon", lambda: next((w for w in self.ask("windows")["windows"]
                                                      if w["class"] == "__winex11_standalone_tray" and w["visible"]),
                                                     None), 30)

    def clickIcon(self, tray, button):
        icon = waitFor("the icon in the tray", lambda: next(
            (c for c in self.controls(tray["hwnd"]) if c["visible"]), None), 30)
        left, top, right, bottom = icon["rect"]
        self.session.click((left + right) // 2, (top + bottom) // 2, button)


if __name__ == "__main__":
    unittest.main(verbosity=2)
