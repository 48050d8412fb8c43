"""Start-up of the demo launcher: its window, the artwork behind the links, the labels, and the
unpack folder."""

import os
import shutil
import signal
import struct
import subprocess
import unittest

import e2e


def xprop(window, prop, fmt=None):
    argv = ["xprop", "-id", str(window), "-notype"]
    if fmt:
        argv.append(fmt)
    argv.append(prop)
    return subprocess.run(argv, capture_output=True, check=True).stdout.decode()


def index_of_icon_image(path, size):
    """The position of the size x size image in the directory of an .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 4)[0]
    for i in range(count):
        width, height = data[6 + 16 * i], data[7 + 16 * i]
        if (width or 256) == size and (height or 256) == size:
            return i
    raise AssertionError("%s holds no %d x %d image" % (path, size, size))


def numbers_of(xprop_line):
    return [int(v, 0) for v in xprop_line.split("=", 1)[1].replace(",", " ").split()]


class Window(e2e.LauncherTest):
    def test_titled_setup_640_by_480_and_centred(self):
        _, launcher = self.start_menu()
        x, y, width, height = launcher.geometry()
        self.assertEqual((width, height), e2e.WINDOW_SIZE)
        screen_width, screen_height = e2e.SESSION.screen
        self.assertLessEqual(abs(x - (screen_width - width) // 2), 1, "centred across")
        self.assertLessEqual(abs(y - (screen_height - height) // 2), 1, "centred down")
        self.assertEqual(e2e.window_name(launcher.window), "Setup")

    def test_borderless_with_a_taskbar_entry_and_the_icon(self):
        _, launcher = self.start_menu()
        # Motif hints: the decorations field is valid (flag 2) and asks for none.
        hints = numbers_of(xprop(launcher.window, "_MOTIF_WM_HINTS"))
        self.assertTrue(hints[0] & 2 and hints[2] == 0, "no decorations: %r" % hints)
        self.assertNotIn("SKIP_TASKBAR", xprop(launcher.window, "_NET_WM_STATE"))
        self.assertIn('"Setup"', xprop(launcher.window, "_NET_WM_NAME"))

        # The window's icon is the packed icon's 32 x 32 image, pixel for pixel where it is opaque.
        icon = numbers_of(xprop(launcher.window, "_NET_WM_ICON", "32c"))
        self.assertEqual(icon[:2], [32, 32])
        argb = icon[2 : 2 + 32 * 32]
        frame = "%s[%d]" % (e2e.path_of("ICON"), index_of_icon_image(e2e.path_of("ICON"), 32))
        rgba = e2e.run(["convert", frame, "-depth", "8", "rgba:-"]).stdout
        self.assertEqual(len(rgba), 32 * 32 * 4)
        for i, value in enumerate(argb):
            r, g, b, a = rgba[4 * i : 4 * i + 4]
            self.assertEqual(value >> 24, a, "alpha of icon pixel %d" % i)
            if a == 255:
                self.assertEqual(value & 0xFFFFFF, (r << 16) | (g << 8) | b, "icon pixel %d" % i)


class FirstFrame(e2e.LauncherTest):
    """From the moment its window is mapped, the screen never shows the launcher's window blank
    (one light colour all over: the window's background or the blank page before the menu is
    drawn); the menu's picture is what comes into view."""

    # How long a start may take to map its window, and then to show its picture.
    MAP_LIMIT = e2e.LIMIT
    PICTURE_LIMIT = e2e.LIMIT

    def watch_start(self, seconds=1.5):
        """What the screen showed from the first map on: for seconds at least, and on until the
        picture came into view (within PICTURE_LIMIT)."""
        box = e2e.Sandbox(self)
        blank_shot = os.path.join(box.root, "first-blank-frame.png")
        watcher = subprocess.Popen(
            [e2e.path_of("FRAMES"), "--image", e2e.path_of("IMAGE"), "--seconds", str(seconds),
             "--limit", str(self.PICTURE_LIMIT), "--timeout", str(self.MAP_LIMIT),
             "--shot", blank_shot],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            preexec_fn=e2e.end_with_us,
        )
        self.addCleanup(lambda: watcher.poll() is None and watcher.kill())
        self.assertEqual(watcher.stdout.readline(), b"ready\n")
        launcher = e2e.Launcher(self, box)
        out, _ = watcher.communicate(
            b"%d\n" % launcher.pid, timeout=self.MAP_LIMIT + self.PICTURE_LIMIT + 30)
        result = dict(line.split() for line in out.decode().splitlines())
        result = {k: int(v) for k, v in result.items()}
        launcher.wait_window()
        launcher.wait_menu()
        launcher.close()
        return result, blank_shot

    def test_no_blank_frame_from_the_first_map_on(self):
        # A blank frame lasts a few hundredths of a second: several starts, each watched from
        # its first map on until its picture has come, and for a second and a half at least.
        for start in range(3):
            result, blank_shot = self.watch_start()
            self.assertEqual(
                result["mapped"], 1, "start %d: the window was mapped within %d s"
                % (start, self.MAP_LIMIT))
            self.assertGreaterEqual(result["frames"], 30, "the screen was read often: %r" % result)
            self.assertEqual(
                result["blank"], 0,
                "start %d: blank frames from frame %d on of %d (first saved as %s)"
                % (start, result["first_blank_frame"], result["frames"], blank_shot),
            )
            self.assertGreater(
                result["picture"], 0, "start %d: the menu's picture came into view within %d s "
                "of the first map: %r" % (start, self.PICTURE_LIMIT, result))

    @unittest.skipIf(e2e.NATIVE, "stops the web engine's process")
    def test_a_page_that_never_draws_gets_its_window_and_then_the_native_menu(self):
        # The web engine's process is stopped as soon as it exists, before it can draw.
        box = e2e.Sandbox(self)
        launcher = e2e.Launcher(self, box)
        engine = e2e.wait_for(
            lambda: launcher.running_or_fail() and web_process_of(launcher.pid), e2e.LIMIT,
            "the web engine's process")
        os.kill(engine, signal.SIGSTOP)
        self.addCleanup(lambda: e2e.process_alive(engine) and os.kill(engine, signal.SIGCONT))
        windows = e2e.wait_for(lambda: launcher.running_or_fail() and launcher.windows(), e2e.LIMIT,
                               "the window 'Setup' to be mapped")
        self.assertFalse(e2e.shows_on_screen(windows[0]),
                         "the window waits for the page it cannot draw")
        # Only the launcher's own limit brings it into view while the engine stays stopped.
        launcher.wait_window()
        # The engine still stopped, the menu comes all the same, drawn natively.
        self.assertEqual([link.name for link in launcher.wait_menu()][:4], e2e.ENGLISH_LABELS[:4])
        os.kill(engine, signal.SIGCONT)
        launcher.close()


