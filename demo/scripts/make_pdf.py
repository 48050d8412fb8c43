#!/usr/bin/env python3
"""Renders a document of the demo payload from its text source into a PDF 1.4 file.

The PDF is written by hand: the standard Helvetica and Courier fonts (no embedding), one
Flate-compressed content stream per page, a cross-reference table. The output depends only on
the source, so a build gives the same bytes every time.

Source markup, one block per paragraph (blocks are separated by blank lines):
    %title TEXT      document title (cover page and running header)
    %subtitle TEXT   cover subtitle
    # TEXT           section heading          ## TEXT   subsection heading
    - TEXT           bullet item              1. TEXT   numbered item (any number)
    > TEXT           note, set off in a box   $ TEXT    a command line, in Courier
    ---page          start a new page
    anything else    paragraph text; its lines are joined

Usage: make_pdf.py SOURCE.txt OUTPUT.pdf
"""

import sys
import zlib

PAGE_W, PAGE_H = 595, 842
MARGIN_L, MARGIN_R, MARGIN_TOP, MARGIN_BOTTOM = 72, 72, 86, 76
TEXT_W = PAGE_W - MARGIN_L - MARGIN_R

NAVY = (0x1B / 255, 0x2A / 255, 0x73 / 255)
RED = (0xB0 / 255, 0, 0)
SLATE = (0.35, 0.40, 0.50)
INK = (0.10, 0.10, 0.12)

# Advance widths (1/1000 em) of the characters 32..126 in Helvetica and Helvetica-Bold.
HELVETICA = [
    278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722,
    722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722,
    667, 944, 667, 667, 611, 278, 278, 278, 469, 556, 222, 556, 556, 500, 556, 556, 278, 556,
    556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,
    500, 334, 260, 334, 584]
HELVETICA_BOLD = [
    278, 333, 474, 556, 556, 889, 722, 278, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722,
    722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722,
    667, 944, 667, 667, 611, 333, 278, 333, 584, 556, 278, 556, 611, 556, 611, 556, 333, 611,
    611, 278, 278, 556, 278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556,
    500, 389, 280, 389, 584]
# The few characters beyond ASCII that the sources use: WinAnsi code and width (same in both).
EXTRA = {"\u2022": (0x95, 350), "\u2013": (0x96, 556), "\u2014": (0x97, 1000),
         "\u00b7": (0xB7, 278), "\u00a9": (0xA9, 737), "\u2019": (0x92, 222)}

FONTS = {"F1": ("Helvetica", HELVETICA), "F2": ("Helvetica-Bold", HELVETICA_BOLD),
         "F3": ("Helvetica-Oblique", HELVETICA), "F4": ("Courier", None)}


class SourceError(Exception):
    pass


def char_width(font, ch):
    table = FONTS[font][1]
    if table is None:
        return 600
    if ch in EXTRA:
        return EXTRA[ch][1]
    code = ord(ch)
    if 32 <= code <= 126:
        return table[code - 32]
    raise SourceError("character %r cannot be set in %s" % (ch, FONTS[font][0]))


def text_width(font, size, text):
    return sum(char_width(font, ch) for ch in text) * size / 1000.0


def pdf_string(text):
    """A PDF literal string of the text in WinAnsi encoding."""
    out = bytearray(b"(")
    for ch in text:
        code = EXTRA[ch][0] if ch in EXTRA else ord(ch)
        if code > 255:
            raise SourceError("character %r has no WinAnsi code" % ch)
        if ch in "\\()":
            out += b"\\"
        out.append(code)
    out += b")"
    return bytes(out)


def wrap(font, size, text, width):
    lines, line = [], ""
    for word in text.split():
        trial = word if not line else line + " " + word
        if line and text_width(font, size, trial) > width:
            lines.append(line)
            line = word
        else:
            line = trial
    if line:
        lines.append(line)
    return lines


class Page:
    def __init__(self):
        self.ops = []

    def colour(self, rgb, stroke=False):
        self.ops.append(b"%.3f %.3f %.3f %s" % (rgb[0], rgb[1], rgb[2], b"RG" if stroke else b"rg"))

    def rect(self, x, y, w, h, rgb):
        self.colour(rgb)
        self.ops.append(b"%.2f %.2f %.2f %.2f re f" % (x, y, w, h))

    def line(self, x1, y1, x2, y2, rgb, width=0.6):
        self.colour(rgb, stroke=True)
        self.ops.append(b"%.2f w %.2f %.2f m %.2f %.2f l S" % (width, x1, y1, x2, y2))

    def text(self, x, y, font, size, text, rgb=INK, spacing=0.0):
        self.colour(rgb)
        self.ops.append(b"BT /%s %.1f Tf %.2f Tc %.2f %.2f Td %s Tj ET"
                        % (font.encode(), size, spacing, x, y, pdf_string(text)))

    def content(self):
        return b"\n".join(self.ops) + b"\n"


