"""One running launcher, started in a sandbox: its windows, its page and message boxes read
through the accessibility tree, real input to it, and its end."""

import os
import subprocess
import warnings

from .accessibility import (
    Link,
    MessageBox,
    application_of,
    atspi,
    children,
    descendants,
    extents_of,
    name_of,
    role_of,
)
from .display import move_pointer, shows_on_screen, window_name
from .inputs import path_of
from .processes import (
    LIMIT,
    describe_processes,
    describe_threads,
    end_with_us,
    processes_in_session,
    program_for_users,
    run,
    wait_for,
)


class Launcher:
    """One launcher process in a sandbox, with the means to look at it and drive it."""

    def __init__(self, test, box, program=None, env=None, cwd=None, user=None, preexec=None):
        """Starts the launcher in box, as user (a User; by default the sandbox's user, else
        this process's), after calling preexec in the child when given (limits, umask)."""
        self.test = test
        self.box = box
        self.program = program or path_of("LAUNCHER")
        self.log_path = os.path.join(box.root, "launcher-%d.log" % len(os.listdir(box.root)))
        user = user or box.user
        if user:
            self.program = program_for_users(self.program)

        def start():
            end_with_us()
            if preexec:
                preexec()

        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                [self.program],
                env=box.env(env),
                cwd=cwd or box.home,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,
                preexec_fn=start,
                **(user.popen_args() if user else {}),
            )
        test.addCleanup(self._end)
        self.pid = self.proc.pid
        box.sessions.append(self.pid)

    def _end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # Windows

    def windows(self, name="^Setup$", visible=True):
        argv = ["xdotool", "search", "--all"]
        if visible:
            argv.append("--onlyvisible")
        argv += ["--pid", str(self.pid), "--name", name]
        out = subprocess.run(argv, capture_output=True).stdout.split()
        return [int(w) for w in out]

    def wait(self, probe, timeout, what, interval=0.05):
        """wait_for on the running launcher; a wait that times out tells what the launcher
        printed so far and where each of its threads stands."""
        try:
            return wait_for(lambda: self.running_or_fail() and probe(), timeout, what, interval)
        except AssertionError as e:
            if self.proc.poll() is not None:
                raise
            raise AssertionError("%s; the launcher's output so far:\n%s\nits threads:\n%s"
                                 % (e, self.log(), describe_threads(self.pid)))

    def wait_window(self, timeout=LIMIT):
        windows = self.wait(self.windows, timeout, "the window 'Setup' to show")
        self.test.assertEqual(len(windows), 1, "one window titled Setup")
        self.window = windows[0]
        # Mapped, the window may show nothing yet while its page draws: a user sees it, and
        # can click it, only once it is on the screen.
        self.wait(lambda: shows_on_screen(self.window), timeout,
                  "the window 'Setup' to come into view")
        return self.window

    def geometry(self, window=None):
        out = run(["xdotool", "getwindowgeometry", "--shell", str(window or self.window)]).stdout
        values = dict(line.split("=", 1) for line in out.decode().split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def running_or_fail(self):
        if self.proc.poll() is not None:
            raise AssertionError(
                "the launcher ended (status %s); its output:\n%s" % (self.proc.returncode, self.log())
            )
        return True

    # The accessibility tree

    def app(self):
        return application_of(self.pid)

    def links(self):
        """The links of the menu page, top to bottom as the tree gives them, once they are all
        there (a page still being written has fewer)."""
        app = self.app()
        if app is None:
            return []
        for node in descendants(app):
            if role_of(node) == "document web":
                links = [n for n in descendants(node) if role_of(n) == "link"]
                return [Link(name_of(n), extents_of(n)) for n in links]
        return []

    def document_uri(self):
        """The address of the document the view shows, as the engine reports it."""
        app = self.app()
        for node in descendants(app) if app is not None else []:
            if role_of(node) == "document web":
                # The one call there is for it; its replacement is newer than this library.
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    return atspi().Document.get_document_attribute_value(node, "URI")
        return None

    def focused_link(self):
        """The name of the page's link that has the keyboard focus, or None."""
        app = self.app()
        for node in descendants(app) if app is not None else []:
            if role_of(node) == "link":
                try:
                    if node.get_state_set().contains(atspi().StateType.FOCUSED):
                        return name_of(node)
                except Exception:
                    continue
        return None

    def wait_menu(self, count=7, timeout=LIMIT):
        """The menu's links once there are count of them and all are laid out: on a busy machine
        the tree can hold them before they have their places."""

        def laid_out_links():
            links = self.links()
            return len(links) >= count and all(link.laid_out for link in links) and links

        return self.wait(
            laid_out_links,
            timeout,
            "the menu page's %d links in the accessibility tree, laid out" % count,
        )

    def message_boxes(self):
        app = self.app()
        if app is None:
            return []
        return [MessageBox(n) for n in children(app) if role_of(n) in ("alert", "dialog")]

    def box_window(self):
        """The X window of the one message box on the screen (its title is the caption)."""
        windows = [
            w for w in self.windows(name=".") if window_name(w) != "Setup"
        ]
        self.test.assertEqual(len(windows), 1, "one message box window")
        return windows[0]

    def close_box(self, how):
        """Closes the message box on the screen: 'Return' on the keyboard or a click on OK."""
        box = self.wait_message_box()
        if how == "Return":
            self.press("Return", window=self.box_window())
        else:
            self.test.assertIn("OK", box.buttons)
            x, y, w, h = extents_of(box.buttons["OK"])
            self.click_at(x + w // 2, y + h // 2)

    def wait_message_box(self, timeout=LIMIT):
        boxes = self.wait(
            lambda: [b for b in self.message_boxes() if b.texts], timeout, "a message box")
        self.test.assertEqual(len(boxes), 1, "one message box at a time: %r" % boxes)
        return boxes[0]

    # Input

    def click_at(self, x, y):
        # Come from a few pixels away, as a hand does: the page sees the pointer arrive even
        # when it already rested on that spot (the window may have opened under it).
        move_pointer(x - 4, y - 2)
        move_pointer(x, y)
        run(["xdotool", "click", "1"])

    def click_link(self, name):
        links = {link.name: link for link in self.wait_menu()}
        self.test.assertIn(name, links)
        self.click_at(*links[name].centre)

    def focus(self, window=None):
        run(["xdotool", "windowfocus", "--sync", str(window or self.window)])

    def press(self, key, window=None):
        self.focus(window)
        run(["xdotool", "key", key])

    def park_pointer(self):
        move_pointer(0, 0)

    # The end

    def wait_end(self, timeout=LIMIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the launcher did not end within %d s; its output so far:\n%s\n"
                                 "its threads:\n%s" % (timeout, self.log(), describe_threads(self.pid)))

    def close(self):
        """Ends the launcher with Escape, as a user does, and waits for it."""
        self.press("Escape")
        return self.assert_ended_cleanly()

    def assert_ended_cleanly(self, timeout=LIMIT, by_signal=None):
        """The launcher ends, by itself and not by a signal, and its helper processes (the web
        engine's) end with it; programs that it started and that still run are left alone.
        by_signal: ended by that termination signal, which it raises again after its cleanup."""
        status = self.wait_end(timeout)
        # The launcher sets no exit status of its own: anything but 0 is a signal or a
        # sanitizer's report (leaks included, in a sanitizer build).
        expected = -by_signal if by_signal else 0
        self.test.assertEqual(
            status, expected, "the launcher ended with %d; output:\n%s" % (status, self.log())
        )
        started = set(self.box.pids_to_end)
        try:
            wait_for(
                lambda: not (set(processes_in_session(self.pid)) - started),
                timeout,
                "the launcher's helper processes to end",
            )
        except AssertionError:
            left = set(processes_in_session(self.pid)) - started
            self.test.fail("processes left running: %s" % describe_processes(left))
        return status
