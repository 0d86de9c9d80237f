#!/usr/bin/env python3
"""Draws the program's pictures and icons from simple shapes into PNG and ICO files.

Usage: make-artwork.py OUTPUT_FOLDER

Writes orvel-logo.png (120 x 60; the window shows 110 x 50 of it from (5, 5)), orvel-splash.png
(500 x 300), orvel-program.ico with its yellow and red forms orvel-program-yellow.ico and
orvel-program-red.ico, and orvel-tree.ico (16 and 32 pixels each). Standard library only.
"""
import math
import os
import struct
import sys
import zlib

# Letters built of bars on a 5 x 7 grid: each row is a string of five cells.
GLYPHS = {
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
}

KEY = (30, 0, 30, 255)  # the main window's colour key: shows as see-through there


class Canvas:
    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.pixels = [list(fill) for _ in range(width * height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            r, g, b, a = colour
            cell = self.pixels[y * self.width + x]
            if a >= 255:
                cell[:] = [r, g, b, 255]
                return
            alpha = a / 255.0
            for i, value in enumerate((r, g, b)):
                cell[i] = int(round(cell[i] * (1 - alpha) + value * alpha))
            cell[3] = max(cell[3], a)

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.put(x, y, colour)

    def rounded_rect(self, x0, y0, x1, y1, radius, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                cx = min(max(x, x0 + radius), x1 - 1 - radius)
                cy = min(max(y, y0 + radius), y1 - 1 - radius)
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)

    def circle(self, cx, cy, radius, colour, inner=0.0):
        for y in range(int(cy - radius) - 1, int(cy + radius) + 2):
            for x in range(int(cx - radius) - 1, int(cx + radius) + 2):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if inner <= d <= radius:
                    self.put(x, y, colour)

    def vertical_gradient(self, top_colour, bottom_colour):
        for y in range(self.height):
            t = y / max(1, self.height - 1)
            colour = tuple(int(round(a + (b - a) * t)) for a, b in zip(top_colour, bottom_colour))
            for x in range(self.width):
                self.put(x, y, colour)

    def word(self, text, x, y, cell, colour, gap=1):
        for letter in text:
            rows = GLYPHS[letter]
            for row, cells in enumerate(rows):
                for column, on in enumerate(cells):
                    if on == "1":
                        self.rect(x + column * cell, y + row * cell, x + (column + 1) * cell, y + (row + 1) * cell,
                                  colour)
            x += (5 + gap) * cell

    def rows(self):
        for y in range(self.height):
            yield self.pixels[y * self.width:(y + 1) * self.width]


def png_bytes(canvas):
    raw = bytearray()
    for row in canvas.rows():
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def icon_image(canvas):
    """One icon image in the classic form: a 32-bit bottom-up DIB and its AND mask."""
    w, h = canvas.width, canvas.height
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((w + 31) // 32) * 4
    for y in range(h - 1, -1, -1):
        row = canvas.pixels[y * w:(y + 1) * w]
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def ico_bytes(canvases):
    images = [icon_image(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for canvas, image in zip(canvases, images):
        out += struct.pack("<BBBBHHII", canvas.width % 256, canvas.height % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def logo():
    canvas = Canvas(120, 60, KEY)
    canvas.rounded_rect(5, 5, 115, 55, 10, (20, 20, 20, 255))
    canvas.circle(26, 30, 16, (20, 225, 20, 255))
    canvas.circle(26, 30, 9, (20, 20, 20, 255))
    canvas.word("ORVEL", 48, 20, 2, (240, 240, 240, 255), gap=1)
    canvas.rect(48, 40, 106, 42, (20, 225, 20, 255))
    return canvas


def splash():
    canvas = Canvas(500, 300, (0, 0, 0, 255))
    canvas.vertical_gradient((10, 30, 90, 255), (0, 0, 10, 255))
    canvas.circle(250, 95, 70, (20, 225, 20, 255), inner=58)
    canvas.circle(250, 95, 40, (20, 225, 20, 120))
    canvas.word("ORVEL", 157, 80, 6, (240, 240, 240, 255), gap=1)
    canvas.rect(0, 236, 500, 300, (10, 10, 10, 255))
    return canvas


GREEN = (20, 225, 20, 255)
YELLOW = (240, 240, 0, 255)
RED = (240, 0, 0, 255)


def program_icon(size, ring=GREEN):
    """The program's icon; the notification area shows it yellow or red when the backup is old."""
    canvas = Canvas(size, size, (0, 0, 0, 0))
    centre = size / 2.0
    canvas.circle(centre, centre, size / 2.0 - 0.5, (20, 20, 20, 255))
    canvas.circle(centre, centre, size * 0.40, ring, inner=size * 0.22)
    return canvas


def tree_icon(size):
    canvas = Canvas(size, size, (0, 0, 0, 0))
    s = size / 16.0
    canvas.rounded_rect(int(1 * s), int(3 * s), int(8 * s), int(6 * s), max(1, int(s)), (200, 160, 40, 255))
    canvas.rounded_rect(int(1 * s), int(5 * s), int(15 * s), int(14 * s), max(1, int(s)), (240, 200, 60, 255))
    canvas.rect(int(3 * s), int(9 * s), int(13 * s), int(10 * s), (20, 160, 20, 255))
    return canvas


def write(path, data):
    # Written aside and moved: a build never reads half a file.
    partial = path + ".part"
    with open(partial, "wb") as out:
        out.write(data)
    os.replace(partial, path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "orvel-logo.png"), png_bytes(logo()))
    write(os.path.join(folder, "orvel-splash.png"), png_bytes(splash()))
    write(os.path.join(folder, "orvel-program.ico"), ico_bytes([program_icon(16), program_icon(32)]))
    write(os.path.join(folder, "orvel-program-yellow.ico"),
          ico_bytes([program_icon(16, YELLOW), program_icon(32, YELLOW)]))
    write(os.path.join(folder, "orvel-program-red.ico"), ico_bytes([program_icon(16, RED), program_icon(32, RED)]))
    write(os.path.join(folder, "orvel-tree.ico"), ico_bytes([tree_icon(16), tree_icon(32)]))


if __name__ == "__main__":
    main()
