"""The launcher's own bus, started where there is no session bus: its folder, and what its
services (the accessibility bus, dconf) put there, lies only where nobody else can replace
things, is the user's alone, and is gone after EXIT; where no place passes, nothing of it is
made anywhere. With its standard descriptors closed the launcher still starts its own bus, and
leaves nothing running.

The cases with another user need root, to start programs as the two users; otherwise they
skip."""

import json
import os
import signal
import subprocess
import sys

import e2e
import test_cleanup
import test_other_users

# No session bus and no accessibility bus: the launcher starts its own, and its services make
# their sockets and files.
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": None, "AT_SPI_BUS_ADDRESS": None}

# Run as the attacker in the shared folder argv[1] until the file argv[2] exists (60 s at most):
# whatever of someone else's shows up there is moved away and a folder of the attacker's put at
# its name. Prints, as JSON, every entry ever seen there that was not the attacker's.
SQUAT = r"""
import json, os, sys, time
shared, stop = sys.argv[1:3]
me = os.getuid()
foreign = set()
loops = 0
deadline = time.monotonic() + 60
print("squatting", flush=True)
while not os.path.exists(stop) and time.monotonic() < deadline:
    loops += 1
    for name in os.listdir(shared):
        full = os.path.join(shared, name)
        try:
            if os.lstat(full).st_uid == me:
                continue
            foreign.add(name)
            os.rename(full, os.path.join(shared, "moved-%d" % loops))
            os.mkdir(full, 0o777)
        except OSError:
            pass
print(json.dumps({"foreign": sorted(foreign), "loops": loops}))
"""


def bus_folders(folder):
    return [name for name in os.listdir(folder) if name.startswith("velmora-bus-")]


def wait_own_bus(test, mark):
    """The launcher's own bus daemon and its accessibility bus run, by the mark they carry."""
    e2e.wait_for(
        lambda: "at-spi-bus-launcher" in e2e.describe_processes(test_cleanup.marked_processes(mark)),
        e2e.LIMIT, "the launcher's own accessibility bus")


class BusFolderTest:
    def start_without_bus(self, box, env=None, **kwargs):
        mark = os.path.basename(box.root)
        launcher = e2e.Launcher(self, box, env=dict(NO_BUS, VELMORA_E2E_MARK=mark, **(env or {})),
                                **kwargs)
        launcher.wait_window()
        return launcher, mark

    def end_and_assert_nothing_runs(self, launcher, mark):
        launcher.press("Escape")
        launcher.assert_ended_cleanly()
        e2e.wait_for(lambda: not test_cleanup.marked_processes(mark), e2e.LIMIT,
                     "everything of the launcher's to end")


class OwnBusFolder(BusFolderTest, e2e.LauncherTest):
    def test_a_missing_temporary_folder_puts_it_in_the_cache_folder_for_the_run_only(self):
        # TMPDIR names a folder that is not there: the bus and its services live in a private
        # folder below the cache folder while the launcher runs, and nothing of them stays.
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher, mark = self.start_without_bus(box, env={"TMPDIR": os.path.join(box.root, "gone")})
        wait_own_bus(self, mark)
        (folder,) = bus_folders(box.cache)
        path = os.path.join(box.cache, folder)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o700)
        e2e.wait_for(lambda: os.path.exists(os.path.join(path, "bus")), e2e.LIMIT, "the bus's socket")
        e2e.wait_for(lambda: os.path.isdir(os.path.join(path, "at-spi")), e2e.LIMIT,
                     "the accessibility bus's folder in it")
        self.end_and_assert_nothing_runs(launcher, mark)
        self.assertEqual(box.snapshot(), before)

    def test_a_umask_that_masks_everything_leaves_its_services_working_and_nothing_behind(self):
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher, mark = self.start_without_bus(box, preexec=lambda: os.umask(0o777))
        wait_own_bus(self, mark)
        (folder,) = bus_folders(box.tmp)
        path = os.path.join(box.tmp, folder)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o700)
        e2e.wait_for(lambda: os.path.isdir(os.path.join(path, "at-spi")), e2e.LIMIT,
                     "the accessibility bus's folder in it")
        for entry in os.listdir(path):
            self.assertEqual(os.stat(os.path.join(path, entry)).st_mode & 0o700, 0o700, entry)
        self.end_and_assert_nothing_runs(launcher, mark)
        self.assertEqual(box.snapshot(), before)

    def test_closed_standard_descriptors_still_start_the_own_bus(self):
        # Started with standard input, output and error closed: the launcher's own bus starts
        # (and with it its accessibility bus), and after EXIT nothing it started runs and
        # nothing of it is left.
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher, mark = self.start_without_bus(box, preexec=close_standard_descriptors)
        wait_own_bus(self, mark)
        self.assertIn("dbus-daemon", e2e.describe_processes(test_cleanup.marked_processes(mark)))
        self.assertNotIn("dbus-launch", e2e.describe_processes(test_cleanup.marked_processes(mark)))
        self.end_and_assert_nothing_runs(launcher, mark)
        self.assertEqual(box.snapshot(), before)

    def test_closed_standard_descriptors_are_dev_null_for_the_installer(self):
        # Nothing the launcher opens for itself (its signal pipe, its bus's pipe) takes their
        # numbers, so the installer's standard descriptors are /dev/null, not one of those.
        box = e2e.Sandbox(self)
        launcher = e2e.Launcher(self, box, env={"VELMORA_SETUP_HOLD": "120"},
                                preexec=close_standard_descriptors)
        launcher.wait_window()
        launcher.wait_menu()
        launcher.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)
        box.pids_to_end.append(record["pid"])
        self.assertEqual([os.readlink("/proc/%d/fd/%d" % (record["pid"], fd)) for fd in (0, 1, 2)],
                         ["/dev/null"] * 3)
        os.kill(record["pid"], signal.SIGTERM)
        launcher.close()


