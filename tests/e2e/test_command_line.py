"""The Linux launcher's own command line, on launchers packed here: --help, --version (the
vendor's product version, else the stub's), --list (as velmora-pack list), --extract DIR
(through the launcher's unpacker, needing no display, removing what it wrote on a failure), and
arguments it does not know, which leave the launcher as it always is. No display is used: the
launcher runs with none."""
import os
import re
import stat
import subprocess
import tempfile
import unittest

import e2e


def contents_of(root):
    """{relative path: bytes or 'dir'} of the files and folders below root."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames:
            found[os.path.relpath(os.path.join(dirpath, name), root)] = "dir"
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as f:
                found[os.path.relpath(os.path.join(dirpath, name), root)] = f.read()
    return found


def stub_version():
    """The four numbers of the stub's version, from res/vendor.h."""
    with open(e2e.path_of("VENDOR_H"), encoding="utf-8") as f:
        text = f.read()
    numbers = dict(re.findall(r"#define\s+VELMORA_VERSION_(\w+)\s+(\d+)", text))
    return ".".join(numbers[part] for part in ("MAJOR", "MINOR", "PATCH", "BUILD"))


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-e2e-cmdline-")
        cls.launcher = e2e.pack_launcher(os.path.join(cls.folder, "setup"))
        cls.versioned = os.path.join(cls.folder, "versioned-setup")
        subprocess.run(
            [e2e.path_of("PACK"), "launcher", "--stub", e2e.path_of("STUB"), "--payload",
             e2e.path_of("PAYLOAD"), "--lang", "en", "--image", e2e.path_of("IMAGE"), "--icon",
             e2e.path_of("ICON"), "--product-version", "4.2 beta", "-o", cls.versioned],
            check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.folder], check=True)

    def scratch(self):
        folder = tempfile.mkdtemp(prefix="velmora-e2e-cmdline-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder], check=True)
        return folder

    def run_launcher(self, *args, program=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return subprocess.run([program or self.launcher, *args], env=env, capture_output=True,
                              timeout=120)

    def test_help_names_every_option(self):
        result = self.run_launcher("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        for option in (b"--help", b"--version", b"--list", b"--extract DIR", b"--force"):
            self.assertIn(option, result.stdout)
        self.assertEqual(result.stderr, b"")

    def test_version_is_the_vendor_s_else_the_stub_s(self):
        for program, version in ((self.versioned, "4.2 beta"), (self.launcher, stub_version())):
            with self.subTest(version=version):
                result = self.run_launcher("--version", program=program)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), "Velmora Setup %s\n" % version)

    def test_list_prints_what_velmora_pack_list_prints(self):
        listed = subprocess.run([e2e.path_of("PACK"), "list", self.launcher], capture_output=True,
                                check=True)
        result = self.run_launcher("--list")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, listed.stdout)

    def test_extract_writes_the_payload_into_a_new_private_folder(self):
        target = os.path.join(self.scratch(), "out")
        result = self.run_launcher("--extract", target)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(contents_of(target), contents_of(e2e.path_of("PAYLOAD")))
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o700)

    def test_extract_into_a_folder_that_holds_files_needs_force(self):
        target = os.path.join(self.scratch(), "out")
        os.mkdir(target, 0o700)
        with open(os.path.join(target, "mine.txt"), "w") as f:
            f.write("kept")

        refused = self.run_launcher("--extract", target)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"not empty", refused.stderr)
        self.assertEqual(contents_of(target), {"mine.txt": b"kept"})

        forced = self.run_launcher("--extract", target, "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        expected = contents_of(e2e.path_of("PAYLOAD"))
        expected["mine.txt"] = b"kept"
        self.assertEqual(contents_of(target), expected)

    def test_extract_never_writes_through_a_planted_link(self):
        scratch = self.scratch()
        outside = os.path.join(scratch, "outside")
        target = os.path.join(scratch, "out")
        os.mkdir(outside)
        os.mkdir(target, 0o700)
        os.symlink(outside, os.path.join(target, "doc_en"))
        with open(os.path.join(target, "main.xnq"), "wb") as f:
            f.write(b"the user's own")
        planted = e2e.tree_of(target)
        # Refused outright; with --force the payload's files come before its folders, so
        # main.xnq is overwritten before doc_en fails, and removed with what was written.
        for args, left in ((("--extract", target), planted),
                           (("--extract", target, "--force"), {"doc_en": ("link", outside)})):
            with self.subTest(args=args):
                result = self.run_launcher(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotEqual(result.stderr, b"")
                self.assertEqual(os.listdir(outside), [])
                self.assertEqual(e2e.tree_of(target), left)

    def test_extract_failures_are_clear_and_leave_no_folder(self):
        scratch = self.scratch()
        with open(os.path.join(scratch, "a-file"), "w") as f:
            f.write("x")
        cases = [
            ("a missing parent", ("--extract", os.path.join(scratch, "no", "out")), 1,
             b"parent folder does not exist"),
            ("a file", ("--extract", os.path.join(scratch, "a-file")), 1, b"is not a folder"),
            ("no folder", ("--extract",), 2, b"needs a folder"),
            ("--force alone", ("--force",), 2, b"goes with --extract"),
        ]
        for name, args, status, message in cases:
            with self.subTest(case=name):
                result = self.run_launcher(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(sorted(os.listdir(scratch)), ["a-file"])

    def test_unknown_arguments_leave_the_launcher_as_it_is(self):
        # As always, the launcher then wants its display, and there is none.
        for args in (("--bogus",), ("--list", "extra"), ("-x",)):
            with self.subTest(args=args):
                result = self.run_launcher(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"cannot open the display", result.stderr)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    unittest.main()
