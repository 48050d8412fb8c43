"""What the end-to-end tests share: an X display, a private session and accessibility bus, a
private sandbox per test (TMPDIR, HOME, XDG folders, default applications that record what they
are asked to open), and a handle on one running launcher that is driven by real input.

The launcher's texts (its links, its message boxes) are read through the accessibility tree
(AT-SPI); clicks and keys go through the X server's test extension (xdotool), so they reach the
program the way a user's do.

Paths of the things under test come from the environment, which tests/e2e/CMakeLists.txt sets:
VELMORA_E2E_LAUNCHER, VELMORA_E2E_STUB, VELMORA_E2E_PACK, VELMORA_E2E_PAYLOAD,
VELMORA_E2E_IMAGE, VELMORA_E2E_ICON, VELMORA_E2E_VENDOR_H, and for the layout tests
VELMORA_E2E_STUB_SYSTEM_FONTS and VELMORA_E2E_FONTCONFIG_ARIAL.
"""

import atexit
import ctypes
import filecmp
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings
import zlib

# --------------------------------------------------------------------------------------------
# Inputs


def path_of(name):
    """The path that the build passed in VELMORA_E2E_<name>; a clear error when it is missing."""
    value = os.environ.get("VELMORA_E2E_" + name, "")
    if not value or not os.path.exists(value):
        raise RuntimeError(
            "VELMORA_E2E_%s is not set or names nothing (%r): run these tests through ctest"
            % (name, value)
        )
    return value


def vendor_settings():
    """The web-site URL, its link text and the support address, from res/vendor.h."""
    with open(path_of("VENDOR_H"), encoding="utf-8") as f:
        text = f.read()
    found = dict(re.findall(r'#define\s+(VELMORA_\w+)\s+"([^"]*)"', text))
    return {
        "site_url": found["VELMORA_VENDOR_SITE_URL"],
        "site_text": found["VELMORA_VENDOR_SITE_TEXT"],
        "email": found["VELMORA_SUPPORT_EMAIL"],
    }


ENGLISH_LABELS = [
    "Velmora Product Info",
    "Install Guide",
    "Install Velmora Server",
    "Install Velmora Client",
    "EXIT",
]
ROMANIAN_LABELS = [
    "Prezentare Velmora",
    "Ghid de instalare",
    "Instalare Server Velmora",
    "Instalare Client Velmora",
    "EXIT",
]
UNPACK_NAME = "_velmora_tmp_"
WINDOW_SIZE = (640, 480)

# --------------------------------------------------------------------------------------------
# Waiting


def wait_for(probe, timeout, what, interval=0.05):
    """Polls probe until it returns something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def end_with_us():
    """For a child process: a SIGTERM when this test process dies, so that nothing it started
    outlives it (the launcher takes SIGTERM as a close and cleans up)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, **kwargs)


