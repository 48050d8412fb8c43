"""The test case most tests derive from: a launcher's menu started in a sandbox, and the checks of
the menu, of setup.exe's starts and of the default applications' records."""

import os
import unittest

from .inputs import vendor_settings
from .launcher import Launcher
from .processes import LIMIT, wait_for
from .sandbox import Sandbox


class LauncherTest(unittest.TestCase):
    maxDiff = None

    def start_menu(self, box=None, program=None, env=None, count=7):
        """A launcher started in its own sandbox, once its menu is on the screen."""
        box = box or Sandbox(self)
        launcher = Launcher(self, box, program=program, env=env)
        launcher.wait_window()
        launcher.wait_menu(count)
        return box, launcher

    def assert_labels(self, launcher, labels):
        """The page's links read labels and then the vendor's two links, top to bottom."""
        vendor = vendor_settings()
        links = launcher.wait_menu()
        self.assertEqual(
            [link.name for link in links], labels + [vendor["site_text"], vendor["email"]]
        )
        tops = [link.y for link in links]
        self.assertEqual(tops, sorted(tops), "links from the top down: %r" % links)
        self.assertEqual(len(set(tops)), len(tops), "one link a row: %r" % links)

    def assert_menu_unchanged(self, launcher, before):
        """The page is still the written menu: the blank document, the same links in place."""
        self.assertEqual(launcher.document_uri(), "about:blank")
        after = launcher.links()
        self.assertEqual(
            [(link.name, link.x, link.y) for link in after],
            [(link.name, link.x, link.y) for link in before],
        )
        self.assertEqual(launcher.windows(), [launcher.window], "the window 'Setup' still shows")

    def wait_setup_records(self, box, count, timeout=LIMIT):
        return self.wait_records(box.setup_records, count, timeout, "setup.exe")

    def assert_setup_started(self, record, unpack_dir, args):
        """setup.exe of the unpack folder ran with exactly args, in the unpack folder."""
        unpack_dir = os.path.realpath(unpack_dir)
        self.assertEqual(record["argv"][1:], args)
        self.assertEqual(record["argv"][0], os.path.join(unpack_dir, "setup.exe"))
        self.assertEqual(record["cwd"], unpack_dir)

    def wait_handler_records(self, box, count, timeout=LIMIT):
        return self.wait_records(box.handler_records, count, timeout, "the default applications")

    def wait_records(self, read, count, timeout, whose):
        """The records that read returns once there are count of them; more fail the test."""
        records = wait_for(
            lambda: len(read()) >= count and read(),
            timeout,
            "%d record(s) of %s" % (count, whose),
        )
        self.assertEqual(len(records), count, records)
        return records
