"""Loopback servers for the Wine tests: SNTP and TIME on 127.0.0.1 with a chosen
offset from this machine's clock, and a TIME client."""
import socket
import struct
import threading
import time

NTP_EPOCH = 2208988800


class Servers:
    """SNTP on UDP 123 and TIME on TCP 37 of 127.0.0.1, answering offset seconds
    off this clock; they stop when the test ends (and after 300 s at the latest)."""

    def __init__(self):
        self.offset = 0.0
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 123))
        self.udp.settimeout(0.2)
        self.deadline = time.monotonic() + 300
        self.stopped = False
        self.tcp = None
        self.threads = [threading.Thread(target=self.serveSntp, daemon=True)]
        self.threads[0].start()
        self.startTime()

    def startTime(self):
        """TIME on TCP port 37 (again, after stopTime)."""
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", 37))
        self.tcp.listen(8)
        self.tcp.settimeout(0.2)
        t = threading.Thread(target=self.serveTime, args=(self.tcp,), daemon=True)
        self.threads.append(t)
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

    def serveTime(self, tcp):
        while self.running() and self.tcp is tcp:
            try:
                conn, _ = tcp.accept()
            except (socket.timeout, OSError):
                continue
            with conn:
                conn.sendall(struct.pack("!I", (int(time.time() + self.offset) + NTP_EPOCH) & 0xFFFFFFFF))

    def stopTime(self):
        """Frees TCP port 37 for the service under test."""
        if self.tcp is not None:
            self.tcp.close()
            self.tcp = None

    def close(self):
        self.stopped = True
        for t in self.threads:
            t.join()
        self.udp.close()
        self.stopTime()


def askTime(deadline):
    """The 4 bytes a TIME server on 127.0.0.1:37 sends, asked until the deadline."""
    while True:
        try:
            with socket.create_connection(("127.0.0.1", 37), timeout=10) as c:
                c.settimeout(10)
                return c.recv(4)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
