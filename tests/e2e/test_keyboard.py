"""The menu driven by the keyboard alone: Tab and Shift+Tab go round the page's seven links and
nothing else, Return on a link follows it. Focus is read from the accessibility tree."""

import os

import e2e


class TabOrder(e2e.LauncherTest):
    def labels(self):
        vendor = e2e.vendor_settings()
        return e2e.ENGLISH_LABELS + [vendor["site_text"], vendor["email"]]

    def press_and_expect(self, launcher, key, name):
        e2e.run(["xdotool", "key", key])
        # An empty stop (the window, the view, the document) leaves no link focused.
        e2e.wait_for(
            lambda: launcher.running_or_fail() and launcher.focused_link() == name,
            e2e.LIMIT,
            "%s to focus %r (focused: %r)" % (key, name, launcher.focused_link()),
        )

    def test_tab_goes_round_the_seven_links_and_shift_tab_back(self):
        box, launcher = self.start_menu()
        launcher.focus()
        labels = self.labels()
        self.assertEqual(launcher.focused_link(), None, "no link focused at the start")
        for name in labels + labels[:2]:
            self.press_and_expect(launcher, "Tab", name)
        # Back over the start: from the second link to the first, then round to the last.
        for name in [labels[0]] + labels[::-1]:
            self.press_and_expect(launcher, "shift+Tab", name)
        launcher.close()

    def test_return_on_exit_ends_the_launcher(self):
        box, launcher = self.start_menu()
        launcher.focus()
        for name in self.labels()[:5]:
            self.press_and_expect(launcher, "Tab", name)
        e2e.run(["xdotool", "key", "Return"])
        launcher.assert_ended_cleanly()
        self.assertEqual(os.listdir(box.tmp), [])
        self.assertEqual(box.setup_records(), [])


if __name__ == "__main__":
    e2e.main()
