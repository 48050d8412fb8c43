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

import e2e

TMP = "tmp/" + e2e.UNPACK_NAME


class EveryWayToClose(e2e.LauncherTest):
    def test_leaves_the_sandbox_as_it_was(self):
        ways = [
            ("Escape", lambda launcher: launcher.press("Escape")),
            ("window manager's close request", lambda l: e2e.send_wm_delete_window(l.window)),
            ("SIGTERM", lambda launcher: os.kill(launcher.pid, signal.SIGTERM)),
            ("SIGINT", lambda launcher: os.kill(launcher.pid, signal.SIGINT)),
            ("SIGHUP", lambda launcher: os.kill(launcher.pid, signal.SIGHUP)),
            ("EXIT", lambda launcher: launcher.click_link("EXIT")),
        ]
        for name, close in ways:
            with self.subTest(way=name):
                box = e2e.Sandbox(self)
                before = box.snapshot()
                box, launcher = self.start_menu(box)
                self.assertIn(TMP, box.snapshot())
                close(launcher)
                launcher.assert_ended_cleanly()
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
        e2e.wait_for(lambda: launcher.windows(name=".", visible=True) == [], 10, "no window")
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

    def test_sigterm_during_the_wait_keeps_what_the_installer_holds(self):
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher, installer = self.close_while_installer_runs(box)
        os.kill(launcher.pid, signal.SIGTERM)
        launcher.assert_ended_cleanly()
        self.assertTrue(e2e.process_alive(installer), "the installer still runs")
        self.assert_only_left(box, before, ["setup.exe", "main.xnq"])

    def test_an_open_document_keeps_its_file(self):
        box = e2e.Sandbox(self)
        before = box.snapshot()
        box, launcher = self.start_menu(box, env={"VELMORA_E2E_HANDLER_HOLD": "120"})
        launcher.click_link("Install Guide")
        (record,) = self.wait_handler_records(box, 1)  # written once the document is open
        box.pids_to_end.append(record["pid"])
        launcher.close()
        self.assertTrue(e2e.process_alive(record["pid"]), "the viewer still runs")
        self.assert_only_left(box, before, ["doc_en/Velmora - Install guide.pdf"])


class FolderFromAnEarlierRun(e2e.LauncherTest):
    def test_is_taken_and_what_the_payload_lacks_stays(self):
        box = e2e.Sandbox(self)
        os.mkdir(box.unpack_dir, 0o700)
        with open(os.path.join(box.unpack_dir, "main.xnq"), "wb") as f:
            f.write(b"stale script of an earlier run\n")
        with open(os.path.join(box.unpack_dir, "notes.txt"), "wb") as f:
            f.write(b"not the launcher's\n")
        before = box.snapshot()
        box, launcher = self.start_menu(box)
        with open(os.path.join(box.unpack_dir, "main.xnq"), "rb") as f:
            with open(os.path.join(e2e.path_of("PAYLOAD"), "main.xnq"), "rb") as g:
                self.assertEqual(f.read(), g.read(), "the payload's file replaces the old one")
        launcher.close()
        after = box.snapshot()
        self.assertEqual(
            {rel for rel in after if rel.startswith(TMP)}, {TMP, TMP + "/notes.txt"}
        )
        self.assertEqual(after[TMP + "/notes.txt"], before[TMP + "/notes.txt"])


class SignalDuringAMessageBox(e2e.LauncherTest):
    def test_sigterm_while_cannot_create_shows(self):
        # The failed attempt has written files by then; they go, and no more boxes come.
        box = e2e.Sandbox(self, runtime_dir=True)
        os.mkdir(box.unpack_dir, 0o700)
        os.mkdir(os.path.join(box.unpack_dir, "setup.exe"), 0o700)
        before = box.snapshot()
        launcher = e2e.Launcher(self, box)
        report = launcher.wait_message_box()
        self.assertTrue(report.texts[0].startswith("Cannot create "), report)
        os.kill(launcher.pid, signal.SIGTERM)
        launcher.assert_ended_cleanly()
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
        launcher.assert_ended_cleanly()
        self.assertEqual(box.snapshot(), before)


class SignalDuringTheUnpack(e2e.LauncherTest):
    def test_a_signal_while_unpacking_ends_the_launcher_and_leaves_nothing(self):
        # Enough bytes that the unpack takes a while; the signal comes once the folder is there.
        folder = tempfile.mkdtemp(prefix="velmora-e2e-big-")
        self.addCleanup(shutil.rmtree, folder, True)
        records = b"".join(
            e2e.file_record(b"part%d.bin" % i, bytes(64 << 20)) for i in range(4)
        )
        program = e2e.write_launcher(os.path.join(folder, "big-setup"), e2e.archive_of(records))
        for name in ("SIGTERM", "SIGINT", "SIGHUP"):
            with self.subTest(signal=name):
                box = e2e.Sandbox(self)
                before = box.snapshot()
                launcher = e2e.Launcher(self, box, program=program)
                e2e.wait_for(lambda: os.path.isdir(box.unpack_dir), 20, "the unpack folder", 0.002)
                os.kill(launcher.pid, getattr(signal, name))
                launcher.assert_ended_cleanly()
                self.assertEqual(box.snapshot(), before)


class DisplayLost(e2e.LauncherTest):
    def test_a_logout_removes_everything(self):
        # A display of its own, which the test then takes away as a logout does.
        private = e2e.Session()
        self.addCleanup(shutil.rmtree, private.root, True)
        display = private._start_xvfb()
        xvfb = private.xvfb
        self.addCleanup(lambda: xvfb.poll() is None and (xvfb.terminate(), xvfb.wait()))
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher = e2e.Launcher(self, box, env={"DISPLAY": display})
        search = ["xdotool", "search", "--onlyvisible", "--pid", str(launcher.pid), "--name", "^Setup$"]
        env = dict(os.environ, DISPLAY=display)
        e2e.wait_for(
            lambda: subprocess.run(search, env=env, capture_output=True).stdout.strip(),
            20,
            "the window on the private display",
        )
        self.assertIn(TMP, box.snapshot())
        # Ended, not killed, as a session's server is: a killed one leaves its lock file behind.
        xvfb.terminate()
        xvfb.wait()
        launcher.assert_ended_cleanly()
        self.assertEqual(box.snapshot(), before)


if __name__ == "__main__":
    e2e.main()
