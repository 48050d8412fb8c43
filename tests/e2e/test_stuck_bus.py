"""A launcher whose accessibility bus does not answer: its window and menu come all the same,
and work; once the bus answers, the launcher is in the accessibility tree. The bus is reached
through a relay of the test's own, which takes the launcher's connections and passes nothing
on until it is let go."""

import os
import socket
import tempfile
import threading

import e2e


class HeldRelay:
    """A socket that takes connections and holds them; let go, it joins each to the real bus
    and passes the bytes both ways."""

    def __init__(self, test, address):
        self.target = bus_socket_path(address)
        folder = tempfile.mkdtemp(prefix="velmora-e2e-relay-")
        test.addCleanup(lambda: os.path.exists(folder) and _remove(folder))
        self.path = os.path.join(folder, "bus")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(16)
        self.released = threading.Event()
        self.connections = 0
        self.closed = False
        test.addCleanup(self.close)
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def address(self):
        return "unix:path=" + self.path

    def release(self):
        self.released.set()

    def close(self):
        self.closed = True
        self.release()
        self.listener.close()

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._join, args=(client,), daemon=True).start()

    def _join(self, client):
        self.released.wait()
        if self.closed:
            client.close()
            return
        bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bus.connect(self.target)
        for a, b in ((client, bus), (bus, client)):
            threading.Thread(target=_pass, args=(a, b), daemon=True).start()


def _pass(source, sink):
    # The bus's EXTERNAL authentication takes the uid from the socket: the relay runs as the
    # launcher's user, so the bus sees the same.
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _remove(folder):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    os.rmdir(folder)


def relayed_applications():
    """The applications that the bus sees as this process, the relay's: the launcher's (and its
    web engine's) once the bus answers them."""
    desktop = e2e.accessibility.atspi().get_desktop(0)
    desktop.clear_cache()
    apps = []
    for app in e2e.children(desktop):
        try:
            if app.get_process_id() == os.getpid():
                apps.append(app)
        except Exception:
            continue
    return apps


def bus_socket_path(address):
    """The socket of a bus address of the forms unix:path=... and unix:abstract=..."""
    for part in address.split(";")[0].split(":", 1)[1].split(","):
        key, _, value = part.partition("=")
        if key == "path":
            return value
        if key == "abstract":
            return "\0" + value
    raise AssertionError("no socket in the bus address %r" % address)


class StuckAccessibilityBus(e2e.LauncherTest):
    def test_the_menu_comes_and_works_while_the_bus_does_not_answer(self):
        centres = self.link_centres()
        relay = HeldRelay(self, e2e.SESSION.a11y_address)
        box = e2e.Sandbox(self)
        launcher = e2e.Launcher(self, box, env={"AT_SPI_BUS_ADDRESS": relay.address})
        e2e.wait_for(lambda: launcher.running_or_fail() and relay.connections, e2e.LIMIT,
                     "the launcher to connect to its accessibility bus")
        launcher.wait_window()
        # The menu works by the mouse: the installer starts.
        x, y, _, _ = launcher.geometry()
        dx, dy = centres["Install Velmora Server"]
        launcher.click_at(x + dx, y + dy)
        self.wait_setup_records(box, 1)
        self.assertEqual(relayed_applications(), [], "nothing in the tree while the bus holds")
        # The bus answers at last: the launcher joins the tree (through the relay the bus sees
        # the relay's process as the launcher's), and ends as ever.
        relay.release()
        launcher.wait(relayed_applications, e2e.LIMIT,
                      "the launcher's application in the tree once its bus answers")
        launcher.close()

    def link_centres(self):
        """Where the links are in the window, from a launcher that the tree can read."""
        _, reference = self.start_menu()
        x, y, _, _ = reference.geometry()
        centres = {link.name: (link.centre[0] - x, link.centre[1] - y)
                   for link in reference.links()}
        reference.close()
        return centres


if __name__ == "__main__":
    e2e.main()
