"""The two failure reports: "cannot unpack" when no candidate folder takes the payload, and
"Cannot create " with the path of a file that cannot be written. After either, nothing of the
payload is left on disk and nothing that was there before is changed.

A message box is read through the accessibility tree: its text, its button, and its kind (GTK
names a message dialog after its message type: "Warning", "Error"); its caption is the title of
its X window."""

import os
import shutil
import tempfile

import e2e



class Reports(e2e.LauncherTest):
    def expect_box(self, launcher, caption, kind, text):
        box = launcher.wait_message_box()
        self.assertEqual((box.texts, list(box.buttons)), ([text], ["OK"]), box)
        self.assertEqual(box.caption, kind, "the box's kind (its icon)")
        self.assertEqual(e2e.window_name(launcher.box_window()), caption)
        self.assertEqual(launcher.windows(), [], "the window 'Setup' is not shown")
        return box

    def expect_cannot_unpack(self, launcher, how, program_name="velmora-setup"):
        self.expect_box(launcher, program_name, "Warning", "cannot unpack")
        launcher.close_box(how)
        launcher.assert_ended_cleanly()
        self.assertEqual(launcher.windows(name=".", visible=False), [], "no window is left")


class CannotUnpack(Reports):
    @staticmethod
    def obstacles():
        """Ways in which the temporary candidate is unusable, each with how its box is closed."""

        def others_can_write(box):
            os.mkdir(box.unpack_dir)
            os.chmod(box.unpack_dir, 0o777)

        def symbolic_link(box):
            # To a private folder of the user's own: still nothing may be written through it.
            elsewhere = os.path.join(box.root, "elsewhere")
            os.mkdir(elsewhere, 0o700)
            os.symlink(elsewhere, box.unpack_dir)

        def other_owner(box):
            os.mkdir(box.unpack_dir, 0o700)
            os.chown(box.unpack_dir, 65534, 65534)

        cases = [("a folder others can write", others_can_write, "Return")]
        cases.append(("a symbolic link to a private folder", symbolic_link, "click"))
        if os.geteuid() == 0:
            cases.append(("a folder of another user", other_owner, "Return"))
        return cases

    def test_no_usable_candidate(self):
        for name, plant, how in self.obstacles():
            with self.subTest(obstacle=name):
                box = e2e.Sandbox(self)
                plant(box)
                box.block_cache()
                before = box.snapshot()
                launcher = e2e.Launcher(self, box)
                self.expect_cannot_unpack(launcher, how)
                self.assertEqual(box.snapshot(), before)

    def test_missing_temporary_folder_and_no_runtime_folder(self):
        box = e2e.Sandbox(self)
        os.rmdir(box.tmp)
        box.block_cache()
        before = box.snapshot()
        launcher = e2e.Launcher(self, box)
        self.expect_cannot_unpack(launcher, "click")
        self.assertEqual(box.snapshot(), before)

    def test_both_mapped_candidates_unusable(self):
        box = e2e.Sandbox(self, runtime_dir=True)
        os.mkdir(box.unpack_dir)
        os.chmod(box.unpack_dir, 0o770)
        os.symlink(box.tmp, os.path.join(box.runtime, e2e.UNPACK_NAME))
        box.block_cache()
        before = box.snapshot()
        launcher = e2e.Launcher(self, box)
        self.expect_cannot_unpack(launcher, "Return")
        self.assertEqual(box.snapshot(), before)


