"""Pictures as pixels: screenshots and image files read as 8-bit RGB, and the luminance of a
pixel."""

from .processes import run


def read_ppm(data):
    """The Image of a binary PPM with maxval 255."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    w, h = int(fields[1]), int(fields[2])
    return Image(w, h, data[pos : pos + 3 * w * h])


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i : i + 3])

    def region(self, x0, y0, x1, y1, step=1):
        for y in range(y0, y1, step):
            for x in range(x0, x1, step):
                yield self.pixel(x, y)


def decode_image(path):
    return read_ppm(run(["convert", path, "-depth", "8", "ppm:-"]).stdout)


def screenshot(window=None):
    target = "root" if window is None else str(window)
    return read_ppm(run(["import", "-window", target, "-depth", "8", "ppm:-"]).stdout)


def luminance(p):
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]
