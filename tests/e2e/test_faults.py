"""The fault table of the real launcher: faults of its own resources and signals while the menu
is shown. For each: what the user sees, how the launcher ends, and what is on disk afterwards
(nothing outside the sandbox ever; the unpack folder gone unless a program holds a file).
The archive and disk faults are the unpacker's table (tests/faults), where the window adds
nothing; closing by SIGTERM, SIGINT and SIGHUP is in test_cleanup. Then the faults of a reused
unpack folder and of the process's own limits and umask, and closing while the installer runs."""

import os
import resource
import shutil
import signal
import struct
import tempfile

import e2e
import test_deaths

ENGLISH = ["Velmora Product Info", "Install Guide", "Install Velmora Server",
           "Install Velmora Client", "EXIT"]


def stub_bytes():
    with open(e2e.path_of("STUB"), "rb") as f:
        return f.read()


def write_launcher(path, resources, damage=None):
    """The stub with these (type, id, bytes) resources appended by the documented table layout;
    damage(bytearray) may break the result."""
    data = bytearray(stub_bytes())
    stub_size = len(data)
    directory = bytearray()
    for rtype, rid, payload in resources:
        directory += struct.pack("<IIIB", rid, len(data), len(payload), len(rtype)) + rtype
        data += payload
    dir_offset = len(data)
    data += directory
    data += struct.pack("<8sIIII", b"VLMRSRC1", dir_offset, len(directory), len(resources),
                        stub_size)
    if damage:
        damage(data)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)
    return path


def resources_of(program, leave_out=()):
    """The resources of a packed launcher, as (type, id, bytes), but those named in leave_out."""
    with open(program, "rb") as f:
        data = f.read()
    out = []
    for (rtype, rid), (offset, size) in sorted(e2e.read_resource_table(program).items()):
        if (rtype, rid) not in leave_out:
            out.append((rtype.encode("ascii"), rid, data[offset:offset + size]))
    return out


