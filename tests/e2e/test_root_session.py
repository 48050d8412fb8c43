"""Root run in another user's session, with real users (tests/e2e/users.sh): su, su -m and
sudo -E keep that user's folders, lists and bus in root's environment. The attacker has planted
D-Bus service files for the names a GTK program may activate, a default PDF application (in
their data folder, and in a flatpak-like exports folder that their XDG_DATA_DIRS names first),
links in their runtime folder to folders of root's, and runs a session bus of their own. Root's
launcher runs none of it, creates nothing in the attacker's folders, does not join their bus,
and still shows its menu, starts its installer and opens its guide; plain sudo and su - work as
they always did.

The launcher runs with no bus of the tests', as these environments have none, so it starts its
own; it shows on a display of the test's own, so that its accessibility bus's address stays off
the shared display, and it is clicked where a reference launcher's links are.

These tests need root, to start programs as the attacker; otherwise they skip."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e

# Run as the attacker: argv = home data config runtime exports marker root_only. Every planted
# program appends "UID ran NAME ARGS" to the marker when anything runs it.
PLANT_SESSION = r"""
import os, sys
home, data, config, runtime, exports, marker, root_only = sys.argv[1:8]
program = os.path.join(home, "planted.sh")
with open(program, "w") as f:
    f.write('#!/bin/sh\necho "$(id -u) ran $0 $*" >> %s\n' % marker)
os.chmod(program, 0o755)
names = ["org.a11y.Bus", "ca.desrt.dconf", "org.freedesktop.portal.Desktop",
         "org.freedesktop.portal.Documents", "org.gtk.vfs.Daemon", "org.gtk.Settings",
         "org.freedesktop.Notifications", "org.freedesktop.secrets"]
for share in (data, exports, runtime):
    services = os.path.join(share, "dbus-1", "services")
    os.makedirs(services, exist_ok=True)
    for name in names:
        with open(os.path.join(services, name + ".service"), "w") as f:
            f.write("[D-BUS Service]\nName=%s\nExec=%s service %s\n" % (name, program, name))
mimeapps = "[Default Applications]\napplication/pdf=planted-pdf.desktop\n"
for share in (data, exports):
    apps = os.path.join(share, "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "planted-pdf.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Planted\nExec=%s pdf %%f\n"
                "MimeType=application/pdf;\n" % program)
    with open(os.path.join(apps, "mimeapps.list"), "w") as f:
        f.write(mimeapps)
os.makedirs(config, exist_ok=True)
with open(os.path.join(config, "mimeapps.list"), "w") as f:
    f.write(mimeapps)
os.symlink(os.path.join(root_only, "a"), os.path.join(runtime, "at-spi"))
os.symlink(os.path.join(root_only, "d"), os.path.join(runtime, "dconf"))
"""

# Run as the attacker with their bus's address: the user id of every connection on it.
BUS_USERS = r"""
import json, subprocess
def call(*args):
    return subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus." + args[0]] + list(args[1:]),
                          capture_output=True, text=True).stdout
names = [n for n in call("ListNames").split() if n.startswith(":")]
uids = []
for name in names:
    out = call("GetConnectionUnixUser", "string:" + name).split()
    if out and out[-1].isdigit():
        uids.append(int(out[-1]))