# --------------------------------------------------------------------------------------------
# The session: display and buses, one per test process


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
            subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=10).returncode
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

    def _start_xvfb(self):
        numbers = os.environ.get("VELMORA_E2E_XVFB_DISPLAYS", "80-89")
        first, _, last = numbers.partition("-")
        for n in range(int(first), int(last or first) + 1):
            if self._display_taken(n):
                continue
            display = ":%d" % n
            proc = subprocess.Popen(
                ["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                preexec_fn=end_with_us,
            )
            # Another run may start a server on the same number at the same moment: the display
            # is ours only once our server holds its lock file; otherwise ours ends.
            deadline = time.monotonic() + 10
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
        display = os.environ.get("DISPLAY", "")
        if not display or not self._display_works(display):
            if not shutil.which("Xvfb"):
                raise RuntimeError("no display and no Xvfb (package xvfb)")
            display = self._start_xvfb()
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


# --------------------------------------------------------------------------------------------
# The accessibility tree


def atspi():
    return SESSION.Atspi


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            result.append(child)
    return result


def descendants(node, depth=0):
    for child in children(node):
        yield child
        if depth < 40:
            yield from descendants(child, depth + 1)


def role_of(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def text_of(node):
    try:
        return atspi().Text.get_text(node, 0, -1) or ""
    except Exception:
        return name_of(node)


def extents_of(node):
    e = atspi().Component.get_extents(node, atspi().CoordType.SCREEN)
    return (e.x, e.y, e.width, e.height)


def move_pointer(x, y):
    """Moves the pointer and waits until it is there. (xdotool's --sync waits for a motion,
    which never comes when the pointer is there already.)"""
    where = run(["xdotool", "getmouselocation", "--shell"]).stdout.decode().split()
    values = dict(item.split("=", 1) for item in where)
    if (int(values["X"]), int(values["Y"])) != (x, y):
        run(["xdotool", "mousemove", "--sync", str(x), str(y)])


def window_name(window):
    return subprocess.run(
        ["xdotool", "getwindowname", str(window)], capture_output=True
    ).stdout.decode().rstrip("\n")


def application_of(pid):
    """The accessible application of the process pid, or None."""
    desktop = atspi().get_desktop(0)
    desktop.clear_cache()
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


# --------------------------------------------------------------------------------------------
# Pixels


def read_ppm(data):
    """The Image of a binary PPM with maxval 255."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    w, h = int(fields[1]), int(fields[2])
    return Image(w, h, data[pos : pos + 3 * w * h])


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i : i + 3])

    def region(self, x0, y0, x1, y1, step=1):
        for y in range(y0, y1, step):
            for x in range(x0, x1, step):
                yield self.pixel(x, y)


def decode_image(path):
    return read_ppm(run(["convert", path, "-depth", "8", "ppm:-"]).stdout)


def screenshot(window=None):
    target = "root" if window is None else str(window)
    return read_ppm(run(["import", "-window", target, "-depth", "8", "ppm:-"]).stdout)


def luminance(p):
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]


# --------------------------------------------------------------------------------------------
# X11: the close request a window manager sends


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_wm_delete_window(window):
    """Sends the window the ICCCM close request (WM_PROTOCOLS / WM_DELETE_WINDOW), exactly as a
    window manager does when the user closes the window; bare Xvfb has no window manager."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_long,
        ctypes.POINTER(_XEvent),
    ]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not dpy:
        raise RuntimeError("cannot open the display")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class _XRectangle(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_short),
        ("y", ctypes.c_short),
        ("width", ctypes.c_ushort),
        ("height", ctypes.c_ushort),
    ]


def shows_on_screen(window, display=None):
    """True when the window's bounding shape holds any pixel (a window that never set a shape
    is a rectangle): a window with an empty shape is mapped but shows nothing."""
    x11 = ctypes.CDLL("libX11.so.6")
    xext = ctypes.CDLL("libXext.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xext.XShapeGetRectangles.restype = ctypes.POINTER(_XRectangle)
    xext.XShapeGetRectangles.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_int),
    ]
    dpy = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    if not dpy:
        raise RuntimeError("cannot open the display")
    try:
        count, ordering = ctypes.c_int(0), ctypes.c_int(0)
        rects = xext.XShapeGetRectangles(dpy, window, 0, ctypes.byref(count), ctypes.byref(ordering))
        area = sum(rects[i].width * rects[i].height for i in range(count.value))
        if rects:
            x11.XFree(rects)
        return area > 0
    finally:
        x11.XCloseDisplay(dpy)


# --------------------------------------------------------------------------------------------
# Files


def tree_of(root):
    """{relative path: ('dir', mode) | ('file', mode, bytes) | ('link', target)} of a folder."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                result[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                result[rel] = ("dir", stat.S_IMODE(st.st_mode))
            elif not stat.S_ISREG(st.st_mode):
                result[rel] = ("special", stat.S_IFMT(st.st_mode))
            else:
                with open(full, "rb") as f:
                    result[rel] = ("file", stat.S_IMODE(st.st_mode), f.read())
    return result


def differences(actual_root, expected_root):
    """Lines naming every difference between two trees: missing, extra, other kind, other bytes."""
    actual = {}
    expected = {}
    for root, into in ((actual_root, actual), (expected_root, expected)):
        for dirpath, dirnames, filenames in os.walk(root):
            for name in dirnames + filenames:
                full = os.path.join(dirpath, name)
                into[os.path.relpath(full, root)] = full
    lines = []
    for rel in sorted(set(expected) - set(actual)):
        lines.append("missing: " + rel)
    for rel in sorted(set(actual) - set(expected)):
        lines.append("extra: " + rel)
    for rel in sorted(set(actual) & set(expected)):
        a, e = actual[rel], expected[rel]
        if os.path.islink(a) or os.path.isdir(a) != os.path.isdir(e):
            lines.append("other kind: " + rel)
        elif not os.path.isdir(a) and not filecmp.cmp(a, e, shallow=False):
            lines.append("other bytes: " + rel)
    return lines


def session_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[3])
    except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
        return None


def processes_in_session(sid):
    """The live processes of session sid: the launcher starts one of its own, and its helpers,
    installers and default applications stay in it."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and session_of(int(entry)) == sid and process_alive(int(entry)):
            pids.append(int(entry))
    return pids


