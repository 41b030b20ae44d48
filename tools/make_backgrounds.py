#!/usr/bin/env python3
"""Writes the two background pictures of the style sheet into resources/.

sub_bg.jpg  - the top of every dialog and message box: a soft blue band fading into white.
main_bg.jpg - the top of the main window behind the menu bar and toolbar.

Both are PNG data (Qt reads the picture by its content, whatever the name says), made here so
that the program carries no picture it did not make. Standard library only.

    python3 tools/make_backgrounds.py [output folder]
"""
import os
import struct
import sys
import zlib


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def smooth(t):
    t = min(max(t, 0.0), 1.0)
    return t * t * (3 - 2 * t)


def gradient(width, height, top, bottom, right_fade, band):
    """Vertical fade from top to bottom over the first `band` rows (white below), and a
    gentle fade toward white along x, `right_fade` strong at the right edge."""
    white = (255, 255, 255)
    rows = []
    for y in range(height):
        base = mix(top, bottom, smooth(y / max(band - 1, 1)))
        row = bytearray()
        for x in range(width):
            row += bytes(mix(base, white, right_fade * smooth(x / max(width - 1, 1))))
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = bytearray()
    for row in rows:
        # Filter "Sub": each byte minus the byte of the pixel to its left.
        raw.append(1)
        for i, value in enumerate(row):
            left = row[i - 3] if i >= 3 else 0
            raw.append((value - left) & 0xFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    pictures = {
        "sub_bg.jpg": (640, 96, (0xD6, 0xE8, 0xFB), (0xFF, 0xFF, 0xFF), 0.35, 96),
        "main_bg.jpg": (1600, 110, (0xC4, 0xDD, 0xF8), (0xFF, 0xFF, 0xFF), 0.45, 110),
    }
    for name, (w, h, top, bottom, fade, band) in pictures.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(w, h, gradient(w, h, top, bottom, fade, band)))


if __name__ == "__main__":
    main()