class Layout:
    """Flows the blocks of a document onto pages, top to bottom."""

    def __init__(self, title, subtitle):
        self.title, self.subtitle = title, subtitle
        self.pages = []
        self.new_page()
        self.draw_cover()

    def new_page(self):
        self.page = Page()
        self.pages.append(self.page)
        self.y = PAGE_H - MARGIN_TOP

    def need(self, height):
        if self.y - height < MARGIN_BOTTOM:
            self.new_page()

    def draw_cover(self):
        p = self.page
        p.rect(0, PAGE_H - 150, PAGE_W, 150, NAVY)
        p.rect(0, PAGE_H - 154, PAGE_W, 4, RED)
        p.text(MARGIN_L, PAGE_H - 62, "F2", 13, "VELMORA", (1, 1, 1), spacing=2.6)
        p.text(MARGIN_L + 88, PAGE_H - 62, "F1", 13, "SYSTEMS", (0.78, 0.84, 0.96), spacing=2.6)
        p.text(MARGIN_L, PAGE_H - 118, "F2", 26, self.title, (1, 1, 1))
        self.y = PAGE_H - 196
        if self.subtitle:
            p.text(MARGIN_L, self.y, "F1", 13, self.subtitle, SLATE)
            self.y -= 18
        p.text(MARGIN_L, self.y, "F1", 10, "Velmora 3.2 \u00b7 Server and Client", SLATE)
        self.y -= 34

    def heading(self, text, level):
        size = 16 if level == 1 else 12
        before = 22 if level == 1 else 14
        self.need(before + size + 40)
        if self.y < PAGE_H - MARGIN_TOP:
            self.y -= before
        self.y -= size
        self.page.text(MARGIN_L, self.y, "F2", size, text, NAVY if level == 1 else INK)
        if level == 1:
            self.page.line(MARGIN_L, self.y - 6, MARGIN_L + TEXT_W, self.y - 6, (0.80, 0.83, 0.90))
            self.y -= 6
        self.y -= 8

    def paragraph(self, text, font="F1", size=10.5, indent=0, marker=None, rgb=INK):
        leading = size * 1.45
        lines = wrap(font, size, text, TEXT_W - indent)
        for i, line in enumerate(lines):
            self.need(leading)
            self.y -= leading
            if i == 0 and marker:
                self.page.text(MARGIN_L + indent - 14, self.y, "F2" if marker[0].isdigit() else "F1",
                               size, marker, RED if marker == "\u2022" else NAVY)
            self.page.text(MARGIN_L + indent, self.y, font, size, line, rgb)
        self.y -= 5

    def note(self, text):
        size, leading = 10, 14.5
        lines = wrap("F3", size, text, TEXT_W - 28)
        height = leading * len(lines) + 14
        self.need(height + 6)
        top = self.y - 4
        self.page.rect(MARGIN_L, top - height, TEXT_W, height, (0.93, 0.95, 0.99))
        self.page.rect(MARGIN_L, top - height, 3, height, NAVY)
        y = top - 6
        for line in lines:
            y -= leading
            self.page.text(MARGIN_L + 16, y + 2, "F3", size, line, (0.15, 0.20, 0.40))
        self.y = top - height - 9

    def command(self, text):
        size, leading = 9.5, 15
        self.need(leading + 8)
        top = self.y - 2
        self.page.rect(MARGIN_L + 14, top - leading - 4, TEXT_W - 14, leading + 4, (0.95, 0.95, 0.96))
        self.page.text(MARGIN_L + 22, top - leading + 2, "F4", size, text, INK)
        self.y = top - leading - 10

    def finish(self):
        """Running header and footer, now that the number of pages is known."""
        total = len(self.pages)
        for number, page in enumerate(self.pages, 1):
            if number > 1:
                page.text(MARGIN_L, PAGE_H - 50, "F2", 8.5, self.title,
                          SLATE)
                right = "Velmora Systems"
                page.text(PAGE_W - MARGIN_R - text_width("F1", 8.5, right), PAGE_H - 50, "F1",
                          8.5, right, SLATE)
                page.line(MARGIN_L, PAGE_H - 57, PAGE_W - MARGIN_R, PAGE_H - 57, RED, 0.8)
            page.line(MARGIN_L, 54, PAGE_W - MARGIN_R, 54, (0.80, 0.83, 0.90))
            page.text(MARGIN_L, 40, "F1", 8, "www.velmora.example  \u00b7  support@velmora.example",
                      SLATE)
            label = "Page %d of %d" % (number, total)
            page.text(PAGE_W - MARGIN_R - text_width("F1", 8, label), 40, "F1", 8, label, SLATE)