def web_process_of(pid):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/comm" % entry) as f:
                    name = f.read().strip()
            except (FileNotFoundError, ProcessLookupError):
                continue
            if int(fields[1]) == pid and name.startswith("WebKitWebProces"):
                return int(entry)
    return None


class Artwork(e2e.LauncherTest):
    """The page shows the packed picture as its background: where no text stands, the screen
    shows the picture's own pixels, and the links are drawn over its light right-hand part."""

    # Parts of the 640 x 480 page that hold no text: above the first table (top 122), left of
    # both tables (left 370), and right of the first table's right-aligned links, above the
    # second table (top 392).
    CLEAR_REGIONS = [(0, 0, 640, 118), (0, 0, 365, 480), (600, 118, 640, 385)]

    def assert_artwork_shows(self, launcher):
        launcher.park_pointer()
        reference = e2e.decode_image(e2e.path_of("IMAGE"))
        self.assertEqual((reference.width, reference.height), e2e.WINDOW_SIZE)

        def largest_difference():
            shot = e2e.screenshot(launcher.window)
            worst = 0
            for x0, y0, x1, y1 in self.CLEAR_REGIONS:
                for y in range(y0, y1, 2):
                    for x in range(x0, x1, 2):
                        a, b = shot.pixel(x, y), reference.pixel(x, y)
                        worst = max(worst, max(abs(p - q) for p, q in zip(a, b)))
            return worst, shot

        def labels_drawn(shot):
            """Dark text inside each of the first table's links."""
            wx, wy, _, _ = launcher.geometry()
            links = launcher.links()[:5]
            return len(links) == 5 and all(
                any(
                    e2e.luminance(p) < 60
                    for p in shot.region(
                        link.x - wx, link.y - wy, link.x - wx + link.width, link.y - wy + link.height
                    )
                )
                for link in links
            )

        # The picture may arrive a moment after the links, and the labels show only once the
        # page's font has loaded, which may be after the picture.
        result = {}

        def matches():
            result["worst"], result["shot"] = largest_difference()
            return result["worst"] <= 24 and labels_drawn(result["shot"])

        try:
            e2e.wait_for(matches, e2e.LIMIT, "the background picture and the labels on the screen",
                         interval=0.2)
        except AssertionError:
            if result["worst"] > 24:
                self.fail("the screen differs from the picture by up to %d" % result["worst"])
        shot = result["shot"]

        # Known places of the artwork: the maker's navy band across the top ...
        for x in (20, 320, 620):
            r, g, b = shot.pixel(x, 20)
            self.assertTrue(b > r + 40 and e2e.luminance((r, g, b)) < 90, "navy at (%d, 20)" % x)
        # ... and the light right-hand part behind the link tables.
        light = sorted(e2e.luminance(p) for p in shot.region(380, 130, 630, 470, 3))
        self.assertGreater(light[len(light) // 2], 200, "light behind the links")
        # The labels are drawn over it: dark text inside each of the first table's links.
        wx, wy, _, _ = launcher.geometry()
        for link in launcher.links()[:5]:
            pixels = shot.region(
                link.x - wx, link.y - wy, link.x - wx + link.width, link.y - wy + link.height
            )
            self.assertTrue(any(e2e.luminance(p) < 60 for p in pixels), "text of %r" % link)

    def test_background_artwork_behind_the_links(self):
        _, launcher = self.start_menu()
        self.assert_artwork_shows(launcher)

    def test_artwork_shows_from_any_folder(self):
        # The page names the picture by the launcher's own path: download folders have spaces,
        # quotes, brackets and URL characters in their names.
        for folder in ("Downloads/my setup (1)", "it's 100% #2; a&b"):
            with self.subTest(folder=folder):
                box = e2e.Sandbox(self)
                where = os.path.join(box.home, folder)
                os.makedirs(where)
                program = os.path.join(where, "velmora setup")
                shutil.copy(e2e.path_of("LAUNCHER"), program)
                _, launcher = self.start_menu(box, program=program)
                self.assert_artwork_shows(launcher)
                launcher.close()

    def test_artwork_shows_from_a_long_path_not_from_the_file_at_the_cut_name(self):
        # The page names the picture by the module file name in a 260-byte buffer: a path of
        # 300 bytes comes out cut after 259, and a launcher of that cut name carries another
        # picture.
        box = e2e.Sandbox(self)
        folder = os.path.realpath(box.home)
        while len(folder) < 200:
            folder = os.path.join(folder, "d" * min(60, 200 - len(folder) - 1))
        os.makedirs(folder)
        program = os.path.join(folder, "velmora-setup-" + "s" * (300 - len(folder) - 15))
        self.assertEqual(len(os.fsencode(program)), 300)
        shutil.copy(e2e.path_of("LAUNCHER"), program)
        other_picture = os.path.join(box.root, "other.jpg")
        e2e.run(["convert", "-size", "640x480", "xc:#20C040", other_picture])
        e2e.pack_launcher(program[:259], image=other_picture)

        _, launcher = self.start_menu(box, program=program)

        self.assert_artwork_shows(launcher)


class Menu(e2e.LauncherTest):
    def test_english_labels_in_order(self):
        _, launcher = self.start_menu()
        self.assert_labels(launcher, e2e.ENGLISH_LABELS)

    def test_link_tables_stand_where_the_page_puts_them(self):
        _, launcher = self.start_menu()
        wx, wy, _, _ = launcher.geometry()
        links = launcher.wait_menu()
        first, second = links[:5], links[5:]
        for link in first:
            self.assertGreaterEqual(link.x - wx, 370, link)
            self.assertGreaterEqual(link.y - wy, 122, link)
            self.assertLess(link.y - wy, 392, link)
        for link in second:
            self.assertGreaterEqual(link.x - wx, 409, link)
            self.assertGreaterEqual(link.y - wy, 392, link)
            self.assertLessEqual(link.x + link.width - wx, 640, link)
        # Right-aligned cells: the links of one table end at one edge.
        for table in (first, second):
            edges = {link.x + link.width for link in table}
            self.assertLessEqual(max(edges) - min(edges), 1, table)
        # Three line breaks set EXIT apart from the four links above it.
        gaps = [b.y - a.y for a, b in zip(first, first[1:])]
        self.assertGreater(gaps[3], 2 * max(gaps[:3]), gaps)


class UnpackFolder(e2e.LauncherTest):
    def test_holds_exactly_the_payload(self):
        box, launcher = self.start_menu()
        self.assertEqual(os.listdir(box.tmp), [e2e.UNPACK_NAME])
        self.assertEqual(e2e.differences(box.unpack_dir, e2e.path_of("PAYLOAD")), [])

    def test_is_private(self):
        box, launcher = self.start_menu()
        for rel, entry in e2e.tree_of(box.tmp).items():
            path = os.path.join(box.tmp, rel)
            self.assertEqual(os.lstat(path).st_uid, os.getuid(), rel)
            self.assertEqual(entry[1] & 0o077, 0, "%s is mode %o" % (rel, entry[1]))
        self.assertTrue(os.access(os.path.join(box.unpack_dir, "setup.exe"), os.X_OK))

    def test_takes_the_runtime_folder_when_the_temporary_folder_is_missing(self):
        box = e2e.Sandbox(self, runtime_dir=True)
        os.rmdir(box.tmp)
        box, launcher = self.start_menu(box)
        unpack = os.path.join(box.runtime, e2e.UNPACK_NAME)
        self.assertEqual(e2e.differences(unpack, e2e.path_of("PAYLOAD")), [])
        self.assertFalse(os.path.exists(box.tmp))
        launcher.press("Escape")
        launcher.assert_ended_cleanly()
        self.assertEqual(os.listdir(box.runtime), [])


if __name__ == "__main__":
    e2e.main()
