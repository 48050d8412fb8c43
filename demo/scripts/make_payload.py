#!/usr/bin/env python3
"""Builds the demo payload: the folder tree that a vendor packs into the launcher.

The tree is made afresh each time in a sibling folder and then put in place of the old one, so
that a file dropped from the sources never lingers in it. It holds:
    the static files of demo/tree (main.xnq, the settings, read-me and language files),
    setup.exe, the sample installer, copied from the build,
    doc_en/, the two documents rendered from demo/docs,
    the libraries of the server and the client: generated stand-ins of fixed content.
Before the tree is put in place it is checked: every file that main.xnq names is there, and the
tree has the shape the launcher's archive is known to have (27 files, 5 folders, at most two
levels below the top).

Usage: make_payload.py --tree DIR --docs DIR --setup FILE --out DIR [--stamp FILE]
"""

import argparse
import hashlib
import os
import shutil
import sys

import make_pdf

EXPECTED_FILES = 27
EXPECTED_FOLDERS = 5
MAX_DEPTH = 2

DOCUMENTS = [("product-info.txt", "doc_en/Velmora - Product info.pdf"),
             ("install-guide.txt", "doc_en/Velmora - Install guide.pdf")]

# The libraries are not part of the demo; stand-ins of plausible size keep the archive honest.
LIBRARIES = [("server/libvelmora-core.so.3", 96 * 1024),
             ("server/libvelmora-store.so.3", 64 * 1024),
             ("client/libvelmora-core.so.3", 96 * 1024),
             ("client/libvelmora-view.so.3", 48 * 1024)]


class PayloadError(Exception):
    pass


def stand_in_bytes(name, size):
    """Fixed bytes for a library stand-in: a text header, then a hash-chain that depends on the
    name only, so every build writes the same file."""
    header = ("VELMORA DEMO STAND-IN %s\nThis file only takes the place of a library of the "
              "product on the demo medium; it holds no program code.\n" % name).encode("ascii")
    out = bytearray(header)
    block = hashlib.sha256(name.encode("ascii")).digest()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def copy_static_tree(tree, out):
    for folder, _, files in os.walk(tree):
        rel = os.path.relpath(folder, tree)
        target = os.path.join(out, rel) if rel != "." else out
        os.makedirs(target, exist_ok=True)
        for name in files:
            shutil.copyfile(os.path.join(folder, name), os.path.join(target, name))


def script_files(xnq_path):
    """The paths that the 'file' statements of main.xnq name."""
    files = []
    with open(xnq_path, encoding="utf-8") as f:
        for line in f:
            words = line.split(None, 1)
            if len(words) == 2 and words[0] == "file":
                files.append(words[1].strip())
    return files


def check_tree(out):
    files, folders = [], []
    for folder, subfolders, names in os.walk(out):
        rel = os.path.relpath(folder, out)
        depth = 0 if rel == "." else rel.count(os.sep) + 1
        for name in subfolders:
            folders.append(os.path.normpath(os.path.join(rel, name)))
            if depth + 1 > MAX_DEPTH:
                raise PayloadError("folder %s lies deeper than %d levels"
                                   % (folders[-1], MAX_DEPTH))
        for name in names:
            files.append(os.path.normpath(os.path.join(rel, name)))
            if not all(32 < ord(c) < 127 or c == " " for c in name):
                raise PayloadError("file name %r is not plain ASCII" % name)
    if len(files) != EXPECTED_FILES or len(folders) != EXPECTED_FOLDERS:
        raise PayloadError("the tree has %d files and %d folders; it must have %d and %d"
                           % (len(files), len(folders), EXPECTED_FILES, EXPECTED_FOLDERS))
    missing = [p for p in script_files(os.path.join(out, "main.xnq"))
               if not os.path.isfile(os.path.join(out, p))]
    if missing:
        raise PayloadError("main.xnq names files the tree lacks: %s" % ", ".join(missing))


def build(args):
    out = os.path.abspath(args.out)
    work = out + ".new"
    if os.path.lexists(work):
        shutil.rmtree(work)
    copy_static_tree(args.tree, work)
    shutil.copyfile(args.setup, os.path.join(work, "setup.exe"))
    os.chmod(os.path.join(work, "setup.exe"), 0o755)
    os.makedirs(os.path.join(work, "doc_en"), exist_ok=True)
    for source, target in DOCUMENTS:
        make_pdf.render(os.path.join(args.docs, source), os.path.join(work, target))
    for path, size in LIBRARIES:
        with open(os.path.join(work, path), "wb") as f:
            f.write(stand_in_bytes(os.path.basename(path), size))
    try:
        check_tree(work)
    except PayloadError:
        shutil.rmtree(work)
        raise
    if os.path.lexists(out):
        shutil.rmtree(out)
    os.rename(work, out)
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write(out + "\n")


def main(argv):
    parser = argparse.ArgumentParser(description="Builds the demo payload tree.")
    parser.add_argument("--tree", required=True, help="the static files of the tree")
    parser.add_argument("--docs", required=True, help="the text sources of the documents")
    parser.add_argument("--setup", required=True, help="the built sample installer")
    parser.add_argument("--out", required=True, help="the payload folder to write")
    parser.add_argument("--stamp", help="a file to write when the payload is complete")
    args = parser.parse_args(argv[1:])
    try:
        build(args)
    except (OSError, PayloadError, make_pdf.SourceError) as error:
        sys.stderr.write("make_payload.py: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
