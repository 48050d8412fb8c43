"""What the launcher leaves behind: nothing, however it is closed (Escape, the window manager's
close request, SIGTERM, SIGINT, SIGHUP, EXIT). Closed while an installer it started runs, it
waits for the installer before it removes anything; a termination signal during that wait, or
a document viewer still running, leaves only the files such a program holds, with the folders
above them."""

import os
import shutil
import signal
import subprocess
import tempfile
import sys

import e2e

TMP = "tmp/" + e2e.UNPACK_NAME


def snapshot_once_still(box):
    """The sandbox's snapshot, or None while something is removing files under the walk."""
    try:
        return box.snapshot()
    except FileNotFoundError:
        return None


class EveryWayToClose(e2e.LauncherTest):
    def test_leaves_the_sandbox_as_it_was(self):
        def send(number):
            return lambda launcher: os.kill(launcher.pid, number)

        # A signal ends the launcher by that signal once it has cleaned up.
        ways = [
            ("Escape", lambda launcher: launcher.press("Escape"), None),
            ("window manager's close request", lambda l: e2e.send_wm_delete_window(l.window), None),
            ("SIGTERM", send(signal.SIGTERM), signal.SIGTERM),
            ("SIGINT", send(signal.SIGINT), signal.SIGINT),
            ("SIGHUP", send(signal.SIGHUP), signal.SIGHUP),
            ("EXIT", lambda launcher: launcher.click_link("EXIT"), None),
        ]
        for name, close, by_signal in ways:
            with self.subTest(way=name):
                box = e2e.Sandbox(self)
                before = box.snapshot()
                box, launcher = self.start_menu(box)
                self.assertIn(TMP, box.snapshot())
                close(launcher)
                launcher.assert_ended_cleanly(by_signal=by_signal)
                self.assertEqual(launcher.windows(name=".", visible=False), [])
                self.assertEqual(box.snapshot(), before)


class NothingInTheHome(e2e.LauncherTest):
    def test_the_home_stays_as_it_was_with_the_machine_s_own_gl_cache_settings(self):
        # The other tests keep the GL library's shader cache out of the sandbox; here it goes
        # where it goes on a user's machine, below the home's cache folder, if anything is
        # written at all. The page draws again when a link is clicked.
        box = e2e.Sandbox(self)
        before = box.snapshot()
        box, launcher = self.start_menu(box, env={"MESA_SHADER_CACHE_DIR": None})
        launcher.click_link("Velmora Product Info")
        (record,) = self.wait_handler_records(box, 1)
        self.assertEqual(record["gl_cache_off"], None, "the viewer gets the user's environment")
        launcher.close()
        after = box.snapshot()
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual(after, before)


