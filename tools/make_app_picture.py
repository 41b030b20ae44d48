#!/usr/bin/env python3
"""Draws the application picture resources/res/app.png (128 x 128): a rounded blue square
holding a white speech bubble. Plain Python (zlib only), so it runs anywhere."""
import os
import struct
import zlib

SIZE = 128


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def pixel(x, y):
    if not inside_rounded(x, y, 4, 4, 123, 123, 24):
        return (0, 0, 0, 0)
    bubble = inside_rounded(x, y, 24, 28, 104, 84, 18)
    tail = 40 <= x <= 64 and 84 <= y <= 104 and (x - 40) >= (y - 84) * 1.2
    if bubble or tail:
        return (255, 255, 255, 255)
    shade = int(40 * y / SIZE)
    return (30 + shade, 120 + shade, 200, 255)


def main():
    raw = b"".join(
        b"\x00" + b"".join(struct.pack("BBBB", *pixel(x, y)) for x in range(SIZE))
        for y in range(SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    out = os.path.join(os.path.dirname(__file__), "..", "resources", "res", "app.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