class DamagedPayload(Reports):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-e2e-damaged-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_damaged_compressed_stream(self):
        program = e2e.pack_launcher(os.path.join(self.folder, "sound-setup"))
        offset, size = e2e.read_resource_table(program)[("FILES", 131)]
        with open(program, "r+b") as f:
            f.seek(offset + size // 2)
            chunk = f.read(64)
            f.seek(offset + size // 2)
            f.write(bytes(b ^ 0x5A for b in chunk))
        os.rename(program, os.path.join(self.folder, "damaged-setup"))
        box = e2e.Sandbox(self, runtime_dir=True)
        before = box.snapshot()
        launcher = e2e.Launcher(self, box, program=os.path.join(self.folder, "damaged-setup"))
        self.expect_cannot_unpack(launcher, "Return", program_name="damaged-setup")
        self.assertEqual(box.snapshot(), before)

    def test_record_that_runs_past_the_end_after_files_were_written(self):
        # A sound zlib stream whose records write a folder and a file, then claim more bytes
        # than there are: what was written is removed again, in both mapped candidates.
        records = (
            e2e.folder_record(b"docs")
            + e2e.file_record(b"a.txt", b"hello")
            + b"\x04"
            + b"\x01"
            + (1000).to_bytes(4, "little")
            + (5).to_bytes(4, "little")
            + b"b.txt"
            + b"short"
        )
        program = e2e.write_launcher(
            os.path.join(self.folder, "truncated-setup"), e2e.archive_of(records)
        )
        box = e2e.Sandbox(self, runtime_dir=True)
        before = box.snapshot()
        launcher = e2e.Launcher(self, box, program=program)
        self.expect_cannot_unpack(launcher, "click", program_name="truncated-setup")
        self.assertEqual(box.snapshot(), before)


class CannotCreate(Reports):
    def block_candidate(self, unpack_dir):
        """A file of the user's own at the unpack folder's name: it counts as the folder, and
        the first file of the payload (main.xnq) cannot be made in it."""
        with open(unpack_dir, "wb") as f:
            f.write(b"the user's own file\n")

    def expect_cannot_create(self, launcher, path, how):
        """The box names the file where the user finds it: the real folder, not the DOS form
        of the launcher's code."""
        self.expect_box(launcher, "Error", "Error", "Cannot create " + path)
        launcher.close_box(how)

    def test_a_box_with_a_40_kb_path_fits_the_screen_and_keeps_its_start_and_end(self):
        name = "start-" + "x" * 40960 + "-end.txt"
        folder = tempfile.mkdtemp(prefix="velmora-e2e-long-")
        self.addCleanup(shutil.rmtree, folder, True)
        program = e2e.write_launcher(
            os.path.join(folder, "long-setup"), e2e.archive_of(e2e.file_record(name.encode(), b"data"))
        )
        box = e2e.Sandbox(self)
        before = box.snapshot()
        launcher = e2e.Launcher(self, box, program=program)
        screen_width, screen_height = e2e.SESSION.screen
        for unpack_dir in (box.unpack_dir, os.path.join(box.cache, e2e.UNPACK_NAME)):
            report = launcher.wait_message_box()
            # 1000 characters of it: its start and its end, an ellipsis for the middle.
            text = "Cannot create " + os.path.join(unpack_dir, name)
            self.assertEqual(len(report.texts), 1, report)
            shown = report.texts[0]
            self.assertEqual(len(shown), 1000)
            self.assertEqual(shown, text[:500] + "\u2026" + text[-499:])
            x, y, width, height = launcher.geometry(launcher.box_window())
            self.assertTrue(
                0 <= x and 0 <= y and x + width <= screen_width and y + height <= screen_height,
                "the box %r lies within the screen %r" % ((x, y, width, height), e2e.SESSION.screen),
            )
            ok_x, ok_y, ok_width, ok_height = e2e.extents_of(report.buttons["OK"])
            self.assertTrue(
                ok_width > 0 and ok_height > 0 and x <= ok_x and y <= ok_y
                and ok_x + ok_width <= x + width and ok_y + ok_height <= y + height,
                "the OK button %r lies within the box %r"
                % ((ok_x, ok_y, ok_width, ok_height), (x, y, width, height)),
            )
            # A click on it closes the box, as the user's would.
            launcher.close_box("click")
            e2e.wait_for(lambda: launcher.running_or_fail() and shown not in
                         [b.texts[0] for b in launcher.message_boxes() if b.texts], e2e.LIMIT,
                         "the box to close")
        self.expect_cannot_unpack(launcher, "Return", program_name="long-setup")
        self.assertEqual(box.snapshot(), before)

    def test_one_report_per_candidate_tried_then_cannot_unpack(self):
        for runtime in (False, True):
            with self.subTest(runtime_folder=runtime):
                box = e2e.Sandbox(self, runtime_dir=runtime)
                self.block_candidate(box.unpack_dir)
                if runtime:
                    self.block_candidate(os.path.join(box.runtime, e2e.UNPACK_NAME))
                self.block_candidate(os.path.join(box.cache, e2e.UNPACK_NAME))
                before = box.snapshot()
                launcher = e2e.Launcher(self, box)
                self.expect_cannot_create(
                    launcher, os.path.join(box.unpack_dir, "main.xnq"), "Return"
                )
                if runtime:
                    self.expect_cannot_create(
                        launcher, os.path.join(box.runtime, e2e.UNPACK_NAME, "main.xnq"), "click"
                    )
                self.expect_cannot_create(
                    launcher, os.path.join(box.cache, e2e.UNPACK_NAME, "main.xnq"), "Return"
                )
                self.expect_cannot_unpack(launcher, "click")
                self.assertEqual(box.snapshot(), before)

    def test_the_next_candidate_takes_the_payload(self):
        box = e2e.Sandbox(self, runtime_dir=True)
        self.block_candidate(box.unpack_dir)
        before = box.snapshot()
        temp_before = e2e.snapshot(box.tmp)
        launcher = e2e.Launcher(self, box)
        self.expect_cannot_create(launcher, os.path.join(box.unpack_dir, "main.xnq"), "click")
        launcher.wait_window()
        launcher.wait_menu()
        unpack = os.path.join(box.runtime, e2e.UNPACK_NAME)
        self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
        self.assertEqual(e2e.snapshot(box.tmp), temp_before, "the failed attempt is undone")
        launcher.click_link("Install Velmora Server")
        (record,) = self.wait_setup_records(box, 1)
        self.assert_setup_started(record, unpack, ["main.xnq", "-server", "lang=en"])
        launcher.close()
        self.assertEqual(box.snapshot(), before)

    def test_a_file_in_place_of_the_unpack_folder(self):
        # The name exists, so it counts as the folder; every file in it then fails, and the
        # user's file is left as it was.
        box = e2e.Sandbox(self)
        with open(box.unpack_dir, "wb") as f:
            f.write(b"the user's own file\n")
        box.block_cache()
        before = box.snapshot()
        launcher = e2e.Launcher(self, box)
        report = launcher.wait_message_box()
        self.assertEqual(len(report.texts), 1, report)
        text = report.texts[0]
        prefix = "Cannot create " + box.unpack_dir + "/"
        self.assertTrue(text.startswith(prefix), text)
        payload_file = text[len(prefix) :]
        self.assertTrue(
            os.path.isfile(os.path.join(e2e.path_of("PAYLOAD"), payload_file)),
            "%r names a file of the payload" % text,
        )
        self.expect_cannot_create(launcher, os.path.join(box.unpack_dir, payload_file), "Return")
        self.expect_cannot_unpack(launcher, "Return")
        self.assertEqual(box.snapshot(), before)


if __name__ == "__main__":
    e2e.main()
