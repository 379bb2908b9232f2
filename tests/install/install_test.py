#!/usr/bin/python3
"""The install tree in a temporary DESTDIR: every file where it belongs, the
desktop entry, the metainfo, the polkit actions, the icons, and the installed
program finding its files through the bin/ link.

Usage: install_test.py BUILD_DIR SOURCE_DIR (inside `unshare -U -r -n`, with lo up,
for the loopback time servers)."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

BUILD, SOURCE = sys.argv[1], sys.argv[2]
PREFIX = "/usr/local"
with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
    GUI = "PENDULARK_GUI:BOOL=ON\n" in cache.read()
# What the window component adds (the package pendulark-window), below the prefix.
WINDOW_FILES = ["lib/pendulark/pendulark-window.so", "share/applications/pendulark.desktop",
                "share/metainfo/io.pendulark.Pendulark.metainfo.xml",
                "share/icons/hicolor/scalable/apps/pendulark.svg"] + \
    ["share/icons/hicolor/%dx%d/apps/pendulark.png" % (size, size) for size in (16, 32, 48, 256)]
# What the nts component adds (the package pendulark-nts).
NTS_FILES = ["lib/pendulark/pendulark-tls.so"]
ONE_SHOTS = {"--step-clock": "step-clock", "--set-zone": "set-zone", "--install-service": "install-service",
             "/z": "remove-service", "--start-service": "start-service", "--stop-service": "stop-service"}


def install(destdir, prefix=PREFIX, extra=()):
    env = dict(os.environ, DESTDIR=destdir)
    r = subprocess.run(["cmake", *extra, "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P",
                        os.path.join(BUILD, "cmake_install.cmake")],
                       env=env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("install failed:\n" + r.stdout + r.stderr)
    return r


def tree(root):
    out = {}
    for d, dirs, files in os.walk(root):
        for n in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            p = os.path.join(d, n)
            out["/" + os.path.relpath(p, root)] = os.readlink(p) if os.path.islink(p) else None
    return out


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="pendulark-install-")
        cls.dest = cls.tmp.name
        install(cls.dest)
        cls.files = tree(cls.dest)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, p):
        return self.dest + p

    @staticmethod
    def program_files():
        want = {
            "/usr/local/bin/pendulark": "../lib/pendulark/pendulark",
            "/usr/local/lib/pendulark/pendulark": None,
            "/usr/local/lib/pendulark/ServFile.txt": None,
            "/usr/local/lib/pendulark/DefSet.txt": None,
            "/usr/local/share/man/man1/pendulark.1.gz": None,
            "/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy": None,
            "/usr/share/polkit-1/rules.d/io.pendulark.Pendulark.rules": None,
        }
        if os.path.exists(os.path.join(SOURCE, "resources/ReadMe.htm")):
            want["/usr/local/lib/pendulark/ReadMe.htm"] = None
        return want

    def test_every_file_where_it_belongs(self):
        want = self.program_files()
        want.update({PREFIX + "/" + f: None for f in NTS_FILES})
        if GUI:
            want.update({PREFIX + "/" + f: None for f in WINDOW_FILES})
        self.assertEqual(self.files, want)
        self.assertTrue(os.access(self.path("/usr/local/lib/pendulark/pendulark"), os.X_OK))
        with open(self.path("/usr/local/lib/pendulark/ServFile.txt"), "rb") as a, \
                open(os.path.join(SOURCE, "resources/ServFile.txt"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_the_program_links_no_tls_library(self):
        r = subprocess.run(["readelf", "-d", os.path.join(BUILD, "pendulark")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        needed = {l.split("[", 1)[1].split("]", 1)[0] for l in r.stdout.splitlines() if "(NEEDED)" in l}
        # The sanitizer builds add their runtimes.
        needed = {n for n in needed if not n.startswith(("libasan", "libubsan", "libtsan"))}
        self.assertEqual(needed, {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"})

    def test_the_program_component_alone_has_no_window(self):
        with tempfile.TemporaryDirectory(prefix="pendulark-install-") as dest:
            install(dest, extra=["-DCMAKE_INSTALL_COMPONENT=pendulark"])
            self.assertEqual(tree(dest), self.program_files())
            r = subprocess.run([dest + "/usr/local/bin/pendulark", "--version"], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout), (0, "Pendulark 1.4\n"))
            # Nor TLS: an nts:// entry says so in one line, before any connection.
            env = dict(os.environ, XDG_CONFIG_HOME=dest, XDG_RUNTIME_DIR=dest)
            r = subprocess.run([dest + "/usr/local/bin/pendulark", "--check", "nts://127.0.0.1"], env=env,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.startswith("pendulark: nts://127.0.0.1: NTS not available: " + dest +
                                                "/usr/local/lib/pendulark/pendulark-tls.so: "), r.stderr)
            self.assertEqual(r.stderr.count("\n"), 1, r.stderr)

    @unittest.skipUnless(GUI, "the window is not part of this build")
    def test_desktop_entry(self):
        p = self.path("/usr/local/share/applications/pendulark.desktop")
        r = subprocess.run(["desktop-file-validate", p], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        with open(p) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        entry = dict(l.split("=", 1) for l in lines[1:] if "=" in l)
        for key, value in {"Type": "Application", "Name": "Pendulark", "GenericName": "Internet Time Synchronisation",
                           "Categories": "Utility;Clock;", "Exec": "pendulark", "Icon": "pendulark"}.items():
            self.assertEqual(entry.get(key), value, key)
        self.assertTrue(entry.get("Comment"))

    @unittest.skipUnless(GUI, "the window is not part of this build")
    def test_metainfo(self):
        p = self.path("/usr/local/share/metainfo/io.pendulark.Pendulark.metainfo.xml")
        r = subprocess.run(["appstreamcli", "validate", "--no-net", p], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        root = ET.parse(p).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), "io.pendulark.Pendulark")
        self.assertEqual(root.findtext("launchable"), "pendulark.desktop")
        self.assertEqual(root.findtext("provides/binary"), "pendulark")

    @unittest.skipUnless(GUI, "the window is not part of this build")
    def test_icons_at_their_sizes(self):
        for size in (16, 32, 48, 256):
            self.assertEqual(png_size(self.path("/usr/local/share/icons/hicolor/%dx%d/apps/pendulark.png" % (size, size))),
                             (size, size))
        svg = ET.parse(self.path("/usr/local/share/icons/hicolor/scalable/apps/pendulark.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")

    def check_policy(self, path, program):
        root = ET.parse(path).getroot()
        self.assertEqual(root.tag, "policyconfig")
        seen = {}
        for action in root.findall("action"):
            notes = {a.get("key"): a.text for a in action.findall("annotate")}
            self.assertEqual(notes["org.freedesktop.policykit.exec.path"], program)
            seen[notes["org.freedesktop.policykit.exec.argv1"]] = action.get("id")
            self.assertTrue(action.findtext("description"))
            self.assertIn("Pendulark wants to", action.findtext("message"))
            self.assertEqual(action.findtext("defaults/allow_any"), "auth_admin")
            self.assertEqual(action.findtext("defaults/allow_inactive"), "auth_admin")
            self.assertEqual(action.findtext("defaults/allow_active"), "auth_admin_keep")
        self.assertEqual(seen, {arg: "io.pendulark.Pendulark." + name for arg, name in ONE_SHOTS.items()})
        messages = [a.findtext("message") for a in root.findall("action")]
        self.assertEqual(len(set(messages)), len(messages))

    def test_policy_names_each_one_shot_and_the_installed_program(self):
        self.check_policy(self.path("/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy"),
                          "/usr/local/lib/pendulark/pendulark")

    def test_policy_path_follows_the_install_prefix(self):
        with tempfile.TemporaryDirectory(prefix="pendulark-install-") as dest:
            install(dest, prefix="/opt/R&D <tools>")
            self.check_policy(dest + "/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy",
                              "/opt/R&D <tools>/lib/pendulark/pendulark")
            self.assertEqual(os.readlink(dest + "/opt/R&D <tools>/bin/pendulark"), "../lib/pendulark/pendulark")

    def test_the_one_shots_in_help_have_their_actions(self):
        out = subprocess.run([self.path("/usr/local/bin/pendulark"), "--help"], capture_output=True,
                             text=True).stdout
        for arg in ONE_SHOTS:
            self.assertIn("\n  " + arg + " ", out)

    def test_setcap_option(self):
        with tempfile.TemporaryDirectory(prefix="pendulark-install-") as dest:
            install(dest, extra=["-DPENDULARK_SETCAP=ON"])
            program = dest + "/usr/local/lib/pendulark/pendulark"
            caps = subprocess.run(["getcap", program], capture_output=True, text=True).stdout
            self.assertIn("cap_sys_time=ep", caps)
        with tempfile.TemporaryDirectory(prefix="pendulark-install-") as dest:
            r = install(dest, extra=["-DPENDULARK_SETCAP=ON", "-DPENDULARK_SETCAP_PROGRAM=/nonexistent/setcap"])
            self.assertIn("setcap not found", r.stderr)  # a warning; the install went on
            self.assertTrue(os.path.exists(dest + "/usr/share/polkit-1/actions/io.pendulark.Pendulark.policy"))
        # Off by default.
        caps = subprocess.run(["getcap", self.path("/usr/local/lib/pendulark/pendulark")], capture_output=True,
                              text=True).stdout
        self.assertEqual(caps, "")


def ntp_now():
    t = time.time() + 2208988800
    return struct.pack(">II", int(t), int((t % 1) * 2**32))


def serve_time(stop):
    """RFC-868 on TCP 127.0.0.1:37 and SNTP on UDP 127.0.0.1:123 until stop is set."""
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("127.0.0.1", 37))
    tcp.listen(4)
    tcp.settimeout(0.1)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 123))
    udp.settimeout(0.1)
    while not stop.is_set():
        try:
            conn, _ = tcp.accept()
            conn.sendall(struct.pack(">I", int(time.time() + 2208988800) & 0xFFFFFFFF))
            conn.close()
        except socket.timeout:
            pass
        try:
            req, peer = udp.recvfrom(512)
            if len(req) >= 48:
                version = (req[0] >> 3) & 7
                reply = bytes([(version << 3) | 4, 1, req[2], 0xEC]) + bytes(8) + b"LOCL" + ntp_now() + \
                    req[40:48] + ntp_now() + ntp_now()
                udp.sendto(reply, peer)
        except socket.timeout:
            pass
    tcp.close()
    udp.close()


class ThroughTheLink(unittest.TestCase):
    def test_program_folder_is_the_resolved_link_target(self):
        with tempfile.TemporaryDirectory(prefix="pendulark-install-") as dest, \
                tempfile.TemporaryDirectory(prefix="pendulark-home-") as home:
            install(dest)
            lib = dest + "/usr/local/lib/pendulark/"
            with open(lib + "ServFile.txt", "w") as f:
                f.write("127.0.0.1\r\n")  # only the installed list names the loopback server
            stop = threading.Event()
            server = threading.Thread(target=serve_time, args=(stop,), daemon=True)
            server.start()
            time.sleep(0.2)
            try:
                env = dict(os.environ, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
                r = subprocess.run([dest + "/usr/local/bin/pendulark", "--check"], env=env, capture_output=True,
                                   text=True, timeout=60)
            finally:
                stop.set()
                server.join(5)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn(" server=127.0.0.1", r.stdout)
            # DefSet.txt beside the program was found: the user's files go to XDG_CONFIG_HOME.
            self.assertTrue(os.path.isdir(home + "/Brindlex/Pendulark"))
            self.assertEqual(sorted(os.listdir(dest + "/usr/local/bin")), ["pendulark"])
            self.assertEqual(sorted(os.listdir(lib)), sorted(["pendulark", "ServFile.txt", "DefSet.txt"] +
                             (["ReadMe.htm"] if os.path.exists(os.path.join(SOURCE, "resources/ReadMe.htm")) else []) +
                             ["pendulark-tls.so"] + (["pendulark-window.so"] if GUI else [])))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
