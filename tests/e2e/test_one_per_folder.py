"""One launcher per unpack folder: a launcher locks the folder it takes, the installers it starts
keep the lock, and a second launcher (of the same product or of another) meanwhile takes the
next candidate. Nothing that one launcher unpacked is touched by another, and each window's
links start what its own folder holds."""

import errno
import fcntl
import os
import shutil
import signal
import tempfile

import e2e

SERVER_ARGS = ["main.xnq", "-server", "lang=en"]

# The installer of another product: it records where it was started and with what.
OTHER_INSTALLER = '#!/bin/sh\necho "$PWD $*" >> "$VELMORA_E2E_OTHER_RECORD"\n'


def locked_by_another(folder):
    """True when another process holds the folder's lock."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except OSError as error:
        if error.errno != errno.EWOULDBLOCK:
            raise
        return True
    finally:
        os.close(fd)


def without_bridge_sockets(tree):
    """A tree less the accessibility bridge's sockets, which a killed process leaves (see
    test_faults)."""
    return {rel: entry for rel, entry in tree.items()
            if not os.path.basename(rel).startswith("at-spi2-socket-")}


class OnePerFolder(e2e.LauncherTest):
    def runtime_unpack(self, box):
        return os.path.join(box.runtime, e2e.UNPACK_NAME)

    def other_products_launcher(self):
        """A scratch folder, another product's payload in it (our payload with the installer of
        OTHER_INSTALLER) and that product's launcher, packed by velmora-pack."""
        folder = tempfile.mkdtemp(prefix="velmora-e2e-other-product-")
        self.addCleanup(shutil.rmtree, folder, True)
        payload = os.path.join(folder, "payload")
        shutil.copytree(e2e.path_of("PAYLOAD"), payload)
        with open(os.path.join(payload, "setup.exe"), "w") as f:
            f.write(OTHER_INSTALLER)
        other = e2e.pack_launcher(os.path.join(folder, "other-setup"), payload=payload)
        return folder, payload, other

    def raise_and_click(self, launcher, label):
        # Every launcher's window is centred, so the one to click comes on top first.
        e2e.run(["xdotool", "windowraise", str(launcher.window)])
        launcher.click_link(label)

    def test_a_second_launcher_takes_the_next_folder_and_outlives_the_first(self):
        box = e2e.Sandbox(self, runtime_dir=True)
        before = box.snapshot()
        box, first = self.start_menu(box)
        box, second = self.start_menu(box)
        second_dir = self.runtime_unpack(box)
        for folder in (box.unpack_dir, second_dir):
            self.assertEqual(e2e.differences(folder, e2e.path_of("PAYLOAD")), [], folder)
        unpacked = e2e.snapshot(second_dir)
        first.close()
        self.assertFalse(os.path.lexists(box.unpack_dir), "the first removes its own folder")
        self.assertEqual(e2e.snapshot(second_dir), unpacked, "and nothing of the second's")
        second.click_link("Install Guide")
        (opened,) = self.wait_handler_records(box, 1)
        self.assertEqual(opened["args"], [os.path.join(second_dir, "doc_en/Velmora - Install guide.pdf")])
        second.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)
        self.assert_setup_started(record, second_dir, SERVER_ARGS)
        second.close()
        self.assertEqual(box.snapshot(), before)

    def test_a_running_installer_keeps_its_folder_from_the_next_launcher(self):
        # The first launcher's installer holds main.xnq open. Whether the first launcher still
        # shows its window, was ended by SIGTERM while it waited for the installer, or was
        # killed, the folder stays locked while the installer runs: the next launcher takes the
        # runtime folder and leaves the first folder as it is. Once the installer has ended, a
        # launcher takes the first folder again.
        def keep(launcher):
            pass

        def sigterm_during_the_wait(launcher):
            launcher.press("Escape")
            e2e.wait_for(lambda: launcher.windows(name=".") == [], e2e.LIMIT, "no window")
            os.kill(launcher.pid, signal.SIGTERM)
            launcher.assert_ended_cleanly(by_signal=signal.SIGTERM)

        def sigkill(launcher):
            os.kill(launcher.pid, signal.SIGKILL)
            launcher.wait_end()

        for name, end_first in (("the first still shows its window", keep),
                                ("the first ended by SIGTERM during its wait", sigterm_during_the_wait),
                                ("the first killed", sigkill)):
            with self.subTest(first=name):
                box = e2e.Sandbox(self, runtime_dir=True)
                before = box.snapshot()
                box, first = self.start_menu(box, env={"VELMORA_SETUP_HOLD": "120"})
                first.click_link("Install Velmora Server")
                (record,) = self.wait_setup_records(box, 1)  # written once main.xnq is open
                installer = record["pid"]
                box.pids_to_end.append(installer)
                end_first(first)
                self.assertTrue(e2e.process_alive(installer), "the installer still runs")
                self.assertTrue(locked_by_another(box.unpack_dir), "the folder stays locked")
                left = e2e.snapshot(box.unpack_dir)
                self.assertIn("main.xnq", left)
                self.assertIn("setup.exe", left)

                box, second = self.start_menu(box)
                self.assertEqual(
                    e2e.differences(self.runtime_unpack(box), e2e.path_of("PAYLOAD")), [])
                self.assertEqual(e2e.snapshot(box.unpack_dir), left)
                second.click_link("Install Velmora Server")
                records = self.wait_setup_records(box, 2)
                self.assert_setup_started(records[1], self.runtime_unpack(box), SERVER_ARGS)
                second.close()
                self.assertEqual(e2e.snapshot(box.unpack_dir), left, "the first folder untouched")
                self.assertTrue(e2e.process_alive(installer))

                if end_first is keep:
                    first.press("Escape")
                os.kill(installer, signal.SIGTERM)
                if end_first is keep:
                    first.assert_ended_cleanly()
                e2e.wait_for(lambda: not e2e.process_alive(installer), e2e.LIMIT,
                             "the installer to end")
                # Then the first launcher, or its guard once it was killed, removes the folder;
                # a launcher started while that is under way takes the next one.
                e2e.wait_for(lambda: not os.path.lexists(box.unpack_dir), e2e.LIMIT,
                             "the first folder to go once its installer has ended")
                box, third = self.start_menu(box)
                self.assertEqual(e2e.differences(box.unpack_dir, e2e.path_of("PAYLOAD")), [])
                third.close()
                self.assertEqual(without_bridge_sockets(box.snapshot()), before)

    def test_another_products_launcher_beside_the_first(self):
        # Two products' launchers share the candidates: whichever starts second takes the next
        # folder, and each window's "Install Velmora Server" starts its own product's installer.
        folder, payload, other = self.other_products_launcher()
        ours = e2e.path_of("LAUNCHER")
        for order in ((ours, other), (other, ours)):
            with self.subTest(first="ours" if order[0] == ours else "the other product's"):
                box = e2e.Sandbox(self, runtime_dir=True)
                other_record = os.path.join(box.records, "other.rec")
                env = {"VELMORA_E2E_OTHER_RECORD": other_record}
                before = box.snapshot()
                launchers = {}
                folders = {}
                for program, unpack in zip(order, (box.unpack_dir, self.runtime_unpack(box))):
                    box, launchers[program] = self.start_menu(box, program=program, env=env)
                    folders[program] = unpack
                self.assertEqual(e2e.differences(folders[ours], e2e.path_of("PAYLOAD")), [])
                self.assertEqual(e2e.differences(folders[other], payload), [])

                self.raise_and_click(launchers[ours], "Install Velmora Server")
                (record,) = self.wait_setup_records(box, 1)
                self.assert_setup_started(record, folders[ours], SERVER_ARGS)
                self.assertFalse(os.path.exists(other_record), "the other installer did not run")

                self.raise_and_click(launchers[other], "Install Velmora Server")
                e2e.wait_for(lambda: os.path.exists(other_record), e2e.LIMIT,
                             "the other installer")
                with open(other_record) as f:
                    self.assertEqual(f.read(), "%s %s\n" % (os.path.realpath(folders[other]),
                                                            " ".join(SERVER_ARGS)))
                self.assertEqual(len(box.setup_records()), 1)
                for launcher in launchers.values():
                    launcher.close()
                self.assertEqual(box.snapshot(), before)

    def test_another_launcher_renamed_over_the_path_right_after_the_start(self):
        # The launcher reads its payload from the file it was started from: another product's
        # launcher renamed over its path once it runs changes nothing it unpacks or starts.
        folder, _, other = self.other_products_launcher()
        ours = os.path.join(folder, "setup")
        shutil.copy2(e2e.path_of("LAUNCHER"), ours)
        box = e2e.Sandbox(self)
        other_record = os.path.join(box.records, "other.rec")
        launcher = e2e.Launcher(self, box, program=ours,
                                env={"VELMORA_E2E_OTHER_RECORD": other_record})
        os.rename(other, ours)
        launcher.wait_window()
        launcher.wait_menu()
        self.assertEqual(e2e.differences(box.unpack_dir, e2e.path_of("PAYLOAD")), [])
        launcher.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)
        self.assert_setup_started(record, box.unpack_dir, SERVER_ARGS)
        self.assertFalse(os.path.exists(other_record), "the other product's installer ran")
        launcher.close()


if __name__ == "__main__":
    e2e.main()
