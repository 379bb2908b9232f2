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
import threading
import time
import unittest

BUILD = sys.argv.pop(1)
WINE = "/usr/lib/wine/wine64"
NTP_EPOCH = 2208988800


class Servers:
    """SNTP on UDP 123 and TIME on TCP 37 of 127.0.0.1, answering offset seconds
    off this clock; they stop when the test ends (and after 120 s at the latest)."""

    def __init__(self):
        self.offset = 0.0
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 123))
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", 37))
        self.tcp.listen(8)
        self.deadline = time.monotonic() + 120
        for sock in (self.udp, self.tcp):
            sock.settimeout(0.2)
        self.stopped = False
        self.threads = [threading.Thread(target=f, daemon=True) for f in (self.serveSntp, self.serveTime)]
        for t in self.threads:
            t.start()

    def running(self):
        return not self.stopped and time.monotonic() < self.deadline

    def serveSntp(self):
        while self.running():
            try:
                request, peer = self.udp.recvfrom(512)
            except socket.timeout:
                continue
            if len(request) < 48:
                continue
            received = time.time() + self.offset
            secs = int(received) + NTP_EPOCH
            frac = int((received % 1) * 2**32)
            reply = struct.pack("!BBbb11I", (0 << 6) | (4 << 3) | 4, 2, 6, -20, 0, 0,
                                0x7F000001, secs, frac, 0, 0, secs, frac, 0, 0)
            reply = bytearray(reply)
            reply[24:32] = request[40:48]  # originate = the client's transmit time
            sent = time.time() + self.offset
            reply[40:48] = struct.pack("!II", int(sent) + NTP_EPOCH, int((sent % 1) * 2**32))
            self.udp.sendto(bytes(reply), peer)

    def serveTime(self):
        while self.running():
            try:
                conn, _ = self.tcp.accept()
            except socket.timeout:
                continue
            with conn:
                conn.sendall(struct.pack("!I", (int(time.time() + self.offset) + NTP_EPOCH) & 0xFFFFFFFF))

    def close(self):
        self.stopped = True
        for t in self.threads:
            t.join()
        self.udp.close()
        self.tcp.close()


class Program:
    """A private copy of the program and its DLLs: its data files live beside it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pendulark-wine-")
        for name in os.listdir(BUILD):
            if name.endswith(".dll") or name in ("Pendulark.exe", "pendulark-cli.exe", "runas.exe"):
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

    def setProtocol(self, value):
        path = os.path.join(self.dir, "zIdod.dat")
        with open(path, "r+b") as f:
            f.seek(8 + 0x74)
            f.write(struct.pack("<I", value))

    def file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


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
        self.useOnlyTheLoopbackServer()
        for offset in (20.0, 0.3):
            with self.subTest(offset=offset):
                self.servers.offset = offset
                before = len(self.program.file("dLog.txt"))
                r = self.program.runElevated("/q")
                self.assertEqual(r.returncode, 1, r.stderr)
                log = self.program.file("dLog.txt")[before:]
                self.assertIn(b"Error setting Time Change Privileges", log)
                self.assertNotIn(b"Time Corrected", log)
                # Nothing here moved the clock: a check still sees the whole offset.
                c = self.program.run("--check", "127.0.0.1")
                self.assertAlmostEqual(offsetOf(c.stdout), offset, delta=0.05)

    def useOnlyTheLoopbackServer(self):
        self.program.setProtocol(1)
        with open(os.path.join(self.program.dir, "ServFile.txt"), "wb") as f:
            f.write(b"127.0.0.1\r\n")

if __name__ == "__main__":
    unittest.main(verbosity=2)