def process_alive(pid):
    """True while pid is a process that has not ended (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state not in ("Z", "X")


# --------------------------------------------------------------------------------------------
# Other local users


class User:
    """A local user of the tests' own (tests/e2e/users.sh makes them for the suite)."""

    def __init__(self, name):
        import grp
        import pwd

        entry = pwd.getpwnam(name)
        self.name = name
        self.uid = entry.pw_uid
        self.gid = entry.pw_gid
        self.groups = [g.gr_gid for g in grp.getgrall() if name in g.gr_mem]

    def popen_args(self):
        """What subprocess needs to run a program as this user, with this user's groups alone."""
        return {"user": self.uid, "group": self.gid, "extra_groups": self.groups}

    def run(self, argv, **kwargs):
        """Runs argv as this user and returns the completed process (output captured)."""
        return subprocess.run(argv, capture_output=True, **self.popen_args(), **kwargs)


def local_users():
    """(team group id, victim, attacker): two local users who share the team group, from
    VELMORA_E2E_USERS ("GROUP VICTIM ATTACKER", which CTest sets). The tests that need them skip
    unless this process runs as root, which alone can start programs as them."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root, to run launchers as two other local users")
    names = os.environ.get("VELMORA_E2E_USERS", "").split()
    if len(names) != 3:
        raise RuntimeError("VELMORA_E2E_USERS is not set: run these tests through ctest")
    import grp

    try:
        team = grp.getgrnam(names[0]).gr_gid
        return team, User(names[1]), User(names[2])
    except KeyError as error:
        raise RuntimeError("the test users are missing (tests/e2e/users.sh add): %s" % error)


def chown_tree(root, user):
    """Gives root and everything below it to user, as if the user had made it."""
    for dirpath, dirnames, filenames in os.walk(root):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            os.lchown(name, user.uid, user.gid)


# --------------------------------------------------------------------------------------------
# The sandbox of one test

RECORDER = r'''#!/usr/bin/python3
# Stands in for the user's PDF viewer, mail program and web browser: appends what it was asked
# to open to the record file, one JSON line; with a hold time it keeps the file open that long.
import json, os, sys, time
record = {"pid": os.getpid(), "kind": sys.argv[1], "args": sys.argv[2:], "cwd": os.getcwd(),
          "gl_cache_off": os.environ.get("MESA_SHADER_CACHE_DISABLE")}
held = []
hold = float(os.environ.get("VELMORA_E2E_HANDLER_HOLD", "0"))
if hold > 0:
    held = [open(a, "rb") for a in sys.argv[2:] if os.path.isfile(a)]
fd = os.open(os.environ["VELMORA_E2E_HANDLER_RECORD"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
os.write(fd, (json.dumps(record) + "\n").encode())
os.close(fd)
time.sleep(hold)
'''


VIEWER_NAME = "Velmora Test Viewer"
VIEWER_DESKTOP = "velmora-e2e-viewer.desktop"


def machine_pdf_applications():
    """The desktop files of the machine's own applications for PDF files."""
    names = []
    for share in ("/usr/local/share", "/usr/share"):
        folder = os.path.join(share, "applications")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            try:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    if re.search(r"^MimeType=.*\bapplication/pdf\b", f.read(), re.M):
                        names.append(name)
            except OSError:
                continue
    return names


