"""Where the page's links stand: inside the 640 x 480 window in both languages; where a machine's
Arial-metric font would put them, with the launcher's own bold face; and at the same place on the
picture at every text scale and under display scaling.

The launchers see the fonts that FONTCONFIG_FILE names (DejaVu alone, tests/CMakeLists.txt);
VELMORA_E2E_FONTCONFIG_ARIAL adds Liberation Sans as the machine's Arial, and the test stub
VELMORA_E2E_STUB_SYSTEM_FONTS offers the page no face of its own."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import e2e
import test_start

LANGUAGES = {"en": e2e.ENGLISH_LABELS, "ro": e2e.ROMANIAN_LABELS}
# Pixels that two layouts of the same page may differ by: rounding of the text's advances.
TOLERANCE = 2


class Box:
    """A link's box in page pixels from the window's top left corner."""

    def __init__(self, name, x, y, width, height):
        self.name, self.x, self.y, self.width, self.height = name, x, y, width, height

    def __repr__(self):
        return "%s @ %g,%g %gx%g" % (self.name, self.x, self.y, self.width, self.height)


def boxes_of(launcher):
    """The menu's links and the window's display scale. The accessibility tree gives page
    pixels on the screen; the window's geometry comes in the display's own pixels."""
    links = launcher.wait_menu()
    wx, wy, width, _ = launcher.geometry()
    scale = width / e2e.WINDOW_SIZE[0]
    return [
        Box(link.name, link.x - wx / scale, link.y - wy / scale, link.width, link.height)
        for link in links
    ], scale


def outside(box):
    """What of box lies outside the 640 x 480 window, or an empty string."""
    width, height = e2e.WINDOW_SIZE
    parts = []
    if box.x < 0 or box.y < 0:
        parts.append("above or left of the window")
    if box.x + box.width > width:
        parts.append("right edge %g > %d" % (box.x + box.width, width))
    if box.y + box.height > height:
        parts.append("bottom edge %g > %d" % (box.y + box.height, height))
    return ", ".join(parts)


class LayoutTest(e2e.LauncherTest):
    def assert_inside_window(self, boxes):
        for box in boxes:
            self.assertEqual(outside(box), "", box)

    def assert_same_places(self, boxes, reference):
        self.assertEqual([b.name for b in boxes], [b.name for b in reference])
        for box, ref in zip(boxes, reference):
            worst = max(
                abs(box.x - ref.x),
                abs(box.y - ref.y),
                abs(box.width - ref.width),
                abs(box.height - ref.height),
            )
            self.assertLessEqual(worst, TOLERANCE, "%r, expected %r" % (box, ref))

    def assert_picture_in_place(self, launcher, scale):
        """The window shows the packed picture, at the window's scale, where no text stands."""
        launcher.park_pointer()
        reference = e2e.decode_image(e2e.path_of("IMAGE"))
        width, height = e2e.WINDOW_SIZE
        result = {}

        def matches():
            argv = ["import", "-window", str(launcher.window)]
            if scale != 1:
                argv += ["-resize", "%dx%d!" % (width, height)]
            shot = e2e.read_ppm(e2e.run(argv + ["-depth", "8", "ppm:-"]).stdout)
            differences = sorted(
                max(abs(p - q) for p, q in zip(shot.pixel(x, y), reference.pixel(x, y)))
                for x0, y0, x1, y1 in test_start.Artwork.CLEAR_REGIONS
                for y in range(y0, y1, 3)
                for x in range(x0, x1, 3)
            )
            result["worst"] = differences[len(differences) * 99 // 100]
            # A picture out of place differs by far more; at a display scale the view's scaling
            # and the screenshot's scaling back each round the JPEG's edges a little.
            return result["worst"] <= (24 if scale == 1 else 32)

        try:
            e2e.wait_for(matches, e2e.LIMIT, "the picture in place", interval=0.2)
        except AssertionError:
            self.fail("the window differs from the picture by up to %d" % result["worst"])

    def menu_boxes(self, program=None, env=None):
        _, launcher = self.start_menu(program=program, env=env)
        boxes, scale = boxes_of(launcher)
        launcher.close()
        return boxes, scale


class Fonts(LayoutTest):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-e2e-layout-")
        cls.own_face = {}
        cls.system_fonts = {}
        for lang in LANGUAGES:
            cls.own_face[lang] = e2e.pack_launcher(os.path.join(cls.folder, "own-" + lang), lang)
            cls.system_fonts[lang] = e2e.pack_launcher(
                os.path.join(cls.folder, "system-" + lang),
                lang,
                stub=e2e.path_of("STUB_SYSTEM_FONTS"),
            )

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_link_lies_inside_the_window(self):
        vendor = e2e.vendor_settings()
        for lang, labels in LANGUAGES.items():
            with self.subTest(lang=lang):
                boxes, _ = self.menu_boxes(self.own_face[lang])
                self.assertEqual(
                    [b.name for b in boxes], labels + [vendor["site_text"], vendor["email"]]
                )
                self.assert_inside_window(boxes)

    def test_links_stand_where_the_machines_arial_puts_them(self):
        arial = {"FONTCONFIG_FILE": e2e.path_of("FONTCONFIG_ARIAL")}
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                own, _ = self.menu_boxes(self.own_face[lang])
                machine, _ = self.menu_boxes(self.system_fonts[lang], env=arial)
                self.assert_same_places(own, machine)

    def test_a_cjk_desktop_changes_neither_the_face_nor_the_picture(self):
        # A Chinese desktop's rules bind Noto Sans CJK strongly to every sans-serif family,
        # Tahoma among them: the page's "tahoma" still gets the carried face, and the picture
        # shows, as in any other locale.
        reference, _ = self.menu_boxes(self.own_face["en"])
        cjk = {"FONTCONFIG_FILE": e2e.path_of("FONTCONFIG_CJK"), "LANG": "zh_CN.UTF-8"}
        _, launcher = self.start_menu(program=self.own_face["en"], env=cjk)
        boxes, scale = boxes_of(launcher)
        self.assert_same_places(boxes, reference)
        self.assert_picture_in_place(launcher, scale)
        launcher.close()

    def test_the_picture_shows_with_the_machines_own_faces(self):
        # No web font to wait for: the picture must come all the same.
        _, launcher = self.start_menu(program=self.system_fonts["en"])
        self.assert_picture_in_place(launcher, 1)
        launcher.close()

    @unittest.skipIf(e2e.NATIVE, "the native menu always draws with the carried face")
    def test_without_its_own_face_the_page_takes_a_wider_fallback(self):
        # What the launcher's face is for: on a machine with no Arial-metric font, a page left
        # to the machine's fonts runs wider than the window it was laid out for.
        own, _ = self.menu_boxes(self.own_face["en"])
        fallback, _ = self.menu_boxes(self.system_fonts["en"])
        email = e2e.vendor_settings()["email"]
        width = {b.name: b.width for b in own}[email]
        wider = {b.name: b.width for b in fallback}[email]
        self.assertGreater(wider, width + TOLERANCE, "the face of the system-fonts stub")


class NativeMenu(LayoutTest):
    """Without a web engine the launcher draws its menu itself: the same links, at the places
    where the engine puts them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-e2e-native-layout-")
        cls.launchers = {
            lang: e2e.pack_launcher(os.path.join(cls.folder, lang), lang) for lang in LANGUAGES
        }

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @unittest.skipIf(e2e.NATIVE, "compares with the engine")
    def test_links_stand_where_the_engine_puts_them(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                engine, _ = self.menu_boxes(self.launchers[lang])
                native, _ = self.menu_boxes(self.launchers[lang], env=e2e.without_engine())
                self.assert_same_places(native, engine)


class SmallScreen(LayoutTest):
    """On a screen smaller than the window (CTest's e2e.layout.small_screen gives one of
    600 x 400) the window starts at the work area's top left corner, as the Windows framework's
    centring clamps it, so that the header and the left ends of the links stay on the screen."""

    def test_the_window_starts_at_the_top_left_corner(self):
        screen_width, screen_height = e2e.SESSION.screen
        width, height = e2e.WINDOW_SIZE
        if screen_width >= width and screen_height >= height:
            self.skipTest("the screen holds the whole window")
        _, launcher = self.start_menu()
        x, y, _, _ = launcher.geometry()
        self.assertEqual((x, y), (0, 0))
        launcher.close()


class Scaling(LayoutTest):
    """The page keeps its design size in its window whatever the text scale (font resolution
    120, 144, 192 dpi against 96); display scaling scales window, page and picture together."""

    CASES = [
        ("96 dpi", {"GDK_DPI_SCALE": "1"}),
        ("120 dpi", {"GDK_DPI_SCALE": "1.25"}),
        ("144 dpi", {"GDK_DPI_SCALE": "1.5"}),
        ("192 dpi", {"GDK_DPI_SCALE": "2"}),
        ("display scale 2", {"GDK_SCALE": "2"}),
    ]

    def test_links_keep_their_place_on_the_picture(self):
        reference, _ = self.menu_boxes()
        self.assert_inside_window(reference)
        for name, env in self.CASES:
            with self.subTest(name):
                _, launcher = self.start_menu(env=env)
                boxes, scale = boxes_of(launcher)
                expected_scale = 2 if "GDK_SCALE" in env else 1
                self.assertEqual(scale, expected_scale)
                self.assertEqual(launcher.geometry()[3], e2e.WINDOW_SIZE[1] * expected_scale)
                self.assert_inside_window(boxes)
                self.assert_same_places(boxes, reference)
                self.assert_picture_in_place(launcher, scale)
                launcher.close()

    def settings_manager(self, dpi):
        """An XSETTINGS manager on the display, as a desktop runs one, that gives Xft/DPI as dpi;
        set_dpi(n) changes it while it runs."""
        if not shutil.which("xsettingsd"):
            self.fail("no xsettingsd (package xsettingsd)")
        if subprocess.run(["dump_xsettings"], capture_output=True).returncode == 0:
            self.skipTest("the display has a settings manager of its own")
        conf = os.path.join(tempfile.mkdtemp(prefix="velmora-e2e-xsettings-"), "xsettingsd.conf")
        self.addCleanup(shutil.rmtree, os.path.dirname(conf), True)

        def set_dpi(value):
            with open(conf, "w") as f:
                f.write("Xft/DPI %d\n" % (value * 1024))

        set_dpi(dpi)
        manager = subprocess.Popen(
            ["xsettingsd", "-c", conf],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=e2e.end_with_us,
        )
        self.addCleanup(lambda: (manager.kill(), manager.wait()))

        def serves(value):
            out = subprocess.run(["dump_xsettings"], capture_output=True).stdout.decode()
            return "Xft/DPI %d" % (value * 1024) in out

        e2e.wait_for(lambda: serves(dpi), e2e.LIMIT, "xsettingsd to serve Xft/DPI %d" % dpi)

        def change(value):
            set_dpi(value)
            manager.send_signal(signal.SIGHUP)
            e2e.wait_for(lambda: serves(value), e2e.LIMIT, "xsettingsd to serve Xft/DPI %d" % value)

        return change

    def test_a_desktops_text_scale_and_its_change_at_run_time(self):
        reference, _ = self.menu_boxes()
        change_dpi = self.settings_manager(144)
        _, launcher = self.start_menu()
        boxes, _ = boxes_of(launcher)
        self.assert_same_places(boxes, reference)
        change_dpi(192)
        # Unchanged a while after the change: the engine re-zooms within a moment of it.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            boxes, _ = boxes_of(launcher)
            self.assert_same_places(boxes, reference)
            time.sleep(0.2)
        self.assert_picture_in_place(launcher, 1)
        launcher.close()


if __name__ == "__main__":
    e2e.main()