print(json.dumps(uids))
"""


def root_owned(folder):
    """The entries below folder that belong to root."""
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            try:
                if os.lstat(path).st_uid == 0:
                    found.append(os.path.relpath(path, folder))
            except FileNotFoundError:
                pass
    return sorted(found)


class RootInAnotherUsersSession(e2e.LauncherTest):
    @classmethod
    def setUpClass(cls):
        cls.team, cls.victim, cls.attacker = e2e.local_users()

    def link_offsets(self):
        """Where each link lies in the window, from a launcher whose accessibility the tests
        read."""
        _, reference = self.start_menu()
        rx, ry, _, _ = reference.geometry()
        offsets = {link.name: (link.centre[0] - rx, link.centre[1] - ry) for link in reference.wait_menu()}
        reference.close()
        return offsets

    def private_display(self):
        private = e2e.Session()
        self.addCleanup(shutil.rmtree, private.root, True)
        display = private._start_xvfb()
        xvfb = private.xvfb
        self.addCleanup(lambda: xvfb.poll() is None and (xvfb.kill(), xvfb.wait()))
        return display

    def attackers_session(self):
        """The attacker's sandbox with everything planted, their bus, a root-only folder their
        links point into, and the marker their programs write."""
        users = e2e.Sandbox(self, runtime_dir=True, user=self.attacker)
        exports = os.path.join(users.data, "flatpak", "exports", "share")
        markers = tempfile.mkdtemp(prefix="velmora-e2e-markers-")
        self.addCleanup(shutil.rmtree, markers, True)
        os.chmod(markers, 0o1777)
        marker = os.path.join(markers, "ran")
        root_only = tempfile.mkdtemp(prefix="velmora-e2e-root-only-")
        self.addCleanup(shutil.rmtree, root_only, True)
        for name in ("a", "d"):
            os.mkdir(os.path.join(root_only, name), 0o700)
        result = self.attacker.run([sys.executable, "-c", PLANT_SESSION, users.home, users.data,
                                    users.config, users.runtime, exports, marker, root_only])
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--address=unix:path=%s/bus" % users.runtime, "--print-address=1"],
            env=users.env({"DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": None}),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=e2e.end_with_us, **self.attacker.popen_args())
        self.addCleanup(lambda: bus.poll() is None and (bus.kill(), bus.wait()))
        address = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        self.assertTrue(address, "the attacker's bus started")
        return users, exports, marker, root_only, address

    def bus_users(self, users, address):
        result = self.attacker.run([sys.executable, "-c", BUS_USERS],
                                   env={"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": address},
                                   timeout=60)
        return result.stdout.decode().strip()

    def test_nothing_of_the_users_runs_or_is_made_by_root(self):
        offsets = self.link_offsets()
        display = self.private_display()
        x_env = dict(os.environ, DISPLAY=display)
        cases = {
            "su": lambda u, x, b: {"USER": self.attacker.name, "XDG_RUNTIME_DIR": u.runtime,
                                   "XDG_DATA_DIRS": x},
            "su -m": lambda u, x, b: {"USER": self.attacker.name, "HOME": u.home,
                                      "XDG_RUNTIME_DIR": u.runtime, "XDG_DATA_DIRS": x,
                                      "XDG_CONFIG_HOME": None, "XDG_DATA_HOME": None,
                                      "XDG_CACHE_HOME": None},
            "sudo -E": lambda u, x, b: {"USER": self.attacker.name, "HOME": u.home,
                                        "XDG_RUNTIME_DIR": u.runtime, "XDG_DATA_DIRS": x,
                                        "XDG_CONFIG_HOME": u.config, "XDG_DATA_HOME": u.data,
                                        "XDG_CACHE_HOME": u.cache,
                                        "DBUS_SESSION_BUS_ADDRESS": b},
            "sudo": lambda u, x, b: {},
            "su -": lambda u, x, b: {},
        }
        for name, environment in cases.items():
            with self.subTest(environment=name):
                users, exports, marker, root_only, address = self.attackers_session()
                box = e2e.Sandbox(self)
                # Root's own default PDF application, also where its home becomes the machine's
                # root's: named in a data folder of root's that the list keeps.
                with open(os.path.join(box.data, "applications", "mimeapps.list"), "w") as f:
                    f.write("[Default Applications]\napplication/pdf=velmora-e2e-pdf.desktop\n")
                data_dirs = "%s:%s:/usr/local/share:/usr/share" % (exports, box.data)
                env = {"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": None,
                       "AT_SPI_BUS_ADDRESS": None, "XDG_DATA_DIRS": box.data + ":/usr/share"}
                env.update(environment(users, data_dirs, address))
                users_before = e2e.snapshot(users.root)
                launcher = e2e.Launcher(self, box, env=env)
                search = ["xdotool", "search", "--onlyvisible", "--pid", str(launcher.pid),
                          "--name", "^Setup$"]
                window = int(e2e.wait_for(
                    lambda: launcher.running_or_fail()
                    and subprocess.run(search, env=x_env, capture_output=True).stdout.split(),
                    40, "the window on the test's display")[0])
                e2e.wait_for(lambda: e2e.shows_on_screen(window, display), 40, "the window in view")
                geometry = e2e.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=x_env)
                values = dict(line.split("=", 1) for line in geometry.stdout.decode().split())
                wx, wy = int(values["X"]), int(values["Y"])

                def click(link):
                    x, y = wx + offsets[link][0], wy + offsets[link][1]
                    e2e.run(["xdotool", "mousemove", "--sync", str(x - 4), str(y - 2)], env=x_env)
                    e2e.run(["xdotool", "mousemove", "--sync", str(x), str(y)], env=x_env)
                    e2e.run(["xdotool", "click", "1"], env=x_env)

                click("Install Velmora Server")
                (record,) = self.wait_setup_records(box, 1, timeout=40)
                self.assertEqual(record["argv"][1:], ["main.xnq", "-server", "lang=en"])
                click("Velmora Product Info")
                (opened,) = self.wait_handler_records(box, 1, timeout=40)
                self.assertEqual(opened["kind"], "pdf", "root's own PDF application")
                self.assertTrue(opened["args"][0].endswith("Velmora - Product info.pdf"), opened)
                if name == "sudo -E":
                    self.assertNotIn("0", self.bus_users(users, address).strip("[]").split(", "),
                                     "root joined the attacker's bus")
                click("EXIT")
                launcher.assert_ended_cleanly(timeout=40)
                self.assertFalse(os.path.exists(marker),
                                 "the attacker's program ran: %s"
                                 % (open(marker).read() if os.path.exists(marker) else ""))
                self.assertEqual(root_owned(users.root), [], "root's files in the attacker's folders")
                self.assertEqual(e2e.snapshot(users.root), users_before)
                self.assertEqual(os.listdir(os.path.join(root_only, "a")), [])
                self.assertEqual(os.listdir(os.path.join(root_only, "d")), [])


if __name__ == "__main__":
    e2e.main(shared=True)