class Sandbox:
    """Private folders for one test: TMPDIR (0700), HOME, the XDG folders with default
    applications that record what they are given, and an optional private XDG_RUNTIME_DIR; all
    of them the given user's (a User), when one is given."""

    def __init__(self, test, runtime_dir=False, user=None, pdf_handler=True):
        self.root = tempfile.mkdtemp(prefix="velmora-e2e-")
        test.addCleanup(self._remove)
        self.tmp = self._make("tmp")
        self.home = self._make("home")
        self.config = self._make("home/.config")
        self.data = self._make("home/.local/share")
        self.cache = self._make("home/.cache")
        self.records = self._make("records")
        self.runtime = self._make("run") if runtime_dir else None
        self.setup_record = os.path.join(self.records, "setup.rec")
        self.handler_record = os.path.join(self.records, "handlers.jsonl")
        self._install_handlers(pdf_handler)
        self.pids_to_end = []
        self.sessions = []
        self.user = user
        if user is not None:
            chown_tree(self.root, user)

    def _make(self, rel):
        path = os.path.join(self.root, rel)
        os.makedirs(path, 0o700, exist_ok=True)
        os.chmod(path, 0o700)
        return path

    def _remove(self):
        # Whatever the launchers left running goes first, so that nothing writes into the
        # sandbox while it is removed.
        for pid in self.pids_to_end:
            end_process(pid)
        for sid in self.sessions:
            for pid in processes_in_session(sid):
                end_process(pid)
        shutil.rmtree(self.root, ignore_errors=True)

    def _install_handlers(self, pdf_handler):
        """With pdf_handler false, no application opens PDF files, not even one of the
        machine's; an application that the user may choose instead ("viewer") is installed."""
        recorder = os.path.join(self.root, "recorder.py")
        with open(recorder, "w") as f:
            f.write(RECORDER)
        apps = self._make("home/.local/share/applications")
        desktop = (
            "[Desktop Entry]\nType=Application\nName=Recorder %s\n"
            "Exec=/usr/bin/python3 %s %s %s\nMimeType=%s\nNoDisplay=true\n"
        )
        if pdf_handler:
            with open(os.path.join(apps, "velmora-e2e-pdf.desktop"), "w") as f:
                f.write(desktop % ("pdf", recorder, "pdf", "%f", "application/pdf;"))
        else:
            with open(os.path.join(apps, VIEWER_DESKTOP), "w") as f:
                f.write(
                    "[Desktop Entry]\nType=Application\nName=%s\n"
                    "Exec=/usr/bin/python3 %s viewer %%f\n" % (VIEWER_NAME, recorder)
                )
        with open(os.path.join(apps, "velmora-e2e-url.desktop"), "w") as f:
            f.write(
                desktop
                % (
                    "url",
                    recorder,
                    "url",
                    "%u",
                    "x-scheme-handler/mailto;x-scheme-handler/https;x-scheme-handler/http;",
                )
            )
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write(
                "[Default Applications]\n"
                + ("application/pdf=velmora-e2e-pdf.desktop\n" if pdf_handler else "")
                + "x-scheme-handler/mailto=velmora-e2e-url.desktop\n"
                "x-scheme-handler/https=velmora-e2e-url.desktop\n"
                "x-scheme-handler/http=velmora-e2e-url.desktop\n"
            )
            if not pdf_handler:
                machine = machine_pdf_applications()
                if machine:
                    f.write("[Removed Associations]\napplication/pdf=%s;\n" % ";".join(machine))

    def snapshot(self):
        """Everything in the sandbox that the launcher could touch, less what the tests write:
        the records and the logs."""
        return snapshot(
            self.root,
            leave_out=["records"] + [n for n in os.listdir(self.root) if n.startswith("launcher-")],
        )

    @property
    def unpack_dir(self):
        return os.path.join(self.tmp, UNPACK_NAME)

    def block_cache(self):
        """Makes the user's cache folder, the last mapped candidate's parent, one that others
        could write into: no candidate below it is taken."""
        os.chmod(self.cache, 0o770)

    def env(self, extra=None):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "DISPLAY": SESSION.display,
            "DBUS_SESSION_BUS_ADDRESS": SESSION.bus_address,
            "AT_SPI_BUS_ADDRESS": SESSION.a11y_address,
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            # The GL library's shader cache, shared by every program that draws, is not the
            # launcher's: one for the whole session keeps it out of the sandbox.
            "MESA_SHADER_CACHE_DIR": os.path.join(SESSION.root, "mesa-shader-cache"),
            "VELMORA_SETUP_RECORD": self.setup_record,
            "VELMORA_SETUP_RECORD_ONLY": "1",
            "VELMORA_E2E_HANDLER_RECORD": self.handler_record,
        }
        if self.runtime:
            env["XDG_RUNTIME_DIR"] = self.runtime
        # FONTCONFIG_FILE names the only fonts the launchers see (tests/CMakeLists.txt).
        if "FONTCONFIG_FILE" in os.environ:
            env["FONTCONFIG_FILE"] = os.environ["FONTCONFIG_FILE"]
        env.update(sanitizer_options(for_users=self.user is not None))
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    # What the started programs recorded

    def setup_records(self):
        """The complete records of setup.exe, each {'pid', 'cwd', 'argv'}, in the file's order;
        the record still being written, if any, is left out."""
        try:
            with open(self.setup_record, "rb") as f:
                text = f.read().decode("utf-8", "surrogateescape")
        except FileNotFoundError:
            return []
        lines = text.split("\n")[:-1]  # whole lines only
        records = []
        at = 0
        while at < len(lines):
            head = lines[at : at + 4]
            if len(head) < 4:
                break
            fields = dict(line.split("=", 1) for line in head[1:])
            argc = int(fields["argc"])
            record = lines[at : at + 4 + argc + 1]
            if len(record) < 4 + argc + 1:
                break
            if head[0] != "velmora-setup-record" or record[-1] != "end":
                raise AssertionError("a malformed record of setup.exe: %r" % record)
            argv = dict(line.split("=", 1) for line in record[4:-1])
            records.append(
                {
                    "pid": int(fields["pid"]),
                    "cwd": unescape(fields["cwd"]),
                    "argv": [unescape(argv["argv[%d]" % i]) for i in range(argc)],
                }
            )
            at += len(record)
        return records

    def handler_records(self):
        """The complete records of the default applications, one JSON line each, in the file's
        order; a line still being written (no line feed yet) is left out."""
        try:
            with open(self.handler_record, "rb") as f:
                lines = f.read().split(b"\n")[:-1]
        except FileNotFoundError:
            return []
        return [json.loads(line.decode("utf-8")) for line in lines]