def close_standard_descriptors():
    for fd in (0, 1, 2):
        os.close(fd)


class BusFolderAndOtherUsers(BusFolderTest, test_other_users.OtherUsersTest):
    def test_a_group_writable_temporary_folder_with_a_squatter_gets_nothing(self):
        # TMPDIR is a team's folder (root:team 2775) and the attacker, in the team, moves away
        # whatever of the victim's shows up there and puts a folder of their own at its name:
        # nothing of the victim's ever shows up there; the bus lives in the victim's cache
        # folder, and nothing of it is left after EXIT.
        shared = self.shared_folder(0o2775, self.team)
        stop = self.marker()
        squatter = subprocess.Popen([sys.executable, "-c", SQUAT, shared, stop],
                                    stdout=subprocess.PIPE, **self.attacker.popen_args())
        self.addCleanup(lambda: squatter.poll() is None and (squatter.kill(), squatter.wait()))
        self.assertEqual(squatter.stdout.readline().strip(), b"squatting")
        box = e2e.Sandbox(self, user=self.victim)
        before = box.snapshot()
        launcher, mark = self.start_without_bus(box, env={"TMPDIR": shared})
        wait_own_bus(self, mark)
        (folder,) = bus_folders(box.cache)
        self.assertEqual(os.stat(os.path.join(box.cache, folder)).st_uid, self.victim.uid)
        self.end_and_assert_nothing_runs(launcher, mark)
        with open(stop, "w"):
            pass
        report = json.loads(squatter.communicate(timeout=60)[0])
        self.assertGreater(report["loops"], 1, report)
        self.assertEqual(report["foreign"], [], "the victim's entries in the shared folder")
        self.assertEqual(os.listdir(shared), [])
        self.assertEqual(box.snapshot(), before)

    def test_no_place_that_passes_makes_no_bus_folder_anywhere(self):
        # TMPDIR and the cache folder can both be written by others, and there is no runtime
        # folder: the bus runs without a folder, nothing of it is made in either, and "cannot
        # unpack" still shows and ends the launcher.
        shared = self.shared_folder(0o2775, self.team)
        box = e2e.Sandbox(self, user=self.victim)
        box.block_cache()
        before, shared_before = box.snapshot(), e2e.snapshot(shared)
        mark = os.path.basename(box.root)
        launcher = e2e.Launcher(self, box, env=dict(NO_BUS, TMPDIR=shared, VELMORA_E2E_MARK=mark))
        e2e.wait_for(lambda: launcher.running_or_fail() and launcher.windows(name="."), e2e.LIMIT,
                     "the cannot unpack box")
        self.assertIn("dbus-daemon", e2e.describe_processes(test_cleanup.marked_processes(mark)))
        self.assertEqual(e2e.snapshot(shared), shared_before)
        self.assertEqual(box.snapshot(), before)
        os.kill(launcher.pid, signal.SIGTERM)
        launcher.assert_ended_cleanly(by_signal=signal.SIGTERM)
        e2e.wait_for(lambda: not test_cleanup.marked_processes(mark), e2e.LIMIT,
                     "everything of the launcher's to end")
        self.assertEqual(e2e.snapshot(shared), shared_before)
        self.assertEqual(box.snapshot(), before)


if __name__ == "__main__":
    e2e.main(shared=True)
