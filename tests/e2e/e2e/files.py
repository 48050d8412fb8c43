"""Folder trees as the tests compare them: what a tree holds, a snapshot less some paths, and the
differences between two trees."""

import filecmp
import os
import stat


def tree_of(root):
    """{relative path: ('dir', mode) | ('file', mode, bytes) | ('link', target)} of a folder."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                result[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                result[rel] = ("dir", stat.S_IMODE(st.st_mode))
            elif not stat.S_ISREG(st.st_mode):
                result[rel] = ("special", stat.S_IFMT(st.st_mode))
            else:
                with open(full, "rb") as f:
                    result[rel] = ("file", stat.S_IMODE(st.st_mode), f.read())
    return result


def differences(actual_root, expected_root):
    """Lines naming every difference between two trees: missing, extra, other kind, other bytes."""
    actual = {}
    expected = {}
    for root, into in ((actual_root, actual), (expected_root, expected)):
        for dirpath, dirnames, filenames in os.walk(root):
            for name in dirnames + filenames:
                full = os.path.join(dirpath, name)
                into[os.path.relpath(full, root)] = full
    lines = []
    for rel in sorted(set(expected) - set(actual)):
        lines.append("missing: " + rel)
    for rel in sorted(set(actual) - set(expected)):
        lines.append("extra: " + rel)
    for rel in sorted(set(actual) & set(expected)):
        a, e = actual[rel], expected[rel]
        if os.path.islink(a) or os.path.isdir(a) != os.path.isdir(e):
            lines.append("other kind: " + rel)
        elif not os.path.isdir(a) and not filecmp.cmp(a, e, shallow=False):
            lines.append("other bytes: " + rel)
    return lines


def snapshot(root, leave_out=()):
    """tree_of(root) less the given relative paths and everything under them."""
    tree = tree_of(root)
    return {
        rel: entry
        for rel, entry in tree.items()
        if not any(rel == p or rel.startswith(p + os.sep) for p in leave_out)
    }
