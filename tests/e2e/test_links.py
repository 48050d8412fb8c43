"""The menu's links, clicked with the mouse: the installs start setup.exe, the documents, the
e-mail address and the web site reach the user's default applications (a document whose type
has none, the application the user chooses), EXIT ends the launcher, and the page never
navigates away."""

import os
import signal

import e2e

SERVER_ARGS = ["main.xnq", "-server", "lang=en"]
CLIENT_ARGS = ["main.xnq", "-client", "localhost", "2200", "lang=en"]


class Installs(e2e.LauncherTest):
    def test_each_click_starts_setup_with_the_mode_arguments_in_the_unpack_folder(self):
        for label, args in (
            ("Install Velmora Server", SERVER_ARGS),
            ("Install Velmora Client", CLIENT_ARGS),
        ):
            with self.subTest(label=label):
                box, launcher = self.start_menu()
                before = launcher.links()
                for clicks in (1, 2):
                    launcher.click_link(label)
                    records = self.wait_setup_records(box, clicks)
                    self.assert_setup_started(records[-1], box.unpack_dir, args)
                    self.assert_menu_unchanged(launcher, before)
                self.assertNotEqual(records[0]["pid"], records[1]["pid"], "two installers")
                launcher.close()

    def test_the_launcher_keeps_its_own_working_folder(self):
        # The install changes into the unpack folder for the start only: a document opened
        # afterwards is opened from the launcher's own folder again.
        box, launcher = self.start_menu()
        launcher.click_link("Install Velmora Server")
        self.wait_setup_records(box, 1)
        launcher.click_link("Velmora Product Info")
        (record,) = self.wait_handler_records(box, 1)
        self.assertEqual(record["cwd"], os.path.realpath(box.home))


class Documents(e2e.LauncherTest):
    def test_each_document_reaches_the_default_pdf_application(self):
        box, launcher = self.start_menu()
        before = launcher.links()
        expected = []
        for label, document in (
            ("Velmora Product Info", "doc_en/Velmora - Product info.pdf"),
            ("Install Guide", "doc_en/Velmora - Install guide.pdf"),
        ):
            with self.subTest(label=label):
                launcher.click_link(label)
                expected.append(("pdf", [os.path.join(box.unpack_dir, document)]))
                records = self.wait_handler_records(box, len(expected))
                self.assertEqual([(r["kind"], r["args"]) for r in records], expected)
                self.assert_menu_unchanged(launcher, before)
        self.assertEqual(box.setup_records(), [])


class DocumentsWithoutAnApplication(e2e.LauncherTest):
    """No application opens PDF files: the user is offered the choice of one, as the Windows
    shell's "open with" offers."""

    def wait_chooser(self, launcher):
        def find():
            launcher.running_or_fail()
            app = launcher.app()
            for node in e2e.children(app) if app is not None else []:
                nodes = list(e2e.descendants(node))
                if any(e2e.name_of(n) == e2e.VIEWER_NAME for n in nodes):
                    return node, nodes
            return None

        chooser, nodes = e2e.wait_for(find, e2e.LIMIT, "the choice of an application")
        self.assertNotEqual(e2e.window_name(launcher.box_window()), "", "a window of its own")
        return chooser, nodes

    def click(self, launcher, nodes, role, name):
        (node,) = [n for n in nodes if e2e.role_of(n) == role and e2e.name_of(n) == name]
        x, y, w, h = e2e.extents_of(node)
        launcher.click_at(x + w // 2, y + h // 2)

    def test_the_chosen_application_opens_the_document(self):
        box = e2e.Sandbox(self, pdf_handler=False)
        box, launcher = self.start_menu(box)
        before = launcher.links()
        launcher.click_link("Install Guide")
        chooser, nodes = self.wait_chooser(launcher)
        self.click(launcher, nodes, "table cell", e2e.VIEWER_NAME)
        self.click(launcher, nodes, "push button", "Select")
        (record,) = self.wait_handler_records(box, 1)
        path = os.path.join(box.unpack_dir, "doc_en/Velmora - Install guide.pdf")
        self.assertEqual((record["kind"], record["args"]), ("viewer", [path]))
        e2e.wait_for(lambda: launcher.windows(name=".") == [launcher.window], e2e.LIMIT,
                     "the choice to go")
        self.assert_menu_unchanged(launcher, before)
        launcher.close()

    def test_cancel_opens_nothing_and_shows_nothing_else(self):
        box = e2e.Sandbox(self, pdf_handler=False)
        box, launcher = self.start_menu(box)
        before = launcher.links()
        launcher.click_link("Velmora Product Info")
        chooser, nodes = self.wait_chooser(launcher)
        self.click(launcher, nodes, "push button", "Cancel")
        e2e.wait_for(lambda: launcher.windows(name=".") == [launcher.window], e2e.LIMIT,
                     "the choice to go")
        self.assertEqual(launcher.message_boxes(), [])
        self.assertEqual(box.handler_records(), [])
        self.assert_menu_unchanged(launcher, before)
        launcher.close()

    def test_sigterm_while_the_choice_shows_cleans_up(self):
        box = e2e.Sandbox(self, pdf_handler=False)
        before = box.snapshot()
        box, launcher = self.start_menu(box)
        launcher.click_link("Velmora Product Info")
        self.wait_chooser(launcher)
        os.kill(launcher.pid, signal.SIGTERM)
        launcher.assert_ended_cleanly(by_signal=signal.SIGTERM)
        self.assertEqual(box.handler_records(), [])
        self.assertEqual(box.snapshot(), before)


class VendorLinks(e2e.LauncherTest):
    def test_email_reaches_the_mail_program_and_the_site_the_web_browser(self):
        vendor = e2e.vendor_settings()
        box, launcher = self.start_menu()
        before = launcher.links()
        expected = []
        for label, url in (
            (vendor["email"], "mailto:" + vendor["email"]),
            (vendor["site_text"], vendor["site_url"]),
        ):
            with self.subTest(label=label):
                launcher.click_link(label)
                expected.append(("url", [url]))
                records = self.wait_handler_records(box, len(expected))
                self.assertEqual([(r["kind"], r["args"]) for r in records], expected)
                self.assert_menu_unchanged(launcher, before)


class Exit(e2e.LauncherTest):
    def test_exit_closes_the_window_ends_the_process_and_removes_the_unpack_folder(self):
        box, launcher = self.start_menu()
        launcher.click_link("EXIT")
        launcher.assert_ended_cleanly()
        self.assertEqual(launcher.windows(name=".", visible=False), [])
        self.assertEqual(os.listdir(box.tmp), [])
        self.assertEqual(box.setup_records(), [])
        self.assertEqual(box.handler_records(), [])


if __name__ == "__main__":
    e2e.main()
