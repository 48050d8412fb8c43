"""The session of one test process: the X display (the caller's, or an Xvfb of its own), the
private session and accessibility buses, and main(), which runs a test module inside it.
SESSION, the running session, lives here alone."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from .processes import LIMIT, end_with_us, run, stop_process

# The one place that names the display numbers of private X servers, for scripts and tests.
XVFB_DISPLAYS_FILE = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "xvfb-displays"
)


def xvfb_display_range():
    """(first, last) of VELMORA_XVFB_DISPLAYS (FIRST-LAST), else of scripts/xvfb-displays."""
    text = os.environ.get("VELMORA_XVFB_DISPLAYS", "")
    if not text:
        with open(XVFB_DISPLAYS_FILE, encoding="utf-8") as f:
            text = next(l.strip() for l in f if l.strip() and not l.lstrip().startswith("#"))
    first, _, last = text.partition("-")
    if not first.isdigit() or not (last or first).isdigit() or int(first) > int(last or first):
        raise RuntimeError("the X display range %r is not FIRST-LAST (VELMORA_XVFB_DISPLAYS)" % text)
    return int(first), int(last or first)


class Session:
    """The X display, the session bus and the accessibility bus that every launcher of this test
    process shares. The buses are private; the display is the caller's when DISPLAY works, else
    an Xvfb of our own."""

    def __init__(self, shared=False):
        # shared: buses that the launchers of other local users may join too (test_users).
        self.shared = shared
        self.shared_buses = []
        self.xvfb = None
        self.bus = None
        self.root = tempfile.mkdtemp(prefix="velmora-e2e-session-")
        self.display = None
        self.bus_address = None
        self.a11y_address = None
        self.Atspi = None

    # The display

    @staticmethod
    def _display_works(display):
        env = dict(os.environ, DISPLAY=display)
        return (
            subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=LIMIT).returncode
            == 0
        )

    @staticmethod
    def _lock_owner(n):
        try:
            with open("/tmp/.X%d-lock" % n) as f:
                return int(f.read().strip() or 0)
        except (OSError, ValueError):
            return None

    @classmethod
    def _display_taken(cls, n):
        """True when a live server holds display n. A server that was killed leaves its lock
        file and socket behind; the next server on that number clears them itself."""
        if not os.path.exists("/tmp/.X%d-lock" % n):
            return os.path.exists("/tmp/.X11-unix/X%d" % n)
        owner = cls._lock_owner(n)
        if not owner:
            return True
        try:
            os.kill(owner, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            pass
        return True

    def _start_xvfb(self, size="1280x1024"):
        first, last = xvfb_display_range()
        numbers = "%d-%d" % (first, last)
        for n in range(first, last + 1):
            if self._display_taken(n):
                continue
            display = ":%d" % n
            proc = subprocess.Popen(
                ["Xvfb", display, "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                preexec_fn=end_with_us,
            )
            # Another run may start a server on the same number at the same moment: the display
            # is ours only once our server holds its lock file; otherwise ours ends.
            deadline = time.monotonic() + LIMIT
            while proc.poll() is None and time.monotonic() < deadline:
                if self._lock_owner(n) == proc.pid and self._display_works(display):
                    self.xvfb = proc
                    return display
                time.sleep(0.1)
            proc.kill()
            proc.wait()
        raise RuntimeError("no display: DISPLAY is unset and no Xvfb could start on :%s" % numbers)

    # The buses

    SHARED_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%(type)s</type>
  %(servicedir)s
  <listen>unix:path=%(dir)s/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>%(deny)s
  </policy>
</busconfig>
"""
    # A launcher's accessibility bridge offers a direct connection too, which admits its own
    # user alone: refused here, the tests' reader keeps to the bus, where any user may answer.
    NO_DIRECT_CONNECTION = """
    <deny send_interface="org.a11y.atspi.Application" send_member="GetApplicationBusAddress"/>"""

    def _start_shared_bus(self, kind, servicedir, env, variable):
        """A bus daemon of the given type that every local user may connect to; its address,
        which the programs it starts find in the environment variable named."""
        folder = os.path.join(self.root, kind)
        env = dict(env, **{variable: "unix:path=%s/bus" % folder})
        os.mkdir(folder, 0o711)
        config = os.path.join(self.root, kind + ".conf")
        with open(config, "w") as f:
            f.write(
                self.SHARED_BUS_CONFIG
                % {
                    "type": kind,
                    "dir": folder,
                    "servicedir": "<servicedir>%s</servicedir>" % servicedir if servicedir else "",
                    "deny": self.NO_DIRECT_CONNECTION if kind == "accessibility" else "",
                }
            )

        def start():
            end_with_us()
            os.umask(0)  # the socket: connecting to it needs write permission on it

        proc = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
             "--print-address=1"],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
            preexec_fn=start,
        )
        self.shared_buses.append(proc)
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start (package dbus)")
        return address

    def _start_shared_buses(self, env):
        """The session bus and, on its own, the accessibility bus, both open to every local user
        (the accessibility bus that the session bus starts admits its own user alone)."""
        os.chmod(self.root, 0o711)
        self.bus_address = self._start_shared_bus("session", None, env, "DBUS_SESSION_BUS_ADDRESS")
        env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        # The accessibility registry that this bus starts finds its bus by the variable.
        self.a11y_address = self._start_shared_bus(
            "accessibility", "/usr/share/dbus-1/accessibility-services", env, "AT_SPI_BUS_ADDRESS"
        )
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address

    def _start_buses(self):
        # The bus and the accessibility bus it starts get no DISPLAY: they must not publish
        # their address on the display, which other programs share.
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(self.root, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "LANG": "C.UTF-8",
        }
        for d in ("home", "run"):
            os.mkdir(os.path.join(self.root, d), 0o700)
        if self.shared:
            self._start_shared_buses(env)
            self._init_atspi()
            return
        self.bus = subprocess.Popen(
            [
                "dbus-daemon",
                "--session",
                "--nofork",
                "--nopidfile",
                "--address=unix:dir=" + self.root,
                "--print-address=1",
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
            preexec_fn=end_with_us,
        )
        self.bus_address = self.bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not start (package dbus)")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

        Gio, GLib = self._import_gi()[1:]
        connection = Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )
        reply = connection.call_sync(
            "org.a11y.Bus",
            "/org/a11y/bus",
            "org.a11y.Bus",
            "GetAddress",
            None,
            GLib.VariantType("(s)"),
            Gio.DBusCallFlags.NONE,
            20000,
            None,
        )
        self.a11y_address = reply.unpack()[0]
        connection.close_sync(None)
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address
        self._init_atspi()

    @staticmethod
    def _import_gi():
        try:
            import gi

            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi, Gio, GLib
        except (ImportError, ValueError) as error:
            raise RuntimeError(
                "the accessibility tree needs python3-gi and gir1.2-atspi-2.0 (%s)" % error
            )
        return Atspi, Gio, GLib

    def _init_atspi(self):
        Atspi = self._import_gi()[0]
        Atspi.init()
        Atspi.set_timeout(3000, 15000)
        self.Atspi = Atspi

    def start(self):
        programs = ("xdotool", "import", "convert", "xprop", "xdpyinfo", "dbus-daemon")
        missing = [p for p in programs if not shutil.which(p)]
        if missing:
            raise RuntimeError(
                "missing programs %s (packages xdotool, imagemagick, x11-utils, dbus)" % missing
            )
        # VELMORA_E2E_SCREEN=WIDTHxHEIGHT: a screen of that size, always an Xvfb of our own.
        size = os.environ.get("VELMORA_E2E_SCREEN", "")
        display = "" if size else os.environ.get("DISPLAY", "")
        if not display or not self._display_works(display):
            if not shutil.which("Xvfb"):
                raise RuntimeError("no display and no Xvfb (package xvfb)")
            display = self._start_xvfb(size or "1280x1024")
        self.display = display
        os.environ["DISPLAY"] = display
        self._start_buses()
        self.screen = tuple(int(v) for v in run(["xdotool", "getdisplaygeometry"]).stdout.split())

    def stop(self):
        buses = [self.bus] + self.shared_buses
        for proc in buses:
            if proc is not None:
                proc.stdout.close()
        for proc in buses + [self.xvfb]:
            if proc is not None:
                stop_process(proc)
        shutil.rmtree(self.root, ignore_errors=True)


SESSION = None


def main(shared=False):
    """Runs the calling test module's tests inside one session; shared: one that the launchers
    of other local users can join (see Session)."""
    global SESSION
    SESSION = Session(shared)
    try:
        SESSION.start()
        program = unittest.main(module="__main__", exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        SESSION.stop()
    sys.exit(0 if ok else 1)
