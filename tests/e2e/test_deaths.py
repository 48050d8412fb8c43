"""A launcher that dies leaves nothing: killed during the unpack or with the menu up, aborted by
the web engine at an address-space limit, killed or sent SIGTERM while its installer runs, or
sent a termination signal in its first moments. Its guard removes the unpack folder and the
bus folder once the launcher and the installers it started are gone; while an installer runs,
its files stay whole."""

import os
import random
import resource
import shutil
import signal
import tempfile
import time
import unittest

import e2e
import test_cleanup

# No session bus: the launcher starts its own, with a folder of its own for it.
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": None, "AT_SPI_BUS_ADDRESS": None}


def run_left(box):
    """The sandbox less the accessibility bridge's socket of a killed launcher: no process
    removes its own sockets after SIGKILL, and only the tests' accessibility bus makes one."""
    try:
        snapshot = box.snapshot()
    except FileNotFoundError:
        return None  # the guard is removing it right now
    return {rel: e for rel, e in snapshot.items()
            if not os.path.basename(rel).startswith("at-spi2-socket-")}


class DeathTest(e2e.LauncherTest):
    def assert_nothing_left(self, box, before, mark=None):
        try:
            e2e.wait_for(lambda: run_left(box) == before, e2e.LIMIT,
                         "the guard to remove what the run left")
        except AssertionError as error:
            left = run_left(box) or {}
            self.fail("%s; left: %r; gone: %r; the launcher's processes: %s" % (
                error, sorted(set(left) - set(before)), sorted(set(before) - set(left)),
                e2e.describe_processes(test_cleanup.marked_processes(mark)) if mark else "-"))
        if mark:
            e2e.wait_for(lambda: not test_cleanup.marked_processes(mark), e2e.LIMIT,
                         "everything of the launcher's to end")

    def big_launcher(self):
        """A launcher whose payload takes a while to unpack. Its stream is sound, so that the
        unpack folder stays until the launcher ends: one that failed would be gone again before a
        busy machine let the test look."""
        folder = tempfile.mkdtemp(prefix="velmora-e2e-big-")
        self.addCleanup(shutil.rmtree, folder, True)
        records = b"".join(e2e.file_record(b"part%d.bin" % i, bytes(32 << 20)) for i in range(4))
        records += e2e.END_RECORD
        return e2e.write_launcher(os.path.join(folder, "big-setup"), e2e.archive_of(records))


class KilledLauncher(DeathTest):
    def test_sigkill_during_the_unpack_leaves_nothing(self):
        program = self.big_launcher()
        rng = random.Random(21)
        for run in range(6):
            for name, extra in (("on the session's bus", {}), ("on its own bus", NO_BUS)):
                with self.subTest(run=run, bus=name):
                    box = e2e.Sandbox(self)
                    before = run_left(box)
                    mark = os.path.basename(box.root)
                    launcher = e2e.Launcher(self, box, program=program,
                                            env=dict(extra, VELMORA_E2E_MARK=mark))
                    launcher.wait(lambda: os.path.isdir(box.unpack_dir), e2e.LIMIT,
                                  "the unpack folder", 0.002)
                    time.sleep(rng.uniform(0, 0.3))
                    os.kill(launcher.pid, signal.SIGKILL)
                    launcher.wait_end()
                    self.assert_nothing_left(box, before, mark)

    def test_sigkill_with_the_menu_up_leaves_nothing(self):
        for name, extra in (("on the session's bus", {}), ("on its own bus", NO_BUS)):
            with self.subTest(bus=name):
                box = e2e.Sandbox(self)
                before = run_left(box)
                mark = os.path.basename(box.root)
                launcher = e2e.Launcher(self, box, env=dict(extra, VELMORA_E2E_MARK=mark))
                launcher.wait_window()
                if not extra:
                    launcher.wait_menu()
                else:
                    folders = [f for f in os.listdir(box.tmp) if f.startswith("velmora-bus-")]
                    self.assertEqual(len(folders), 1, "the bus folder in TMPDIR")
                self.assertIn("tmp/" + e2e.UNPACK_NAME + "/setup.exe", box.snapshot())
                os.kill(launcher.pid, signal.SIGKILL)
                launcher.wait_end()
                self.assert_nothing_left(box, before, mark)

    @unittest.skipIf("ASAN_OPTIONS" in os.environ,
                     "AddressSanitizer reserves far more address space than the limit")
    def test_the_engine_aborting_at_an_address_space_limit_leaves_nothing(self):
        box = e2e.Sandbox(self)
        before = run_left(box)
        limit = 1 << 30

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        launcher = e2e.Launcher(self, box, preexec=limit_address_space)
        e2e.wait_for(lambda: os.path.isdir(box.unpack_dir) or launcher.proc.poll() is not None,
                     e2e.LIMIT, "the unpack folder", 0.002)
        self.assertTrue(os.path.isdir(box.unpack_dir), "unpacked before the engine starts")
        status = launcher.wait_end(60)
        self.assertLess(status, 0, "the engine's abort ends it:\n" + launcher.log())
        self.assert_nothing_left(box, before)


class InstallerOutlivesTheLauncher(DeathTest):
    def test_the_installers_files_stay_while_it_runs_and_go_when_it_ends(self):
        for name in ("SIGKILL", "SIGTERM"):
            with self.subTest(signal=name):
                box = e2e.Sandbox(self)
                before = run_left(box)
                box, launcher = self.start_menu(box, env={"VELMORA_SETUP_HOLD": "120"})
                launcher.click_link("Install Velmora Server")
                (record,) = self.wait_setup_records(box, 1)
                installer = record["pid"]
                box.pids_to_end.append(installer)
                if name == "SIGTERM":
                    # The launcher waits for its installer once its window is closed.
                    launcher.press("Escape")
                    e2e.wait_for(lambda: launcher.windows(name=".", visible=True) == [], e2e.LIMIT,
                                 "no window")
                unpacked = e2e.snapshot(box.unpack_dir)
                os.kill(launcher.pid, getattr(signal, name))
                launcher.wait_end()
                self.assertTrue(e2e.process_alive(installer), "the installer still runs")
                # Given the time a guard would take to remove them, the files are all there.
                time.sleep(1)
                self.assertEqual(e2e.snapshot(box.unpack_dir), unpacked, "the installer's files")
                os.kill(installer, signal.SIGTERM)
                self.assert_nothing_left(box, before)


class EarlySignals(DeathTest):
    def test_a_termination_signal_in_the_first_moments_leaves_nothing(self):
        # Before, while and right after the handlers are put in place, the bus folder made and
        # the bus started: whatever the moment, nothing of the run is left.
        rng = random.Random(7)
        for run in range(16):
            name = ("SIGTERM", "SIGINT", "SIGHUP")[run % 3]
            with self.subTest(run=run, signal=name):
                box = e2e.Sandbox(self)
                before = run_left(box)
                mark = os.path.basename(box.root)
                launcher = e2e.Launcher(self, box, env=dict(NO_BUS, VELMORA_E2E_MARK=mark))
                time.sleep(rng.uniform(0, 0.12))
                os.kill(launcher.pid, getattr(signal, name))
                launcher.wait_end(60)
                self.assert_nothing_left(box, before, mark)


if __name__ == "__main__":
    e2e.main()
