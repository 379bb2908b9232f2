#!/usr/bin/env python3
"""The real Pendulark under Wine against loopback servers of this test's own.

Runs inside scripts/windows/test.sh's sandbox (user, network and mount namespace:
only loopback, the clock and the zone out of reach), in its Wine prefix. The
servers answer with a chosen offset from this machine's clock, so each case knows
the true offset. Wine never sets the clock: a Correct must come out as refused."""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from wine_servers import NTP_EPOCH, Servers, askTime

BUILD = sys.argv.pop(1)
WINE = "/usr/lib/wine/wine64"


class Program:
    """A private copy of the program and its DLLs: its data files live beside it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pendulark-wine-")
        for name in os.listdir(BUILD):
            if name.endswith(".dll") or name in ("Pendulark.exe", "pendulark-cli.exe", "runas.exe", "hold_mutex.exe",
                                                             "timechange_window.exe"):
                shutil.copy(os.path.join(BUILD, name), self.dir)
        # A first start without a switch (and without the window) writes the
        # default settings and server list.
        self.run(timeout=60)

    def run(self, *args, timeout=60):
        return subprocess.run([WINE, os.path.join(self.dir, "pendulark-cli.exe"), *args],
                              capture_output=True, text=True, timeout=timeout)

    def runElevated(self, *args, timeout=60):
        """The program with the administrator's right (the exit code only)."""
        return subprocess.run([WINE, os.path.join(self.dir, "runas.exe"), os.path.join(self.dir, "pendulark-cli.exe"),
                               *args], capture_output=True, text=True, timeout=timeout)

    def wine(self, *args, timeout=60):
        """A program of Wine's own (sc.exe, reg.exe) in the same prefix."""
        return subprocess.run([WINE, *args], capture_output=True, text=True, timeout=timeout)

    def setWord(self, offset, value):
        with open(os.path.join(self.dir, "zIdod.dat"), "r+b") as f:
            f.seek(8 + offset)
            f.write(struct.pack("<I", value))

    def setProtocol(self, value):
        self.setWord(0x74, value)

    def winPath(self, name):
        return "Z:" + os.path.join(self.dir, name).replace("/", "\\")

    def file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class TimeChangeWindow:
    """tests/windows/timechange_window.cpp in a process of its own: a hidden
    top-level window that counts WM_TIMECHANGE until its input closes."""

    def __init__(self, program):
        self.process = subprocess.Popen([WINE, os.path.join(program.dir, "timechange_window.exe"), "120000"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __enter__(self):
        if self.process.stdout.readline().strip() != "ready":
            raise AssertionError("the counting window did not start")
        return self

    def count(self):
        out, _ = self.process.communicate(timeout=60)
        return int(out.split()[-1])

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)


def offsetOf(line):
    for field in line.split():
        if field.startswith("offset="):
            return float(field[len("offset="):])
    raise AssertionError("no offset in %r" % line)


class WineEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = Servers()
        cls.program = Program()

    @classmethod
    def tearDownClass(cls):
        cls.program.close()
        cls.servers.close()

    def setUp(self):
        self.servers.offset = 0.0

    def test_version_and_help(self):
        r = self.program.run("--version")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "Pendulark 1.4"))
        r = self.program.run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("--check", r.stdout)
        # In this system's words, not another's.
        self.assertIn("One-shots for an administrator", r.stdout)
        self.assertIn('"W. Europe Standard Time"', r.stdout)
        for other in ("root", "pkexec", "systemd", "zoneinfo"):
            self.assertNotIn(other, r.stdout)

    def test_first_start_wrote_its_files(self):
        self.assertEqual(len(self.program.file("zIdod.dat")) > 8, True)
        self.assertIn(b"\r\n", self.program.file("ServFile.txt"))

    def test_check_by_each_protocol_sees_the_servers_offset(self):
        for protocol, name, offset, within in ((1, "SNTP", 2.5, 0.05), (1, "SNTP", -0.75, 0.05),
                                               (0, "TIME", 30.0, 1.5)):
            with self.subTest(protocol=name, offset=offset):
                self.program.setProtocol(protocol)
                self.servers.offset = offset
                r = self.program.run("--check", "-v", "127.0.0.1")
                self.assertEqual(r.returncode, 0, r.stderr)
                line = r.stdout.splitlines()[0]
                self.assertIn("address=127.0.0.1", line)
                self.assertAlmostEqual(offsetOf(line), offset, delta=within)
                if protocol == 1:
                    self.assertIn("rx_timestamp=user", r.stdout)

    def test_check_of_a_closed_port_fails_with_a_reason(self):
        self.program.setProtocol(0)
        r = self.program.run("--check", "127.0.0.2")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "")
        self.assertTrue(r.stderr.strip(), "no reason given")

    def test_correct_is_never_reported_where_the_clock_did_not_move(self):
        # Elevated ("runas"), with the clock's right: Wine refuses steps above half a
        # second and claims success for smaller ones without moving the clock. Both
        # must come out as the failed set (exit 1, the log's error line), never as
        # corrected, with the clock as it was.
        # Nor is any other program told that the time changed: a hidden window of
        # another process counts the WM_TIMECHANGE messages it gets.
        self.useOnlyTheLoopbackServer()
        for offset in (20.0, 0.3):
            with self.subTest(offset=offset):
                self.servers.offset = offset
                before = len(self.program.file("dLog.txt"))
                with TimeChangeWindow(self.program) as window:
                    r = self.program.runElevated("/q")
                    self.assertEqual(window.count(), 0)
                self.assertEqual(r.returncode, 1, r.stderr)
                log = self.program.file("dLog.txt")[before:]
                self.assertIn(b"Error setting Time Change Privileges", log)
                self.assertNotIn(b"Time Corrected", log)
                # Nothing here moved the clock: a check still sees the whole offset.
                c = self.program.run("--check", "127.0.0.1")
                self.assertAlmostEqual(offsetOf(c.stdout), offset, delta=0.05)

    def test_clock_step_that_did_not_move_the_clock_fails(self):
        # The one-shot behind an elevated Correct: refused or not made, it says so and
        # tells no window that the time changed.
        for seconds in ("20", "0.3", "-0.3"):
            with self.subTest(seconds=seconds), TimeChangeWindow(self.program) as window:
                r = self.program.run("--step-clock", seconds)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("pendulark: could not step the system clock by", r.stderr)
                self.assertEqual(window.count(), 0)

    def test_zone_set_is_refused_and_said_so(self):
        # Wine offers no SetDynamicTimeZoneInformation: refused, never claimed as set.
        r = self.program.run("--set-zone", "W. Europe Standard Time")
        self.assertEqual((r.returncode, r.stderr.strip()),
                         (1, "pendulark: could not set the time zone to W. Europe Standard Time"))
        self.assertEqual(self.program.runElevated("--set-zone", "W. Europe Standard Time").returncode, 1)
        r = self.program.run("--set-zone", "Europe/Nowhere")
        self.assertEqual(r.returncode, 2)
        self.assertIn("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\",
                      r.stderr)

    def test_settings_stay_beside_a_copy_on_a_removable_drive(self):
        # With DefSet.txt beside it, a copy on a fixed drive keeps its settings in the
        # user's application data; on a removable drive (R:, made so by
        # scripts/windows/test.sh) they stay beside the program.
        removable = os.environ.get("PENDULARK_WINE_REMOVABLE")
        if not removable:
            self.skipTest("no removable drive here")
        appdata = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", os.environ.get("USER", "root"),
                               "AppData", "Roaming", "Brindlex", "Pendulark")
        fixed = tempfile.mkdtemp(prefix="pendulark-fixed-")
        try:
            for folder in (fixed, removable):
                for name in ("pendulark-cli.exe", "DefSet.txt"):
                    if name == "DefSet.txt":
                        open(os.path.join(folder, name), "wb").close()
                    else:
                        shutil.copy(os.path.join(BUILD, name), folder)
            shutil.rmtree(appdata, ignore_errors=True)
            r = subprocess.run([WINE, "R:\\pendulark-cli.exe"], capture_output=True, text=True, timeout=60)
            self.assertIn("the window is not part of this build", r.stderr)
            self.assertTrue(os.path.exists(os.path.join(removable, "zIdod.dat")))
            self.assertFalse(os.path.exists(os.path.join(appdata, "zIdod.dat")))
            subprocess.run([WINE, os.path.join(fixed, "pendulark-cli.exe")], capture_output=True, timeout=60)
            self.assertFalse(os.path.exists(os.path.join(fixed, "zIdod.dat")))
            self.assertTrue(os.path.exists(os.path.join(appdata, "zIdod.dat")))
        finally:
            shutil.rmtree(fixed, ignore_errors=True)
            shutil.rmtree(appdata, ignore_errors=True)

    def useOnlyTheLoopbackServer(self):
        self.program.setProtocol(1)
        with open(os.path.join(self.program.dir, "ServFile.txt"), "wb") as f:
            f.write(b"127.0.0.1\r\n")

    def test_single_instance_waits_once_then_ends_silently(self):
        r = self.program.run()
        self.assertIn("the window is not part of this build", r.stderr)  # the lock was free
        holder = subprocess.Popen([WINE, os.path.join(self.program.dir, "hold_mutex.exe"), "Pendulark.exe"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            start = time.monotonic()
            r = self.program.run()
            waited = time.monotonic() - start
            self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", ""))
            self.assertGreaterEqual(waited, 4.9)
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()

    def test_start_at_login_is_the_run_value(self):
        key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
        for action, expected in ((2, '"%s" /q' % self.program.winPath("Pendulark.exe")),
                                 (1, '"%s"' % self.program.winPath("Pendulark.exe")), (0, None)):
            with self.subTest(action=action):
                self.program.setWord(0x88, action)
                self.program.run()  # the start without a window saves the settings
                q = self.program.wine("reg.exe", "query", key, "/v", "Pendulark.exe")
                if expected is None:
                    self.assertNotIn("Pendulark.exe", q.stdout)
                else:
                    self.assertIn("REG_SZ", q.stdout)
                    self.assertEqual(q.stdout.split("REG_SZ", 1)[1].strip(), expected)

    def test_install_refuses_a_program_that_others_may_change(self):
        # Under Wine every file belongs to the user, so the owner check always
        # refuses: what real Windows would accept in Program Files is not seen here.
        r = self.program.run("--install-service")
        self.assertEqual(r.returncode, 1)
        self.assertIn("belongs to", r.stderr)
        self.assertIn("will not have the system run", r.stderr)
        self.assertIn("install the program with its setup", r.stderr)
        self.assertNotIn("SERVICE_NAME", self.program.wine("sc.exe", "query", "pendulark").stdout)

    def test_x_by_hand_ends_at_once_without_a_message(self):
        start = time.monotonic()
        r = subprocess.run([WINE, os.path.join(self.program.dir, "Pendulark.exe"), "/x"], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", ""))
        self.assertLess(time.monotonic() - start, 10)

    def test_service_runs_the_time_server_until_stopped(self):
        # The entry is made with sc.exe (the program's own install refuses under Wine,
        # above); started, stopped and removed through the program.
        self.program.setWord(0x7C, 1)  # the TIME server on
        self.program.setProtocol(1)
        command = '"%s" /x' % self.program.winPath("Pendulark.exe")
        created = self.program.wine("sc.exe", "create", "pendulark", "binPath=", command, "start=", "demand")
        self.assertEqual(created.returncode, 0, created.stdout + created.stderr)
        try:
            self.servers.stopTime()  # port 37 is the service's now
            r = self.program.run("--start-service")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(self.waitForState("RUNNING"))
            # The TIME server binds its port on a thread of its own, after RUNNING.
            answer = askTime(deadline=time.monotonic() + 20)
            self.assertEqual(len(answer), 4)
            served = struct.unpack("!I", answer)[0] - NTP_EPOCH
            self.assertLessEqual(abs(served - time.time()), 2)
            r = self.program.run("--stop-service")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(self.waitForState("STOPPED"))
            log = self.program.file("dLog.txt")
            self.assertIn(b"Started Service", log)
            self.assertIn(b"Service Stopped", log)
        finally:
            r = self.program.run("/z")
            self.servers.startTime()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("SERVICE_NAME", self.program.wine("sc.exe", "query", "pendulark").stdout)

    def waitForState(self, state):
        # Bounded: the manager reports RUNNING about 64 ms after the start under Wine.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if state in self.program.wine("sc.exe", "query", "pendulark").stdout:
                return True
            time.sleep(0.1)
        return False


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "pendulark-tls.dll")), "a build without NTS")
class NtsEndToEnd(unittest.TestCase):
    """--check nts:// against chronyd's NTS server on 127.0.0.1 (it runs with -x:
    it serves its own clock and never sets it), trusted through NtsTrust.pem."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pendulark-nts-")
        d = cls.dir
        with open(os.path.join(d, "cert.cfg"), "w") as f:
            f.write('cn = "127.0.0.1"\ntls_www_server\nsigning_key\nencryption_key\n'
                    'ip_address = "127.0.0.1"\nexpiration_days = 30\n')
        for args in (["--generate-privkey", "--key-type=ecdsa", "--outfile", "srv.key"],
                     ["--generate-self-signed", "--load-privkey", "srv.key", "--template", "cert.cfg",
                      "--outfile", "srv.pem"]):
            subprocess.run(["certtool", *args], cwd=d, check=True, capture_output=True, timeout=60)
        os.mkdir(os.path.join(d, "dump"))
        with open(os.path.join(d, "chrony.conf"), "w") as f:
            f.write("bindaddress 127.0.0.1\nport 123\nntsport 4460\ncmdport 0\nallow 127.0.0.0/8\n"
                    "local stratum 8\npidfile %(d)s/chronyd.pid\ndriftfile %(d)s/chrony.drift\n"
                    "ntsserverkey %(d)s/srv.key\nntsservercert %(d)s/srv.pem\nntsdumpdir %(d)s/dump\n" % {"d": d})
        cls.log = open(os.path.join(d, "chronyd.log"), "w")
        cls.chronyd = subprocess.Popen(["chronyd", "-x", "-d", "-u", "root", "-f", os.path.join(d, "chrony.conf")],
                                       stdout=cls.log, stderr=subprocess.STDOUT)
        # Ready once its key-establishment port takes connections (bounded).
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", 4460), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or cls.chronyd.poll() is not None:
                    raise
                time.sleep(0.05)
        cls.program = Program()

    @classmethod
    def tearDownClass(cls):
        cls.program.close()
        cls.chronyd.terminate()
        cls.chronyd.wait(timeout=30)
        cls.log.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_untrusted_certificate_is_named(self):
        trust = os.path.join(self.program.dir, "NtsTrust.pem")
        if os.path.exists(trust):
            os.remove(trust)
        r = self.program.run("--check", "nts://127.0.0.1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("nts://127.0.0.1: certificate not trusted", r.stderr)

    def test_trusted_server_answers_with_authenticated_time(self):
        shutil.copy(os.path.join(self.dir, "srv.pem"), os.path.join(self.program.dir, "NtsTrust.pem"))
        r = self.program.run("--check", "-v", "nts://127.0.0.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        line = r.stdout.splitlines()[0]
        self.assertIn("protocol=NTS", line)
        self.assertAlmostEqual(offsetOf(line), 0.0, delta=0.05)  # chronyd serves this very clock
        self.assertIn("rx_timestamp=user", r.stdout)

if __name__ == "__main__":
    unittest.main(verbosity=2)