class HeldFiles(e2e.LauncherTest):
    def assert_only_left(self, box, before, kept):
        """Everything is as before, plus the unpack folder holding exactly kept, unchanged."""
        after = box.snapshot()
        left = {rel for rel in after if rel not in before}
        folders = {TMP} | {os.path.join(TMP, os.path.dirname(k)).rstrip("/") for k in kept}
        self.assertEqual(left, folders | {os.path.join(TMP, k) for k in kept})
        self.assertEqual({rel: after[rel] for rel in before}, before)
        payload = e2e.path_of("PAYLOAD")
        for k in kept:
            with open(os.path.join(payload, k), "rb") as f:
                self.assertEqual(after[os.path.join(TMP, k)][2], f.read(), k)

    def start_held_installer(self, box):
        box, launcher = self.start_menu(box, env={"VELMORA_SETUP_HOLD": "120"})
        launcher.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)  # written once main.xnq is open
        box.pids_to_end.append(record["pid"])
        return launcher, record["pid"]

    def close_while_installer_runs(self, box):
        """Escape while the installer runs: the window goes at once, the payload stays whole
        and the launcher waits, without a window, for the installer."""
        launcher, installer = self.start_held_installer(box)
        unpacked = e2e.snapshot(box.unpack_dir)
        launcher.press("Escape")
        e2e.wait_for(lambda: launcher.windows(name=".", visible=True) == [], e2e.LIMIT, "no window")
        self.assertIsNone(launcher.proc.poll(), "the launcher waits for its installer")
        self.assertEqual(e2e.snapshot(box.unpack_dir), unpacked, "nothing is removed meanwhile")
        return launcher, installer

    def test_closing_waits_for_the_installer_then_removes_everything(self):
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher, installer = self.close_while_installer_runs(box)
        os.kill(installer, signal.SIGTERM)
        launcher.assert_ended_cleanly()
        self.assertEqual(box.snapshot(), before)

    def test_sigterm_during_the_wait_leaves_the_files_to_the_guard_until_the_installer_ends(self):
        # The launcher ends; the installer keeps all its files while it runs, and once it has
        # ended the launcher's guard removes them.
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher, installer = self.close_while_installer_runs(box)
        unpacked = e2e.snapshot(box.unpack_dir)
        os.kill(launcher.pid, signal.SIGTERM)
        launcher.assert_ended_cleanly(by_signal=signal.SIGTERM)
        self.assertTrue(e2e.process_alive(installer), "the installer still runs")
        self.assertEqual(e2e.snapshot(box.unpack_dir), unpacked, "the installer's files")
        os.kill(installer, signal.SIGTERM)
        e2e.wait_for(lambda: snapshot_once_still(box) == before, e2e.LIMIT,
                     "the guard to remove the files")

    def test_an_open_document_keeps_what_it_has_open_and_its_name_goes(self):
        # Linux deletes from under a holder: after EXIT the folder is gone, and the viewer,
        # still running, reads its open file to the end.
        box = e2e.Sandbox(self)
        before = box.snapshot()
        box, launcher = self.start_menu(box, env={"VELMORA_E2E_HANDLER_HOLD": "120"})
        launcher.click_link("Install Guide")
        (record,) = self.wait_handler_records(box, 1)  # written once the document is open
        box.pids_to_end.append(record["pid"])
        launcher.click_link("EXIT")
        launcher.assert_ended_cleanly()
        self.assertTrue(e2e.process_alive(record["pid"]), "the viewer still runs")
        self.assertEqual(box.snapshot(), before)
        guide = "doc_en/Velmora - Install guide.pdf"
        fds = "/proc/%d/fd" % record["pid"]
        (held,) = [os.path.join(fds, n) for n in os.listdir(fds)
                   if os.readlink(os.path.join(fds, n)).startswith(os.path.join(box.unpack_dir, guide))]
        with open(held, "rb") as f, open(os.path.join(e2e.path_of("PAYLOAD"), guide), "rb") as g:
            self.assertEqual(f.read(), g.read())


class FolderFromAnEarlierRun(e2e.LauncherTest):
    def test_is_emptied_taken_and_gone_after(self):
        # A killed launcher of another product left its folder: its files go before the
        # payload lands (its installer must not run beside them), and the folder goes after.
        box = e2e.Sandbox(self)
        os.mkdir(box.unpack_dir, 0o700)
        os.mkdir(os.path.join(box.unpack_dir, "lib"), 0o700)
        for rel, content in (("main.xnq", b"stale script of an earlier run\n"),
                             ("version.dll", b"another product's\n"),
                             ("lib/other.so", b"another product's\n")):
            with open(os.path.join(box.unpack_dir, rel), "wb") as f:
                f.write(content)
        box, launcher = self.start_menu(box)
        self.assertEqual(e2e.differences(box.unpack_dir, e2e.path_of("PAYLOAD")), [])
        launcher.click_link("EXIT")
        launcher.assert_ended_cleanly()
        self.assertEqual(os.listdir(box.tmp), [])


class SignalDuringAMessageBox(e2e.LauncherTest):
    def test_sigterm_while_cannot_create_shows(self):
        # The failed attempt has written files by then; they go, and no more boxes come.
        box = e2e.Sandbox(self, runtime_dir=True)
        with open(box.unpack_dir, "wb") as f:  # counts as the folder; no file can be made in it
            f.write(b"the user's own file\n")
        before = box.snapshot()
        launcher = e2e.Launcher(self, box)
        report = launcher.wait_message_box()
        self.assertTrue(report.texts[0].startswith("Cannot create "), report)
        os.kill(launcher.pid, signal.SIGTERM)
        launcher.assert_ended_cleanly(by_signal=signal.SIGTERM)
        self.assertEqual(box.snapshot(), before)

    def test_sigterm_while_cannot_unpack_shows(self):
        box = e2e.Sandbox(self)
        os.rmdir(box.tmp)
        box.block_cache()
        before = box.snapshot()
        launcher = e2e.Launcher(self, box)
        report = launcher.wait_message_box()
        self.assertEqual(report.texts, ["cannot unpack"])
        os.kill(launcher.pid, signal.SIGTERM)
        launcher.assert_ended_cleanly(by_signal=signal.SIGTERM)
        self.assertEqual(box.snapshot(), before)