class Faults(e2e.LauncherTest):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-e2e-faults-")
        cls.sound = e2e.pack_launcher(os.path.join(cls.folder, "velmora-setup"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def launcher_file(self, name, resources, damage=None):
        folder = tempfile.mkdtemp(dir=self.folder)
        return write_launcher(os.path.join(folder, name), resources, damage)

    def expect_cannot_unpack(self, box, program, caption):
        before = box.snapshot()
        launcher = e2e.Launcher(self, box, program=program)
        message = launcher.wait_message_box()
        self.assertEqual(message.texts, ["cannot unpack"])
        self.assertEqual(e2e.window_name(launcher.box_window()), caption)
        launcher.close_box("Return")
        launcher.assert_ended_cleanly()
        self.assertEqual(launcher.windows(name=".", visible=False), [])
        self.assertEqual(box.snapshot(), before)

    def test_resource_faults_that_leave_no_archive(self):
        def cut_footer(data):
            data[-12] ^= 0x01  # the directory size no longer meets the footer

        cases = [
            ("no resources appended: the bare stub", e2e.path_of("STUB"), "velmora-setup-stub"),
            ("a damaged resource table",
             self.launcher_file("velmora-setup", resources_of(self.sound), cut_footer),
             "velmora-setup"),
            ("an archive resource shorter than 4 bytes",
             self.launcher_file("velmora-setup",
                                resources_of(self.sound, {("FILES", 131)})
                                + [(b"FILES", 131, b"\x07\x00\x00")]),
             "velmora-setup"),
            ("no archive resource",
             self.launcher_file("velmora-setup", resources_of(self.sound, {("FILES", 131)})),
             "velmora-setup"),
        ]
        for name, program, caption in cases:
            with self.subTest(fault=name):
                self.expect_cannot_unpack(e2e.Sandbox(self), program, caption)

    def test_missing_language_resource_runs_in_english(self):
        program = self.launcher_file("velmora-setup", resources_of(self.sound, {("FILES", 132)}))
        box = e2e.Sandbox(self)
        before = box.snapshot()
        box, launcher = self.start_menu(box, program=program)
        self.assert_labels(launcher, ENGLISH)
        launcher.close()
        self.assertEqual(box.snapshot(), before)

    def test_sigkill_leaves_nothing_once_the_guard_has_removed_it(self):
        box = e2e.Sandbox(self)
        before = box.snapshot()
        box, first = self.start_menu(box, program=self.sound)
        os.kill(first.pid, signal.SIGKILL)
        first.wait_end()
        e2e.wait_for(lambda: test_deaths.run_left(box) == before, 20,
                     "the guard to remove the unpack folder")
        box, second = self.start_menu(box, program=self.sound)
        self.assert_labels(second, ENGLISH)
        second.close()
        self.assertEqual(test_deaths.run_left(box), before)


class FolderAndProcessFaults(e2e.LauncherTest):
    def test_remains_in_a_reused_folder_are_removed_never_followed(self):
        # What an earlier run left in the user's own folder (a FIFO where main.xnq goes, a
        # link where doc_en goes) is removed before the payload lands; what the link leads to
        # stays as it was, and the folder goes at the end.
        box = e2e.Sandbox(self)
        elsewhere = os.path.join(box.root, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        with open(os.path.join(elsewhere, "own.txt"), "wb") as f:
            f.write(b"the user's own\n")
        os.mkdir(box.unpack_dir, 0o700)
        os.mkfifo(os.path.join(box.unpack_dir, "main.xnq"), 0o600)
        os.symlink(elsewhere, os.path.join(box.unpack_dir, "doc_en"))
        box.block_cache()
        outside = {rel: e for rel, e in box.snapshot().items() if not rel.startswith("tmp/")}
        box, launcher = self.start_menu(box)
        self.assertEqual(e2e.differences(box.unpack_dir, e2e.path_of("PAYLOAD")), [])
        launcher.close()
        self.assertEqual(os.listdir(box.tmp), [])
        self.assertEqual({rel: e for rel, e in box.snapshot().items() if not rel.startswith("tmp/")},
                         outside)

    def test_cannot_create_reports_and_nothing_is_left(self):
        # The only candidate fails at one file: its "Cannot create" box, then "cannot unpack";
        # the launcher is neither hung nor killed, and the disk is as it was: no shortened
        # installer.
        def limit_file_size():
            # Below the installer's size alone: the other files of the payload fit.
            limit = os.path.getsize(os.path.join(e2e.path_of("PAYLOAD"), "setup.exe")) - 1
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        rows = [
            ("a file-size limit below the installer's size", None, limit_file_size, "setup.exe"),
        ]
        for name, prepare, preexec, failed in rows:
            with self.subTest(fault=name):
                box = e2e.Sandbox(self)
                if prepare:
                    prepare(box)
                box.block_cache()
                before = box.snapshot()
                launcher = e2e.Launcher(self, box, preexec=preexec)
                report = launcher.wait_message_box()
                self.assertEqual(len(report.texts), 1, report)
                text = report.texts[0]
                # The path as the user finds it: the real folder, not the launcher's DOS form.
                prefix = "Cannot create " + box.unpack_dir + "/"
                self.assertTrue(text.startswith(prefix + failed), text)
                rel = text[len(prefix):]
                self.assertTrue(os.path.isfile(os.path.join(e2e.path_of("PAYLOAD"), rel)), text)
                launcher.close_box("Return")
                self.assertEqual(launcher.wait_message_box().texts, ["cannot unpack"])
                launcher.close_box("Return")
                launcher.assert_ended_cleanly()
                self.assertEqual(box.snapshot(), before)

    def test_umask_that_masks_everything(self):
        # A umask of 0777 would leave files that nobody can read or run: the payload is
        # owner-only still, the installer runs, and everything goes at the end.
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher = e2e.Launcher(self, box, preexec=lambda: os.umask(0o777))
        launcher.wait_window()
        launcher.wait_menu()
        unpacked = e2e.snapshot(box.unpack_dir)
        self.assertEqual(e2e.differences(box.unpack_dir, e2e.path_of("PAYLOAD")), [])
        modes = {rel: entry[1] for rel, entry in unpacked.items()}
        self.assertEqual(modes, {rel: 0o700 for rel in unpacked})
        self.assertEqual(os.stat(box.unpack_dir).st_mode & 0o7777, 0o700)
        launcher.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)
        self.assertEqual(record["argv"][1:], ["main.xnq", "-server", "lang=en"])
        launcher.close()
        self.assertEqual(box.snapshot(), before)

    def test_closing_the_window_while_the_installer_runs(self):
        # The window manager's close request: the window goes at once, the files stay while
        # the installer runs, and once it has ended nothing is left.
        box = e2e.Sandbox(self)
        before = box.snapshot()
        box, launcher = self.start_menu(box, env={"VELMORA_SETUP_HOLD": "120"})
        launcher.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)
        box.pids_to_end.append(record["pid"])
        unpacked = e2e.snapshot(box.unpack_dir)
        e2e.send_wm_delete_window(launcher.window)
        e2e.wait_for(lambda: launcher.windows(name=".") == [], e2e.LIMIT, "no window")
        self.assertIsNone(launcher.proc.poll(), "the launcher waits for its installer")
        self.assertEqual(e2e.snapshot(box.unpack_dir), unpacked)
        os.kill(record["pid"], signal.SIGTERM)
        launcher.assert_ended_cleanly()
        self.assertEqual(box.snapshot(), before)


if __name__ == "__main__":
    e2e.main()