def parse_blocks(source):
    """Splits the source into (kind, text) blocks; returns the title, subtitle and blocks."""
    title, subtitle, blocks, current = None, None, [], []
    item_open = False  # the last block is an item that further lines continue

    def flush():
        if current:
            blocks.append(("para", " ".join(current)))
            current.clear()

    markers = (("## ", "h2"), ("# ", "h1"), ("- ", "bullet"), ("> ", "note"), ("$ ", "command"))
    for number, raw in enumerate(source.splitlines(), 1):
        line = raw.strip()
        first = line.split(" ", 1)[0]
        kind = next((k for m, k in markers if line.startswith(m)), None)
        if not line:
            flush()
            item_open = False
        elif line.startswith("%title "):
            title = line[7:].strip()
        elif line.startswith("%subtitle "):
            subtitle = line[10:].strip()
        elif line.startswith("%"):
            raise SourceError("line %d: unknown directive %s" % (number, first))
        elif line == "---page":
            flush()
            blocks.append(("page", ""))
            item_open = False
        elif kind:
            flush()
            blocks.append((kind, line[len(first) + 1:].strip()))
            item_open = kind in ("bullet", "note")
        elif first.endswith(".") and first[:-1].isdigit() and " " in line:
            flush()
            blocks.append(("numbered:" + first, line[len(first) + 1:].strip()))
            item_open = True
        elif item_open:
            kind, text = blocks[-1]
            blocks[-1] = (kind, text + " " + line)
        else:
            current.append(line)
    flush()
    if not title:
        raise SourceError("the source has no %title line")
    return title, subtitle, blocks


def lay_out(title, subtitle, blocks):
    layout = Layout(title, subtitle)
    previous = None
    for kind, text in blocks:
        if kind == "page":
            layout.new_page()
        elif kind == "h1":
            layout.heading(text, 1)
        elif kind == "h2":
            layout.heading(text, 2)
        elif kind == "bullet":
            layout.paragraph(text, indent=16, marker="\u2022")
            layout.y += 3
        elif kind.startswith("numbered:"):
            layout.paragraph(text, indent=18, marker=kind.split(":", 1)[1])
            layout.y += 2
        elif kind == "note":
            layout.note(text)
        elif kind == "command":
            layout.command(text)
        else:
            if previous == "bullet" or (previous or "").startswith("numbered:"):
                layout.y -= 4
            layout.paragraph(text)
        previous = kind
    layout.finish()
    return layout.pages


def write_pdf(title, pages, out):
    objects = []  # object bodies; object n is objects[n - 1]

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    pages_obj = add(None)
    font_ids = {}
    for name, (base, _) in FONTS.items():
        encoding = b"" if base == "Courier" else b" /Encoding /WinAnsiEncoding"
        font_ids[name] = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /%s%s >>"
                             % (base.encode(), encoding))
    fonts = b" ".join(b"/%s %d 0 R" % (n.encode(), i) for n, i in font_ids.items())
    info = add(b"<< /Title %s /Author (Velmora Systems) /Subject (Velmora 3.2) "
               b"/Creator (Velmora documentation build) /Producer (make_pdf.py) "
               b"/CreationDate (D:20260301120000Z) >>" % pdf_string(title))
    kids = []
    for page in pages:
        data = zlib.compress(page.content(), 9)
        stream = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream"
                     % (len(data), data))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] "
                        b"/Resources << /Font << %s >> /ProcSet [/PDF /Text] >> "
                        b"/Contents %d 0 R >>" % (pages_obj, PAGE_W, PAGE_H, fonts, stream)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages_obj
    objects[pages_obj - 1] = (b"<< /Type /Pages /Kids [%s] /Count %d >>"
                              % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))

    output = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(output))
        output += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(output)
    output += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        output += b"%010d 00000 n \n" % offset
    output += (b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
               % (len(objects) + 1, catalog, info, xref))
    out.write(output)


def render(source_path, output_path):
    with open(source_path, encoding="utf-8") as f:
        title, subtitle, blocks = parse_blocks(f.read())
    pages = lay_out(title, subtitle, blocks)
    with open(output_path, "wb") as out:
        write_pdf(title, pages, out)
    return len(pages)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_pdf.py SOURCE.txt OUTPUT.pdf\n")
        return 2
    try:
        render(argv[1], argv[2])
    except (OSError, SourceError) as error:
        sys.stderr.write("make_pdf.py: %s: %s\n" % (argv[1], error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