class SignalDuringTheUnpack(e2e.LauncherTest):
    def test_a_signal_while_unpacking_ends_the_launcher_and_leaves_nothing(self):
        # Enough bytes that the unpack takes a while; the signal comes once the folder is there.
        # The stream is sound, so that the folder stays until the signal: one that failed would
        # be gone again before a busy machine let the test look.
        folder = tempfile.mkdtemp(prefix="velmora-e2e-big-")
        self.addCleanup(shutil.rmtree, folder, True)
        records = b"".join(
            e2e.file_record(b"part%d.bin" % i, bytes(64 << 20)) for i in range(4)
        ) + e2e.END_RECORD
        program = e2e.write_launcher(os.path.join(folder, "big-setup"), e2e.archive_of(records))
        for name in ("SIGTERM", "SIGINT", "SIGHUP"):
            with self.subTest(signal=name):
                box = e2e.Sandbox(self)
                before = box.snapshot()
                launcher = e2e.Launcher(self, box, program=program)
                launcher.wait(lambda: os.path.isdir(box.unpack_dir), e2e.LIMIT, "the unpack folder",
                              0.002)
                os.kill(launcher.pid, getattr(signal, name))
                launcher.assert_ended_cleanly(by_signal=getattr(signal, name))
                self.assertEqual(box.snapshot(), before)


class DisplayLost(e2e.LauncherTest):
    def test_a_logout_removes_everything(self):
        for name, extra in (
            ("on the session's bus", {}),
            ("without a session bus", {"DBUS_SESSION_BUS_ADDRESS": None, "AT_SPI_BUS_ADDRESS": None}),
        ):
            with self.subTest(name):
                self.assert_logout_removes_everything(extra)

    def assert_logout_removes_everything(self, extra):
        # A display of its own, which the test then takes away as a logout does.
        private = e2e.Session()
        self.addCleanup(shutil.rmtree, private.root, True)
        display = private._start_xvfb()
        xvfb = private.xvfb
        self.addCleanup(lambda: xvfb.poll() is None and (xvfb.terminate(), xvfb.wait()))
        box = e2e.Sandbox(self)
        before = box.snapshot()
        mark = os.path.basename(box.root)
        launcher = e2e.Launcher(self, box, env=dict(extra, DISPLAY=display, VELMORA_E2E_MARK=mark))
        search = ["xdotool", "search", "--onlyvisible", "--pid", str(launcher.pid), "--name", "^Setup$"]
        env = dict(os.environ, DISPLAY=display)
        e2e.wait_for(
            lambda: subprocess.run(search, env=env, capture_output=True).stdout.strip(),
            e2e.LIMIT,
            "the window on the private display",
        )
        self.assertIn(TMP, box.snapshot())
        # Ended, not killed, as a session's server is: a killed one leaves its lock file behind.
        xvfb.terminate()
        xvfb.wait()
        launcher.assert_ended_cleanly()
        e2e.wait_for(lambda: not marked_processes(mark), e2e.LIMIT,
                     "everything of the launcher's to end")
        self.assertEqual(box.snapshot(), before)


