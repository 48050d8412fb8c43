"""The launcher on a Wayland desktop: under sway (headless) the window is borderless, with
neither title bar nor border of the compositor's, and the keyboard alone reaches EXIT (wtype,
since the X test extension cannot reach a Wayland client), which removes the unpack folder.

sway refuses to run as root, so the compositor and the launcher run as an ordinary user, which
the CTest fixture makes (--make-user, --remove-user); that needs root. Without root the test is
skipped (exit status 77)."""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import e2e

# The fixture's user, named after the build tree (tests/e2e/CMakeLists.txt).
USER = os.environ.get("VELMORA_E2E_WAYLAND_USER", "velmora-e2e")
SKIPPED = 77


def as_user(argv, env):
    return ["runuser", "-u", USER, "--", "env", "-i"] + ["%s=%s" % kv for kv in env.items()] + argv


class Sway(unittest.TestCase):
    def setUp(self):
        self.uid = pwd.getpwnam(USER).pw_uid
        self.root = tempfile.mkdtemp(prefix="velmora-e2e-wayland-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        self.run_dir = self.private("run")
        self.tmp = self.private("tmp")
        self.home = self.private("home")
        self.launcher = e2e.program_for_users(e2e.path_of("LAUNCHER"))
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.run_dir,
            "LANG": "C.UTF-8",
        }
        self.launcher_options = e2e.sanitizer_options(for_users=True)
        config = os.path.join(self.root, "sway.conf")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x1024\n")
        os.chmod(config, 0o644)
        sway_env = dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                        WLR_RENDERER="pixman")
        self.sway_log = open(os.path.join(self.root, "sway.log"), "wb")
        self.addCleanup(self.sway_log.close)
        self.sway = subprocess.Popen(as_user(["sway", "-c", config], sway_env),
                                     stdout=self.sway_log, stderr=subprocess.STDOUT,
                                     preexec_fn=e2e.end_with_us)
        self.addCleanup(e2e.stop_process, self.sway)
        e2e.wait_for(lambda: self.sway.poll() is None and self.ipc_socket(), e2e.LIMIT,
                     "sway to start")
        self.wl_env = dict(self.env, WAYLAND_DISPLAY="wayland-1")

    def private(self, name, mode=0o700):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        os.chmod(path, mode)
        os.chown(path, self.uid, -1)
        return path

    def ipc_socket(self):
        names = [n for n in os.listdir(self.run_dir) if n.startswith("sway-ipc.")]
        return os.path.join(self.run_dir, names[0]) if names else None

    def windows(self):
        out = subprocess.run(as_user(["swaymsg", "-t", "get_tree"],
                                     dict(self.env, SWAYSOCK=self.ipc_socket())),
                             check=True, capture_output=True).stdout
        found = []

        def walk(node):
            if node.get("app_id") is not None:
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(out))
        return found

    def test_borderless_and_exit_by_keyboard_removes_the_unpack_folder(self):
        record = os.path.join(self.home, "setup.rec")
        launcher_env = dict(self.wl_env, **self.launcher_options, TMPDIR=self.tmp, GDK_BACKEND="wayland",
                            VELMORA_SETUP_RECORD=record, VELMORA_SETUP_RECORD_ONLY="1")
        log_path = os.path.join(self.home, "launcher.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(as_user([self.launcher], launcher_env),
                                    stdout=log, stderr=subprocess.STDOUT,
                                    preexec_fn=e2e.end_with_us)
        self.addCleanup(e2e.stop_process, proc)
        # sway's title bar and border would show as "normal" or "pixel"; a client that draws
        # its own frame is "csd" once sway has taken the announcement ("none" before).
        (window,) = e2e.wait_for(
            lambda: proc.poll() is None
            and [w for w in self.windows() if w["name"] == "Setup" and w["border"] == "csd"],
            e2e.LIMIT, "the window 'Setup' in sway's tree, with a frame of its own: %r" % self.windows())
        self.assertEqual(window["deco_rect"]["height"], 0, "no title bar")
        rect = window["rect"]
        self.assertEqual((rect["width"], rect["height"]), e2e.WINDOW_SIZE)
        self.assertIn(e2e.UNPACK_NAME, os.listdir(self.tmp))
        # On the screen: the artwork's own top row is the window's top row, and the row above
        # is the desktop, not a border.
        art = e2e.decode_image(e2e.path_of("IMAGE"))
        shot_path = os.path.join(self.home, "shot.png")

        def drawn():
            subprocess.run(as_user(["grim", shot_path], self.wl_env), check=True)
            shot = e2e.decode_image(shot_path)
            x0, y0 = rect["x"], rect["y"]
            diffs = [max(abs(a - b) for a, b in zip(shot.pixel(x0 + x, y0), art.pixel(x, 0)))
                     for x in range(0, e2e.WINDOW_SIZE[0], 8)]
            return (shot, x0, y0) if max(diffs) <= 40 else None

        shot, x0, y0 = e2e.wait_for(drawn, e2e.LIMIT, "the artwork's top row at the window's top")
        desktop = shot.pixel(0, 0)
        for y in (y0 - 1, y0 - 2):
            for x in range(x0, x0 + e2e.WINDOW_SIZE[0], 8):
                self.assertEqual(shot.pixel(x, y), desktop, "desktop above the window at %d,%d" % (x, y))
        # Tab five times from the start reaches EXIT; Return follows it. The keys come at a
        # typist's pace; the first key of a new virtual keyboard goes to the keymap's hand-over,
        # so a Shift that does nothing goes first.
        time.sleep(1)
        keys = ["-k", "Shift_L", "-s", "500"] + ["-k", "Tab"] * 5 + ["-k", "Return"]
        subprocess.run(as_user(["wtype", "-d", "150"] + keys, self.wl_env), check=True)
        try:
            status = proc.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("EXIT did not end the launcher; installer started: %s"
                      % (open(record).read() if os.path.exists(record) else "none"))
        with open(log_path, "rb") as f:
            output = f.read().decode("utf-8", "replace")
        self.assertEqual(status, 0, "the launcher ended with %d; output:\n%s" % (status, output))
        self.assertFalse(os.path.exists(record), "no installer was started")
        self.assertEqual(os.listdir(self.tmp), [])


def main():
    if "--make-user" in sys.argv or "--remove-user" in sys.argv:
        if os.geteuid() != 0:
            return 0
        try:
            pwd.getpwnam(USER)
            exists = True
        except KeyError:
            exists = False
        if "--make-user" in sys.argv and not exists:
            subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir",
                            "/nonexistent", "--shell", "/usr/sbin/nologin", USER], check=True)
        if "--remove-user" in sys.argv and exists:
            subprocess.run(["userdel", USER], check=True)
        return 0
    if os.geteuid() != 0:
        print("skipped: sway refuses root and the test makes an ordinary user for it, "
              "which needs root")
        return SKIPPED
    missing = [p for p in ("sway", "swaymsg", "grim", "wtype", "runuser", "convert")
               if not shutil.which(p)]
    if missing:
        print("missing programs %s (packages sway, grim, wtype, util-linux, imagemagick)"
              % missing)
        return 1
    program = unittest.main(module="__main__", exit=False, verbosity=2, argv=sys.argv[:1])
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
