"""Launchers packed with the language code "ro": the Romanian labels, the installs without
"lang=en", the Romanian documents, and a missing document that opens nothing and shows nothing.
Any other code, however close, gives English."""

import os
import shutil
import subprocess
import tempfile
import time

import e2e

ROMANIAN_DOCUMENTS = ["doc/Velmora - Prezentare.pdf", "doc/Velmora - Ghid de Instalare.pdf"]


class Romanian(e2e.LauncherTest):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-e2e-ro-")
        # The demo payload carries only the English documents.
        cls.without_documents = e2e.pack_launcher(os.path.join(cls.folder, "setup-ro"), lang="ro")
        payload = os.path.join(cls.folder, "payload")
        shutil.copytree(e2e.path_of("PAYLOAD"), payload)
        os.mkdir(os.path.join(payload, "doc"))
        for english, romanian in zip(
            ["doc_en/Velmora - Product info.pdf", "doc_en/Velmora - Install guide.pdf"],
            ROMANIAN_DOCUMENTS,
        ):
            shutil.copy(os.path.join(payload, english), os.path.join(payload, romanian))
        cls.with_documents = e2e.pack_launcher(
            os.path.join(cls.folder, "setup-ro-doc"), lang="ro", payload=payload
        )

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_romanian_labels_in_order(self):
        _, launcher = self.start_menu(program=self.without_documents)
        self.assert_labels(launcher, e2e.ROMANIAN_LABELS)

    def test_installs_pass_no_language(self):
        box, launcher = self.start_menu(program=self.without_documents)
        before = launcher.links()
        launcher.click_link("Instalare Server Velmora")
        launcher.click_link("Instalare Client Velmora")
        records = self.wait_setup_records(box, 2)
        records.sort(key=lambda r: r["argv"][2])
        self.assert_setup_started(records[0], box.unpack_dir, ["main.xnq", "-client", "localhost", "2200"])
        self.assert_setup_started(records[1], box.unpack_dir, ["main.xnq", "-server"])
        self.assert_menu_unchanged(launcher, before)

    def test_romanian_documents_reach_the_default_pdf_application(self):
        box, launcher = self.start_menu(program=self.with_documents)
        launcher.click_link("Prezentare Velmora")
        self.wait_handler_records(box, 1)
        launcher.click_link("Ghid de instalare")
        records = self.wait_handler_records(box, 2)
        self.assertEqual(
            [(r["kind"], r["args"]) for r in records],
            [("pdf", [os.path.join(box.unpack_dir, d)]) for d in ROMANIAN_DOCUMENTS],
        )

    def test_a_missing_document_opens_nothing_and_shows_nothing(self):
        box, launcher = self.start_menu(program=self.without_documents)
        before = launcher.links()
        on_screen = visible_windows()
        launcher.click_link("Prezentare Velmora")
        launcher.click_link("Ghid de instalare")
        # A click that does something, after them: once it has acted, so would have they.
        launcher.click_link("Instalare Server Velmora")
        self.wait_setup_records(box, 1)
        time.sleep(1.0)  # a default application that was started would have recorded by now
        self.assertEqual(box.handler_records(), [])
        self.assertEqual(launcher.message_boxes(), [])
        self.assertEqual(visible_windows(), on_screen)
        self.assert_menu_unchanged(launcher, before)


class NotRomanian(e2e.LauncherTest):
    def test_only_exactly_ro_is_romanian(self):
        folder = tempfile.mkdtemp(prefix="velmora-e2e-lang-")
        self.addCleanup(shutil.rmtree, folder, True)
        for n, code in enumerate(["RO", "ro\n", "rom", "en"]):
            with self.subTest(code=code):
                program = e2e.pack_launcher(os.path.join(folder, "setup-%d" % n), lang=code)
                box, launcher = self.start_menu(program=program)
                self.assert_labels(launcher, e2e.ENGLISH_LABELS)
                launcher.click_link("Install Velmora Server")
                (record,) = self.wait_setup_records(box, 1)
                self.assertEqual(record["argv"][1:], ["main.xnq", "-server", "lang=en"])
                launcher.close()


def visible_windows():
    out = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", ""], capture_output=True
    ).stdout
    return sorted(int(w) for w in out.split())


if __name__ == "__main__":
    e2e.main()
