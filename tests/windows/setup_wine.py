#!/usr/bin/env python3
"""The setup and the portable zip under Wine, in the order a user meets them:
a silent install with the service, the installed program, an upgrade over a running
service, a silent uninstall, an install into a folder of the user's own and the
uninstaller's pages, the zip.

Runs inside scripts/windows/test.sh's sandbox (user, network and mount namespace:
only loopback), in its Wine prefix. Wine keeps no security descriptors on files
(every file is the user's), so the program refuses to install its service there
and the test makes the entry as the program would, with sc.exe, to go on."""
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from wine_servers import NTP_EPOCH, Servers, askTime

BUILD = sys.argv.pop(1)
WINE = "/usr/lib/wine/wine64"
VERSION = "1.4"
SETUP = os.path.join(BUILD, "Pendulark-%s-setup.exe" % VERSION)
ZIP = os.path.join(BUILD, "Pendulark-%s-portable.zip" % VERSION)
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
INSTALLED = os.path.join(DRIVE_C, "Program Files", "Pendulark")
WIN_INSTALLED = r"C:\Program Files\Pendulark"
LINK = os.path.join(DRIVE_C, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Pendulark.lnk")
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pendulark"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PROGRAM_FILES = ["Pendulark.exe", "pendulark-cli.exe", "ReadMe.htm", "ServFile.txt", "DefSet.txt", "Uninstall.exe"]
if os.path.exists(os.path.join(BUILD, "pendulark-tls.dll")):
    PROGRAM_FILES += ["pendulark-tls.dll", "libgnutls-30.dll", "libnettle-8.dll", "libhogweed-6.dll",
                      "libgmp-10.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"]


def wine(*args, timeout=120):
    return subprocess.run([WINE, *args], capture_output=True, text=True, timeout=timeout)


def waitFor(condition, seconds=30):
    """Polls until condition() holds; False when the time is up."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def serviceQuery():
    return wine("sc.exe", "query", "pendulark").stdout


def registryValues(key):
    """The values of key as reg.exe shows them: name -> text ({} when it is missing)."""
    r = wine("reg.exe", "query", key)
    values = {}
    for line in r.stdout.splitlines() if r.returncode == 0 else []:
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


def userDataFolder():
    """The user's data folder of the installed program (with DefSet.txt beside it)."""
    found = glob.glob(os.path.join(DRIVE_C, "users", "*", "AppData", "Roaming", "Brindlex", "Pendulark"))
    return found[0] if found else None


def offsetOf(line):
    for field in line.split():
        if field.startswith("offset="):
            return float(field[len("offset="):])
    raise AssertionError("no offset in %r" % line)


def setWord(path, offset, value):
    with open(path, "r+b") as f:
        f.seek(8 + offset)
        f.write(struct.pack("<I", value))


class SetupUnderWine(unittest.TestCase):
    """One flow: each step starts from what the one before left."""

    @classmethod
    def setUpClass(cls):
        cls.servers = Servers()
        cls.temp = tempfile.mkdtemp(prefix="pendulark-setup-")

    @classmethod
    def tearDownClass(cls):
        # Whatever a failed step left: no service, no install for the next test.
        wine("sc.exe", "stop", "pendulark")
        wine("sc.exe", "delete", "pendulark")
        cls.servers.close()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def installed(self, *args, timeout=60):
        return wine(os.path.join(WIN_INSTALLED, "pendulark-cli.exe"), *args, timeout=timeout)

    def test_1_silent_install_with_the_service(self):
        r = wine(SETUP, "/S", "/SERVICE")
        # The service part fails under Wine (below), and the setup says so by its code.
        self.assertEqual(r.returncode, 2)
        for name in PROGRAM_FILES:
            self.assertTrue(os.path.isfile(os.path.join(INSTALLED, name)), name)
        # The folder's own access list, as far as Wine keeps one: it maps it to a mode
        # and keeps no owner (below).
        self.assertEqual(os.stat(INSTALLED).st_mode & 0o777, 0o770)
        values = registryValues(KEY)
        self.assertEqual(values.get("DisplayName"), "Pendulark " + VERSION)
        self.assertEqual(values.get("DisplayVersion"), VERSION)
        self.assertEqual(values.get("Publisher"), "Brindlex")
        self.assertEqual(values.get("InstallLocation"), WIN_INSTALLED)
        self.assertEqual(values.get("DisplayIcon"), WIN_INSTALLED + r"\Pendulark.exe,0")
        self.assertEqual(values.get("UninstallString"), '"%s\\Uninstall.exe"' % WIN_INSTALLED)
        self.assertEqual(values.get("QuietUninstallString"), '"%s\\Uninstall.exe" /S' % WIN_INSTALLED)
        self.assertGreater(int(values.get("EstimatedSize", "0"), 16), 1000)  # KB
        with open(LINK, "rb") as f:
            self.assertIn((WIN_INSTALLED + r"\Pendulark.exe").encode("utf-16-le"), f.read())

        r = self.installed("--version")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "Pendulark " + VERSION))
        # The first start makes the user's data folder: DefSet.txt sends it to AppData.
        self.installed()
        data = userDataFolder()
        self.assertIsNotNone(data)
        self.assertTrue(os.path.isfile(os.path.join(data, "zIdod.dat")))
        self.assertFalse(os.path.exists(os.path.join(INSTALLED, "zIdod.dat")))
        setWord(os.path.join(data, "zIdod.dat"), 0x74, 1)  # RFC-2030
        self.servers.offset = 1.5
        r = self.installed("--check", "127.0.0.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertAlmostEqual(offsetOf(r.stdout), 1.5, delta=0.05)

        # The component ran the program's own install, which refuses what Wine shows:
        # a program file that belongs to the user.
        self.assertNotIn("SERVICE_NAME", serviceQuery())
        r = self.installed("--install-service")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Pendulark.exe belongs to S-1-5-21-", r.stderr)

    def test_2_upgrade_keeps_settings_and_the_running_service(self):
        # The entry the program would have made, started by the program.
        data = userDataFolder()
        settings = os.path.join(data, "zIdod.dat")
        setWord(settings, 0x7C, 1)  # the TIME server on
        setWord(settings, 0x8C, 42)  # a time-out of 42 s
        command = '"%s\\Pendulark.exe" /x' % WIN_INSTALLED
        r = wine("sc.exe", "create", "pendulark", "binPath=", command, "start=", "auto")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.servers.stopTime()  # port 37 is the service's now
        r = self.installed("--start-service")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(waitFor(lambda: "RUNNING" in serviceQuery()))
        self.assertEqual(len(askTime(deadline=time.monotonic() + 20)), 4)
        with open(settings, "rb") as f:
            before = f.read()

        # While the window runs (it holds the mutex), a silent upgrade changes nothing.
        holder = subprocess.Popen([WINE, os.path.join(BUILD, "hold_mutex.exe"), "Pendulark.exe"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            r = wine(SETUP, "/S")
            self.assertEqual(r.returncode, 2)
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
        self.assertIn("RUNNING", serviceQuery())

        r = wine(SETUP, "/S")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(waitFor(lambda: "RUNNING" in serviceQuery()))
        answer = askTime(deadline=time.monotonic() + 20)
        self.assertLessEqual(abs(struct.unpack("!I", answer)[0] - NTP_EPOCH - time.time()), 2)
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), before)
        # Stopped for the new files, then started again.
        with open(os.path.join(data, "dLog.txt"), "rb") as f:
            log = f.read()
        self.assertEqual(log.count(b"Started Service"), 2)
        self.assertEqual(log.count(b"Service Stopped"), 1)
        self.assertLess(log.index(b"Service Stopped"), log.rindex(b"Started Service"))

        # A stopped service stays installed and stopped over an upgrade.
        self.assertEqual(self.installed("--stop-service").returncode, 0)
        self.assertTrue(waitFor(lambda: "STOPPED" in serviceQuery()))
        self.assertEqual(wine(SETUP, "/S").returncode, 0)
        self.assertIn("STOPPED", serviceQuery())
        self.assertEqual(self.installed("--start-service").returncode, 0)
        self.assertTrue(waitFor(lambda: "RUNNING" in serviceQuery()))

        # A portable copy's service would run the installed program.
        portable = self.unpackZip("service-check")
        r = wine(os.path.join(portable, "pendulark-cli.exe"), "--install-service")
        self.assertEqual(r.returncode, 1)
        self.assertIn("C:/Program Files/Pendulark/Pendulark.exe", r.stderr)

    def test_3_silent_uninstall_removes_all_but_the_users_data(self):
        # The start at log-on that the program wrote goes with it.
        setWord(os.path.join(userDataFolder(), "zIdod.dat"), 0x88, 1)
        self.installed()  # the start without a window saves the settings
        self.assertIn("Pendulark.exe", registryValues(RUN_KEY))
        # Run in place (_?=), so that it can be waited for.
        r = self.batch('"%s\\Uninstall.exe" /S _?=%s' % (WIN_INSTALLED, WIN_INSTALLED))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("SERVICE_NAME", serviceQuery())
        # Run in place, the uninstaller cannot remove itself.
        self.assertEqual(os.listdir(INSTALLED), ["Uninstall.exe"])
        self.assertFalse(os.path.exists(LINK))
        self.assertEqual(registryValues(KEY), {})
        self.assertNotIn("Pendulark.exe", registryValues(RUN_KEY))
        data = userDataFolder()
        for name in ("zIdod.dat", "dLog.txt"):
            self.assertTrue(os.path.isfile(os.path.join(data, name)), name)
        shutil.rmtree(INSTALLED)
        self.servers.startTime()

    def test_4_other_folder_and_the_uninstaller_as_a_user_runs_it(self):
        # A folder of the user's own: its access list (under Wine: its mode) and its
        # files stay as they were.
        folder = os.path.join(DRIVE_C, "Time Tools", "Pendulark")
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        with open(os.path.join(folder, "mine.txt"), "w") as f:
            f.write("the user's own")
        r = self.batch('"%s" /S /D=C:\\Time Tools\\Pendulark' % self.winPath(SETUP))
        self.assertEqual(r.returncode, 0)
        self.assertTrue(os.path.isfile(os.path.join(folder, "Pendulark.exe")))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o755)
        self.assertNotEqual(os.stat(os.path.join(folder, "Pendulark.exe")).st_mode & 0o777, 0o755)
        self.assertFalse(os.path.exists(INSTALLED))
        self.assertEqual(registryValues(KEY).get("InstallLocation"), r"C:\Time Tools\Pendulark")
        data = userDataFolder()
        with open(os.path.join(data, "notes.txt"), "w") as f:
            f.write("the user's own")
        # Its pages, with the settings and the log chosen to go too. Wine's driver
        # without a display keeps the windows, and they take messages.
        self.assertEqual(wine("reg.exe", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null",
                              "/f").returncode, 0)
        try:
            # It runs on from a copy of itself, which keeps the output open: only the
            # exit is waited for, then the effects.
            r = subprocess.run([WINE, os.path.join(r"C:\Time Tools\Pendulark", "Uninstall.exe")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            self.assertEqual(r.returncode, 0)
            r = wine(os.path.join(BUILD, "press.exe"), "Pendulark %s Uninstall" % VERSION, "Next >",
                     "Remove my settings and log as well", "Uninstall", "Close")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        finally:
            wine("reg.exe", "delete", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/f")
        # Its last step removes it.
        self.assertTrue(waitFor(lambda: os.listdir(folder) == ["mine.txt"], 60), os.listdir(folder))
        self.assertEqual(registryValues(KEY), {})
        self.assertFalse(os.path.exists(LINK))
        # Only the program's own files went.
        self.assertEqual(os.listdir(data), ["notes.txt"])

    def test_5_portable_zip_keeps_its_data_beside_the_program(self):
        with zipfile.ZipFile(ZIP) as z:
            self.assertNotIn("Pendulark-%s/DefSet.txt" % VERSION, z.namelist())
        folder = self.unpackZip("portable")
        data = userDataFolder()
        program = os.path.join(folder, "pendulark-cli.exe")
        wine(program)  # the first start writes the settings
        self.assertTrue(os.path.isfile(os.path.join(folder, "zIdod.dat")))
        setWord(os.path.join(folder, "zIdod.dat"), 0x74, 1)  # RFC-2030
        self.servers.offset = -0.5
        r = wine(program, "--check", "127.0.0.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertAlmostEqual(offsetOf(r.stdout), -0.5, delta=0.05)
        self.assertEqual(os.listdir(data), ["notes.txt"])  # nothing in the user's folder
        if "pendulark-tls.dll" in PROGRAM_FILES:
            # The stripped TLS module and its DLLs load: the query gets as far as the port.
            r = wine(program, "--check", "nts://127.0.0.1")
            self.assertEqual(r.returncode, 1)
            self.assertIn("nts://127.0.0.1: connection refused", r.stderr)

    def batch(self, line):
        """line run by cmd.exe from a batch file: Wine would quote /D= and _?=, which
        take the rest of the line as it stands."""
        bat = os.path.join(self.temp, "run.bat")
        with open(bat, "w", newline="\r\n") as f:
            f.write("%s\nexit /b %%errorlevel%%\n" % line)
        return wine("cmd.exe", "/c", self.winPath(bat))

    @staticmethod
    def winPath(path):
        return "Z:" + path.replace("/", "\\")

    def unpackZip(self, name):
        """The zip unpacked into a folder of its own; the program's folder."""
        target = os.path.join(self.temp, name)
        with zipfile.ZipFile(ZIP) as z:
            z.extractall(target)
        return os.path.join(target, "Pendulark-" + VERSION)


if __name__ == "__main__":
    unittest.main(verbosity=2)