def environment_of(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return dict(
                entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry
            )
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return {}


def marked_processes(mark):
    """The live processes whose environment carries VELMORA_E2E_MARK=mark: whatever descends
    from a process started with it, wherever it moved to."""
    return [
        int(entry)
        for entry in os.listdir("/proc")
        if entry.isdigit()
        and environment_of(int(entry)).get(b"VELMORA_E2E_MARK") == mark.encode()
        and e2e.process_alive(int(entry))
    ]


def root_property(display, name):
    out = subprocess.run(["xprop", "-root", name], env=dict(os.environ, DISPLAY=display),
                         capture_output=True).stdout.decode()
    return out if "=" in out else None


READ_LINKS = r"""
import sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
Atspi.init()
def walk(node, depth=0):
    for i in range(node.get_child_count() if depth < 40 else 0):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child
            yield from walk(child, depth + 1)
desktop = Atspi.get_desktop(0)
for app in walk(desktop, 39):
    if app.get_process_id() == int(sys.argv[1]):
        print("\n".join(n.get_name() for n in walk(app) if n.get_role_name() == "link"))
"""


def accessible_links(address, pid):
    """The names of the links that the accessibility bus at address shows of process pid."""
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    env["AT_SPI_BUS_ADDRESS"] = address
    out = subprocess.run([sys.executable, "-c", READ_LINKS, str(pid)], env=env,
                         capture_output=True, timeout=60).stdout.decode()
    return [line for line in out.splitlines() if line]


class NoSessionBus(e2e.LauncherTest):
    """Started where there is no session bus, the launcher still has its accessibility; what it
    started for that (a bus, the accessibility bus and its registry) ends with it, while the
    programs it opened for the user and the user's own programs go on."""

    def test_exit_ends_what_the_launcher_started_and_nothing_else(self):
        # Where the links are, from a launcher whose accessibility the tests can read.
        _, reference = self.start_menu()
        rx, ry, _, _ = reference.geometry()
        links = {link.name: (link.centre[0] - rx, link.centre[1] - ry) for link in reference.wait_menu()}
        reference.close()

        # A display of its own, so that nothing on it was started before.
        private = e2e.Session()
        self.addCleanup(shutil.rmtree, private.root, True)
        display = private._start_xvfb()
        xvfb = private.xvfb
        self.addCleanup(lambda: xvfb.poll() is None and (xvfb.kill(), xvfb.wait()))
        x_env = dict(os.environ, DISPLAY=display)
        box = e2e.Sandbox(self)
        mark = os.path.basename(box.root)
        no_bus = {
            "DISPLAY": display,
            "DBUS_SESSION_BUS_ADDRESS": None,
            "AT_SPI_BUS_ADDRESS": None,
            "VELMORA_E2E_MARK": mark,
            "VELMORA_E2E_HANDLER_HOLD": "120",
        }

        # The user's own bus daemon, of the same program as the launcher's.
        users_bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--address=unix:tmpdir=" + box.tmp, "--print-address=1"],
            env=box.env(dict(no_bus, VELMORA_E2E_MARK="user")),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=e2e.end_with_us,
        )
        self.addCleanup(lambda: users_bus.poll() is None and (users_bus.kill(), users_bus.wait()))
        users_bus.stdout.readline()
        users_bus.stdout.close()

        home_before = e2e.snapshot(box.home)
        launcher = e2e.Launcher(self, box, env=no_bus)
        search = ["xdotool", "search", "--onlyvisible", "--pid", str(launcher.pid), "--name", "^Setup$"]
        window = int(e2e.wait_for(
            lambda: launcher.running_or_fail() and subprocess.run(search, env=x_env, capture_output=True).stdout.split(),
            e2e.LIMIT, "the window on the private display")[0])
        e2e.wait_for(lambda: e2e.shows_on_screen(window, display), e2e.LIMIT, "the window in view")
        # Its accessibility runs, on a bus of the launcher's that the display names.
        e2e.wait_for(lambda: root_property(display, "AT_SPI_BUS"), e2e.LIMIT,
                     "the accessibility bus's address on the display")
        helpers = e2e.describe_processes(marked_processes(mark))
        self.assertIn("at-spi-bus-launcher", helpers)
        # An assistive technology finds the menu through that address.
        address = root_property(display, "AT_SPI_BUS").split('"')[1]
        names = e2e.wait_for(lambda: accessible_links(address, launcher.pid), e2e.LIMIT,
                             "the menu's links on the launcher's accessibility bus")
        self.assertIn("EXIT", names)

        geometry = e2e.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=x_env)
        values = dict(line.split("=", 1) for line in geometry.stdout.decode().split())
        wx, wy = int(values["X"]), int(values["Y"])

        def click(name):
            x, y = wx + links[name][0], wy + links[name][1]
            e2e.run(["xdotool", "mousemove", "--sync", str(x - 4), str(y - 2)], env=x_env)
            e2e.run(["xdotool", "mousemove", "--sync", str(x), str(y)], env=x_env)
            e2e.run(["xdotool", "click", "1"], env=x_env)

        # The viewer it opens keeps running after the launcher.
        click("Install Guide")
        viewer = self.wait_handler_records(box, 1)[0]["pid"]
        box.pids_to_end.append(viewer)
        self.assertNotIn(b"DBUS_SESSION_BUS_ADDRESS", environment_of(viewer),
                         "the viewer is not given the launcher's own bus")

        click("EXIT")
        launcher.assert_ended_cleanly()
        e2e.wait_for(lambda: set(marked_processes(mark)) <= {viewer}, e2e.LIMIT,
                     "everything of the launcher's but the viewer to end")
        self.assertTrue(e2e.process_alive(viewer), "the viewer still runs")
        self.assertIsNone(users_bus.poll(), "the user's own bus still runs")
        self.assertIsNone(root_property(display, "AT_SPI_BUS"), "no address left on the display")
        self.assertEqual(e2e.snapshot(box.home), home_before, "nothing left in the home folder")


if __name__ == "__main__":
    e2e.main()
