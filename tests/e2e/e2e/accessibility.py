"""The accessibility tree (AT-SPI) of the session: walking it, the application of a process, and
what the tests read from it (a link, a message box)."""

from . import session


def atspi():
    return session.SESSION.Atspi


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            result.append(child)
    return result


def descendants(node, depth=0):
    for child in children(node):
        yield child
        if depth < 40:
            yield from descendants(child, depth + 1)


def role_of(node):
    try:
        return node.get_role_name()
    except Exception:
        return ""


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def text_of(node):
    try:
        return atspi().Text.get_text(node, 0, -1) or ""
    except Exception:
        return name_of(node)


def extents_of(node):
    e = atspi().Component.get_extents(node, atspi().CoordType.SCREEN)
    return (e.x, e.y, e.width, e.height)


def application_of(pid):
    """The accessible application of the process pid, or None."""
    desktop = atspi().get_desktop(0)
    desktop.clear_cache()
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


class Link:
    def __init__(self, name, extents):
        self.name = name
        self.x, self.y, self.width, self.height = extents

    @property
    def centre(self):
        return (self.x + self.width // 2, self.y + self.height // 2)

    @property
    def laid_out(self):
        """Placed on the screen: a link not yet laid out reports the least integer as its place."""
        return self.x > -(1 << 31) and self.y > -(1 << 31) and self.width > 1 and self.height > 1

    def __repr__(self):
        return "Link(%r @ %d,%d %dx%d)" % (self.name, self.x, self.y, self.width, self.height)


class MessageBox:
    def __init__(self, node):
        self.node = node
        self.caption = name_of(node)
        self.texts = [
            text_of(n) for n in descendants(node) if role_of(n) == "label" and text_of(n)
        ]
        self.buttons = {name_of(n): n for n in descendants(node) if role_of(n) == "push button"}

    def __repr__(self):
        return "MessageBox(%r, %r, %r)" % (self.caption, self.texts, list(self.buttons))
