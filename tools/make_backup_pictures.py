#!/usr/bin/env python3
"""Writes the two pictures of the backup-settings warnings into resources/.

close_icloudbk.jpg    - the phone's iCloud settings: the Backup entry, then the iCloud Backup
                        switch, both marked in red.
close_itunesbkenc.jpg - the device summary of the desktop backup program with its
                        "Encrypt iPhone backup" box marked in red.

Both are PNG data (Qt reads the picture by its content, whatever the name says), drawn here
with a small built-in pixel font so that the program carries no picture it did not make.
Standard library only.

    python3 tools/make_backup_pictures.py [output folder]
"""
import os
import struct
import sys
import zlib

# 5x7 pixel glyphs, one string of 7 rows of 5 columns each ("#" = ink).
GLYPHS = {
    "A": ".###.#...##...#######...##...##...#",
    "B": "####.#...##...#####.#...##...#####.",
    "C": ".###.#...##....#....#....#...#.###.",
    "D": "####.#...##...##...##...##...#####.",
    "E": "######....#....####.#....#....#####",
    "F": "######....#....####.#....#....#....",
    "G": ".###.#...##....#.####...##...#.####",
    "H": "#...##...##...#######...##...##...#",
    "I": ".###...#....#....#....#....#...###.",
    "K": "#...##..#.#.#..##...#.#..#..#.#...#",
    "L": "#....#....#....#....#....#....#####",
    "M": "#...###.###.#.##...##...##...##...#",
    "N": "#...###..##.#.##..###...##...##...#",
    "O": ".###.#...##...##...##...##...#.###.",
    "P": "####.#...##...#####.#....#....#....",
    "R": "####.#...##...#####.#.#..#..#.#...#",
    "S": ".####.....#.....###.....#....#####.",
    "T": "#####..#....#....#....#....#....#..",
    "U": "#...##...##...##...##...##...#.###.",
    "W": "#...##...##...##.#.##.#.###.###...#",
    "Y": "#...##...#.#.#...#....#....#....#..",
    ">": "#.....#.....#.....#...#...#...#....",
    " ": "." * 35,
}


class Canvas:
    def __init__(self, width, height, colour):
        self.w, self.h = width, height
        self.px = [bytearray(bytes(colour) * width) for _ in range(height)]

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][3 * x:3 * x + 3] = bytes(c)

    def rect(self, x, y, w, h, c):
        for j in range(max(y, 0), min(y + h, self.h)):
            for i in range(max(x, 0), min(x + w, self.w)):
                self.px[j][3 * i:3 * i + 3] = bytes(c)

    def frame(self, x, y, w, h, c, t=1):
        self.rect(x, y, w, t, c)
        self.rect(x, y + h - t, w, t, c)
        self.rect(x, y, t, h, c)
        self.rect(x + w - t, y, t, h, c)

    def disc(self, cx, cy, r, c):
        for j in range(-r, r + 1):
            for i in range(-r, r + 1):
                if i * i + j * j <= r * r:
                    self.dot(cx + i, cy + j, c)

    def ring(self, cx, cy, rx, ry, c, t=3):
        for j in range(-ry - t, ry + t + 1):
            for i in range(-rx - t, rx + t + 1):
                outer = (i / (rx + t)) ** 2 + (j / (ry + t)) ** 2
                inner = (i / max(rx, 1)) ** 2 + (j / max(ry, 1)) ** 2
                if outer <= 1.0 and inner >= 1.0:
                    self.dot(cx + i, cy + j, c)

    def text(self, x, y, s, c, scale=2):
        for ch in s.upper():
            g = GLYPHS.get(ch, GLYPHS[" "])
            for row in range(7):
                for col in range(5):
                    if g[row * 5 + col] == "#":
                        self.rect(x + col * scale, y + row * scale, scale, scale, c)
            x += 6 * scale
        return x

    def png(self):
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        raw = bytearray()
        for row in self.px:
            raw.append(0)
            raw += row
        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


WHITE = (255, 255, 255)
INK = (40, 40, 48)
GREY = (150, 150, 158)
LINE = (220, 220, 226)
PANEL = (242, 242, 247)
BODY = (30, 30, 34)
RED = (222, 40, 40)
GREEN = (76, 200, 96)
BLUE = (0, 122, 255)


def phone(c, x, y, title, rows, mark):
    """One phone screen with a title bar and rows; mark = (row index, "row" or "switch")."""
    w = 230
    c.rect(x, y, w, 300, BODY)
    c.rect(x + 10, y + 24, w - 20, 252, PANEL)
    c.rect(x + w // 2 - 20, y + 10, 40, 5, GREY)
    c.text(x + w // 2 - len(title) * 6, y + 34, title, INK)
    top = y + 64
    for i, (label, on) in enumerate(rows):
        ry = top + i * 34
        c.rect(x + 10, ry, w - 20, 33, WHITE)
        c.rect(x + 10, ry + 33, w - 20, 1, LINE)
        c.text(x + 18, ry + 10, label, INK)
        if on is None:
            c.text(x + w - 26, ry + 10, ">", GREY)
        else:
            c.rect(x + w - 54, ry + 9, 34, 16, GREEN if on else LINE)
            c.disc(x + w - (29 if on else 46), ry + 17, 7, WHITE)
        if mark and mark[0] == i:
            if mark[1] == "row":
                c.frame(x + 12, ry + 2, w - 24, 30, RED, 3)
            else:
                c.ring(x + w - 37, ry + 17, 20, 12, RED)


def icloud_picture():
    c = Canvas(540, 330, WHITE)
    phone(c, 15, 15, "ICLOUD",
          [("PHOTOS", None), ("MAIL", True), ("CONTACTS", True), ("BACKUP", None)], (3, "row"))
    # Arrow from the first screen to the second.
    c.rect(250, 163, 30, 4, RED)
    for i in range(10):
        c.rect(272 + i, 155 + i, 2, 20 - 2 * i, RED)
    phone(c, 295, 15, "BACKUP", [("ICLOUD BACKUP", True)], (0, "switch"))
    return c


def encryption_picture():
    c = Canvas(500, 230, WHITE)
    c.rect(0, 0, 500, 36, (236, 236, 240))
    c.rect(0, 36, 500, 1, LINE)
    c.text(16, 11, "SUMMARY", INK)
    c.text(16, 56, "BACKUPS", INK, 3)
    # Two radio buttons, the second chosen.
    for i, label in enumerate(["ICLOUD", "THIS COMPUTER"]):
        y = 96 + i * 30
        c.disc(30, y + 7, 8, GREY)
        c.disc(30, y + 7, 6, WHITE)
        if i == 1:
            c.disc(30, y + 7, 4, BLUE)
        c.text(46, y, label, INK)
    # The encryption box, ticked and marked.
    y = 170
    c.rect(24, y - 1, 16, 16, BLUE)
    for i in range(5):
        c.rect(28 + i, y + 6 + i, 2, 2, WHITE)
    for i in range(7):
        c.rect(33 + i, y + 10 - i, 2, 2, WHITE)
    c.text(50, y, "ENCRYPT IPHONE BACKUP", INK)
    c.frame(14, y - 12, 322, 40, RED, 3)
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    for name, make in (("close_icloudbk.jpg", icloud_picture),
                       ("close_itunesbkenc.jpg", encryption_picture)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(make().png())


if __name__ == "__main__":
    main()
