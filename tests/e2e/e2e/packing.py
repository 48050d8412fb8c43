"""Launchers made for a test: packed by velmora-pack as a vendor makes one, or written by hand by
the documented resource table for what velmora-pack refuses; the records of an archive."""

import os
import struct
import zlib

from .inputs import path_of
from .processes import run


def pack_launcher(out, lang="en", payload=None, archive=None, image=None, icon=None, stub=None):
    """A launcher from the stub (by default the launcher's own) with velmora-pack, as a vendor
    makes one."""
    argv = [path_of("PACK"), "launcher", "--stub", stub or path_of("STUB")]
    argv += ["--archive", archive] if archive else ["--payload", payload or path_of("PAYLOAD")]
    argv += ["--lang", lang, "--image", image or path_of("IMAGE"), "--icon", icon or path_of("ICON")]
    argv += ["-o", out]
    run(argv)
    return out


def read_resource_table(path):
    """{(type, id): (offset, size)} of a launcher, by the documented table layout."""
    with open(path, "rb") as f:
        data = f.read()
    magic, dir_offset, dir_size, count, _stub = struct.unpack("<8sIIII", data[-24:])
    if magic != b"VLMRSRC1":
        raise ValueError("no resource table")
    table = {}
    pos = dir_offset
    for _ in range(count):
        rid, offset, size, length = struct.unpack("<IIIB", data[pos : pos + 13])
        name = data[pos + 13 : pos + 13 + length].decode("ascii").upper()
        table[(name, rid)] = (offset, size)
        pos += 13 + length
    return table


def write_launcher(out, archive, lang=b"en", image=None, icon=None):
    """A launcher written by hand from the stub and the given resource bytes, by the documented
    table layout: for archives that velmora-pack rightly refuses to pack."""
    with open(path_of("STUB"), "rb") as f:
        data = bytearray(f.read())
    stub_size = len(data)
    with open(image or path_of("IMAGE"), "rb") as f:
        image_bytes = f.read()
    with open(icon or path_of("ICON"), "rb") as f:
        icon_bytes = f.read()
    directory = b""
    for rtype, rid, content in (
        (b"FILES", 131, archive),
        (b"FILES", 132, lang),
        (b"IMG", 129, image_bytes),
        (b"ICON", 128, icon_bytes),
    ):
        directory += struct.pack("<IIIB", rid, len(data), len(content), len(rtype)) + rtype
        data += content
    footer = struct.pack("<8sIIII", b"VLMRSRC1", len(data), len(directory), 4, stub_size)
    data += directory + footer
    with open(out, "wb") as f:
        f.write(data)
    os.chmod(out, 0o755)
    return out


def archive_of(records):
    """An archive resource around a record stream: N, then the zlib stream."""
    return struct.pack("<I", len(records)) + zlib.compress(records, 9)


def file_record(name, content):
    return b"\x01" + struct.pack("<II", len(content), len(name)) + name + content


def folder_record(name):
    return b"\x02" + struct.pack("<I", len(name)) + name


# What a sound record stream ends with.
END_RECORD = b"\x03"