def describe_processes(pids):
    names = []
    for pid in sorted(pids):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                names.append("%d %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace")))
        except FileNotFoundError:
            pass
    return ", ".join(names)


def stop_process(proc):
    """Ends a program of the tests' own as its user would: SIGTERM, then SIGKILL after 10 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def end_process(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    wait_for(lambda: not process_alive(pid), 10, "process %d to end" % pid)


def unescape(value):
    return re.sub(r"\\(.)", lambda m: {"\\": "\\", "n": "\n", "r": "\r"}[m.group(1)], value)


# --------------------------------------------------------------------------------------------
# One running launcher


class Link:
    def __init__(self, name, extents):
        self.name = name
        self.x, self.y, self.width, self.height = extents

    @property
    def centre(self):
        return (self.x + self.width // 2, self.y + self.height // 2)

    def __repr__(self):
        return "Link(%r @ %d,%d %dx%d)" % (self.name, self.x, self.y, self.width, self.height)


class MessageBox:
    def __init__(self, node):
        self.node = node
        self.caption = name_of(node)
        self.texts = [
            text_of(n) for n in descendants(node) if role_of(n) == "label" and text_of(n)
        ]
        self.buttons = {name_of(n): n for n in descendants(node) if role_of(n) == "push button"}

    def __repr__(self):
        return "MessageBox(%r, %r, %r)" % (self.caption, self.texts, list(self.buttons))


_PROGRAMS_FOR_USERS = {}


def sanitizer_options(for_users=False):
    """The options through which a sanitizer build of the launcher reports; its findings fail
    the test. For another user the suppressions file goes along as a copy that user can read."""
    options = {n: os.environ[n] for n in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
               if n in os.environ}
    if for_users and "LSAN_OPTIONS" in options:
        options["LSAN_OPTIONS"] = re.sub(
            r"(^|:)suppressions=([^:]+)",
            lambda m: m.group(1) + "suppressions=" + program_for_users(m.group(2)),
            options["LSAN_OPTIONS"])
    return options


def program_for_users(program):
    """A copy of the file (a program, or a file it reads) that every local user can reach: the
    build tree may lie in a folder of root's own (a clone in /root). A launcher carries
    everything in its one file."""
    if program not in _PROGRAMS_FOR_USERS:
        folder = tempfile.mkdtemp(prefix="velmora-e2e-programs-")
        os.chmod(folder, 0o755)
        atexit.register(shutil.rmtree, folder, True)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        os.chmod(copy, 0o755 if os.access(program, os.X_OK) else 0o644)
        _PROGRAMS_FOR_USERS[program] = copy
    return _PROGRAMS_FOR_USERS[program]


class Launcher:
    """One launcher process in a sandbox, with the means to look at it and drive it."""

    def __init__(self, test, box, program=None, env=None, cwd=None, user=None, preexec=None):
        """Starts the launcher in box, as user (a User; by default the sandbox's user, else
        this process's), after calling preexec in the child when given (limits, umask)."""
        self.test = test
        self.box = box
        self.program = program or path_of("LAUNCHER")
        self.log_path = os.path.join(box.root, "launcher-%d.log" % len(os.listdir(box.root)))
        user = user or box.user
        if user:
            self.program = program_for_users(self.program)

        def start():
            end_with_us()
            if preexec:
                preexec()

        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                [self.program],
                env=box.env(env),
                cwd=cwd or box.home,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,
                preexec_fn=start,
                **(user.popen_args() if user else {}),
            )
        test.addCleanup(self._end)
        self.pid = self.proc.pid
        box.sessions.append(self.pid)

    def _end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # Windows

    def windows(self, name="^Setup$", visible=True):
        argv = ["xdotool", "search", "--all"]
        if visible:
            argv.append("--onlyvisible")
        argv += ["--pid", str(self.pid), "--name", name]
        out = subprocess.run(argv, capture_output=True).stdout.split()
        return [int(w) for w in out]

    def wait_window(self, timeout=20):
        windows = wait_for(
            lambda: self.running_or_fail() and self.windows(),
            timeout,
            "the window 'Setup' to show",
        )
        self.test.assertEqual(len(windows), 1, "one window titled Setup")
        self.window = windows[0]
        # Mapped, the window may show nothing yet while its page draws: a user sees it, and
        # can click it, only once it is on the screen.
        wait_for(
            lambda: self.running_or_fail() and shows_on_screen(self.window),
            timeout,
            "the window 'Setup' to come into view",
        )
        return self.window

    def geometry(self, window=None):
        out = run(["xdotool", "getwindowgeometry", "--shell", str(window or self.window)]).stdout
        values = dict(line.split("=", 1) for line in out.decode().split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def running_or_fail(self):
        if self.proc.poll() is not None:
            raise AssertionError(
                "the launcher ended (status %s); its output:\n%s" % (self.proc.returncode, self.log())
            )
        return True

    # The accessibility tree

    def app(self):
        return application_of(self.pid)

    def links(self):
        """The links of the menu page, top to bottom as the tree gives them, once they are all
        there (a page still being written has fewer)."""
        app = self.app()
        if app is None:
            return []
        for node in descendants(app):
            if role_of(node) == "document web":
                links = [n for n in descendants(node) if role_of(n) == "link"]
                return [Link(name_of(n), extents_of(n)) for n in links]
        return []

    def document_uri(self):
        """The address of the document the view shows, as the engine reports it."""
        app = self.app()
        for node in descendants(app) if app is not None else []:
            if role_of(node) == "document web":
                # The one call there is for it; its replacement is newer than this library.
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    return atspi().Document.get_document_attribute_value(node, "URI")
        return None

    def focused_link(self):
        """The name of the page's link that has the keyboard focus, or None."""
        app = self.app()
        for node in descendants(app) if app is not None else []:
            if role_of(node) == "link":
                try:
                    if node.get_state_set().contains(atspi().StateType.FOCUSED):
                        return name_of(node)
                except Exception:
                    continue
        return None

    def wait_menu(self, count=7, timeout=20):
        return wait_for(
            lambda: self.running_or_fail() and len(self.links()) >= count and self.links(),
            timeout,
            "the menu page's %d links in the accessibility tree" % count,
        )

    def message_boxes(self):
        app = self.app()
        if app is None:
            return []
        return [MessageBox(n) for n in children(app) if role_of(n) in ("alert", "dialog")]

    def box_window(self):
        """The X window of the one message box on the screen (its title is the caption)."""
        windows = [
            w for w in self.windows(name=".") if window_name(w) != "Setup"
        ]
        self.test.assertEqual(len(windows), 1, "one message box window")
        return windows[0]

    def close_box(self, how):
        """Closes the message box on the screen: 'Return' on the keyboard or a click on OK."""
        box = self.wait_message_box()
        if how == "Return":
            self.press("Return", window=self.box_window())
        else:
            self.test.assertIn("OK", box.buttons)
            x, y, w, h = extents_of(box.buttons["OK"])
            self.click_at(x + w // 2, y + h // 2)

    def wait_message_box(self, timeout=20):
        boxes = wait_for(
            lambda: self.running_or_fail() and [b for b in self.message_boxes() if b.texts],
            timeout,
            "a message box",
        )
        self.test.assertEqual(len(boxes), 1, "one message box at a time: %r" % boxes)
        return boxes[0]

    # Input

    def click_at(self, x, y):
        # Come from a few pixels away, as a hand does: the page sees the pointer arrive even
        # when it already rested on that spot (the window may have opened under it).
        move_pointer(x - 4, y - 2)
        move_pointer(x, y)
        run(["xdotool", "click", "1"])

    def click_link(self, name):
        links = {link.name: link for link in self.wait_menu()}
        self.test.assertIn(name, links)
        self.click_at(*links[name].centre)

    def focus(self, window=None):
        run(["xdotool", "windowfocus", "--sync", str(window or self.window)])

    def press(self, key, window=None):
        self.focus(window)
        run(["xdotool", "key", key])

    def park_pointer(self):
        move_pointer(0, 0)

    # The end

    def wait_end(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the launcher did not end within %d s" % timeout)

    def close(self):
        """Ends the launcher with Escape, as a user does, and waits for it."""
        self.press("Escape")
        return self.assert_ended_cleanly()

    def assert_ended_cleanly(self, timeout=20):
        """The launcher ends, by itself and not by a signal, and its helper processes (the web
        engine's) end with it; programs that it started and that still run are left alone."""
        status = self.wait_end(timeout)
        # The launcher sets no exit status of its own: anything but 0 is a signal or a
        # sanitizer's report (leaks included, in a sanitizer build).
        self.test.assertEqual(status, 0, "the launcher ended with %d; output:\n%s" % (status, self.log()))
        started = set(self.box.pids_to_end)
        try:
            wait_for(
                lambda: not (set(processes_in_session(self.pid)) - started),
                timeout,
                "the launcher's helper processes to end",
            )
        except AssertionError:
            left = set(processes_in_session(self.pid)) - started
            self.test.fail("processes left running: %s" % describe_processes(left))
        return status


def pack_launcher(out, lang="en", payload=None, archive=None, image=None, icon=None, stub=None):
    """A launcher from the stub (by default the launcher's own) with velmora-pack, as a vendor
    makes one."""
    argv = [path_of("PACK"), "launcher", "--stub", stub or path_of("STUB")]
    argv += ["--archive", archive] if archive else ["--payload", payload or path_of("PAYLOAD")]
    argv += ["--lang", lang, "--image", image or path_of("IMAGE"), "--icon", icon or path_of("ICON")]
    argv += ["-o", out]
    run(argv)
    return out


def read_resource_table(path):
    """{(type, id): (offset, size)} of a launcher, by the documented table layout."""
    with open(path, "rb") as f:
        data = f.read()
    magic, dir_offset, dir_size, count, _stub = struct.unpack("<8sIIII", data[-24:])
    if magic != b"VLMRSRC1":
        raise ValueError("no resource table")
    table = {}
    pos = dir_offset
    for _ in range(count):
        rid, offset, size, length = struct.unpack("<IIIB", data[pos : pos + 13])
        name = data[pos + 13 : pos + 13 + length].decode("ascii").upper()
        table[(name, rid)] = (offset, size)
        pos += 13 + length
    return table


def write_launcher(out, archive, lang=b"en", image=None, icon=None):
    """A launcher written by hand from the stub and the given resource bytes, by the documented
    table layout: for archives that velmora-pack rightly refuses to pack."""
    with open(path_of("STUB"), "rb") as f:
        data = bytearray(f.read())
    stub_size = len(data)
    with open(image or path_of("IMAGE"), "rb") as f:
        image_bytes = f.read()
    with open(icon or path_of("ICON"), "rb") as f:
        icon_bytes = f.read()
    directory = b""
    for rtype, rid, content in (
        (b"FILES", 131, archive),
        (b"FILES", 132, lang),
        (b"IMG", 129, image_bytes),
        (b"ICON", 128, icon_bytes),
    ):
        directory += struct.pack("<IIIB", rid, len(data), len(content), len(rtype)) + rtype
        data += content
    footer = struct.pack("<8sIIII", b"VLMRSRC1", len(data), len(directory), 4, stub_size)
    data += directory + footer
    with open(out, "wb") as f:
        f.write(data)
    os.chmod(out, 0o755)
    return out


def archive_of(records):
    """An archive resource around a record stream: N, then the zlib stream."""
    return struct.pack("<I", len(records)) + zlib.compress(records, 9)


def file_record(name, content):
    return b"\x01" + struct.pack("<II", len(content), len(name)) + name + content


def folder_record(name):
    return b"\x02" + struct.pack("<I", len(name)) + name


# --------------------------------------------------------------------------------------------
# What most tests do


def snapshot(root, leave_out=()):
    """tree_of(root) less the given relative paths and everything under them."""
    tree = tree_of(root)
    return {
        rel: entry
        for rel, entry in tree.items()
        if not any(rel == p or rel.startswith(p + os.sep) for p in leave_out)
    }


class LauncherTest(unittest.TestCase):
    maxDiff = None

    def start_menu(self, box=None, program=None, env=None, count=7):
        """A launcher started in its own sandbox, once its menu is on the screen."""
        box = box or Sandbox(self)
        launcher = Launcher(self, box, program=program, env=env)
        launcher.wait_window()
        launcher.wait_menu(count)
        return box, launcher

    def assert_labels(self, launcher, labels):
        """The page's links read labels and then the vendor's two links, top to bottom."""
        vendor = vendor_settings()
        links = launcher.wait_menu()
        self.assertEqual(
            [link.name for link in links], labels + [vendor["site_text"], vendor["email"]]
        )
        tops = [link.y for link in links]
        self.assertEqual(tops, sorted(tops), "links from the top down: %r" % links)
        self.assertEqual(len(set(tops)), len(tops), "one link a row: %r" % links)

    def assert_menu_unchanged(self, launcher, before):
        """The page is still the written menu: the blank document, the same links in place."""
        self.assertEqual(launcher.document_uri(), "about:blank")
        after = launcher.links()
        self.assertEqual(
            [(link.name, link.x, link.y) for link in after],
            [(link.name, link.x, link.y) for link in before],
        )
        self.assertEqual(launcher.windows(), [launcher.window], "the window 'Setup' still shows")

    def wait_setup_records(self, box, count, timeout=15):
        records = wait_for(
            lambda: len(box.setup_records()) >= count and box.setup_records(),
            timeout,
            "%d record(s) of setup.exe" % count,
        )
        self.assertEqual(len(records), count, records)
        return records

    def assert_setup_started(self, record, unpack_dir, args):
        """setup.exe of the unpack folder ran with exactly args, in the unpack folder."""
        unpack_dir = os.path.realpath(unpack_dir)
        self.assertEqual(record["argv"][1:], args)
        self.assertEqual(record["argv"][0], os.path.join(unpack_dir, "setup.exe"))
        self.assertEqual(record["cwd"], unpack_dir)

    def wait_handler_records(self, box, count, timeout=15):
        records = wait_for(
            lambda: len(box.handler_records()) >= count and box.handler_records(),
            timeout,
            "%d record(s) of the default applications" % count,
        )
        self.assertEqual(len(records), count, records)
        return records
