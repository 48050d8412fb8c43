"""The fault table of the real launcher: faults of its own resources and signals while the menu
is shown. For each: what the user sees, how the launcher ends, and what is on disk afterwards
(nothing outside the sandbox ever; the unpack folder gone unless a program holds a file).
The archive and disk faults are the unpacker's table (tests/faults), where the window adds
nothing; closing by SIGTERM, SIGINT and SIGHUP is in test_cleanup."""

import os
import shutil
import signal
import struct
import tempfile

import e2e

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

    def test_sigkill_leaves_the_folder_and_the_next_start_reuses_and_removes_it(self):
        box = e2e.Sandbox(self)
        before = box.snapshot()
        box, first = self.start_menu(box, program=self.sound)
        os.kill(first.pid, signal.SIGKILL)
        first.wait_end()
        left = box.snapshot()
        self.assertIn("tmp/" + e2e.UNPACK_NAME + "/setup.exe", left, "a killed launcher cleans nothing")
        box, second = self.start_menu(box, program=self.sound)
        self.assert_labels(second, ENGLISH)
        second.close()
        # The accessibility bridge's socket of the killed process stays: no process removes its
        # own sockets after SIGKILL, and only the tests' accessibility bus makes one.
        after = {rel: e for rel, e in box.snapshot().items()
                 if not os.path.basename(rel).startswith("at-spi2-socket-")}
        self.assertEqual(after, before)


if __name__ == "__main__":
    e2e.main()
