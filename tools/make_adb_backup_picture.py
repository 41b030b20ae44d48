#!/usr/bin/env python3
"""Writes resources/res/adb_backup.png, the picture of the adb backup instruction.

Two phone screens side by side: the phone's full-backup screen, where the password field is
left empty and "BACK UP MY DATA" is pressed (marked in red), and the same screen while the
backup runs, with the note to wait until it is done. Drawn with the canvas and pixel font of
make_backup_pictures.py. Standard library only.

    python3 tools/make_adb_backup_picture.py [output folder]
"""
import os
import sys

from make_backup_pictures import (BLUE, BODY, GLYPHS, GREY, INK, LINE, PANEL, RED, WHITE,
                                  Canvas)

# The two step numbers, in the same 5x7 form.
GLYPHS.setdefault("1", "..#...##....#....#....#....#...###.")
GLYPHS.setdefault("2", ".###.#...#....#...#...#...#....#####")


def screen(c, x, y, title):
    w = 230
    c.rect(x, y, w, 300, BODY)
    c.rect(x + 10, y + 24, w - 20, 252, PANEL)
    c.rect(x + w // 2 - 20, y + 10, 40, 5, GREY)
    c.text(x + w // 2 - len(title) * 6, y + 34, title, INK)
    c.rect(x + 10, y + 58, w - 20, 1, LINE)
    return w


def two_steps(first="", second=""):
    """A canvas for two phone screens (at x 15 and 310, y 40): the step numbers with their
    captions above them and the arrow from the first screen to the second."""
    c = Canvas(560, 360, WHITE)
    c.text(20, 8, "1", RED, 3)
    c.text(56, 14, first, RED)
    c.rect(252, 188, 34, 4, RED)
    for i in range(10):
        c.rect(278 + i, 180 + i, 2, 20 - 2 * i, RED)
    c.text(316, 8, "2", RED, 3)
    c.text(352, 14, second, RED)
    return c


def confirm_screen(c, x, y):
    w = screen(c, x, y, "FULL BACKUP")
    c.text(x + 20, y + 72, "PASSWORD", GREY)
    # The empty password field, marked: leave it empty.
    c.rect(x + 20, y + 92, w - 40, 28, WHITE)
    c.frame(x + 20, y + 92, w - 40, 28, LINE, 1)
    c.frame(x + 16, y + 88, w - 32, 36, RED, 3)
    c.text(x + 20, y + 136, "NO PASSWORD", INK)
    # The two buttons; the one to press is marked.
    c.rect(x + 20, y + 190, w - 40, 30, LINE)
    c.text(x + 36, y + 198, "DO NOT BACK UP", INK)
    c.rect(x + 20, y + 230, w - 40, 30, BLUE)
    c.text(x + 26, y + 238, "BACK UP MY DATA", WHITE)
    c.frame(x + 16, y + 226, w - 32, 38, RED, 3)


def progress_screen(c, x, y):
    w = screen(c, x, y, "FULL BACKUP")
    c.text(x + 20, y + 80, "BACKUP", INK)
    c.text(x + 20, y + 100, "IN PROGRESS", INK)
    c.rect(x + 20, y + 132, w - 40, 10, LINE)
    c.rect(x + 20, y + 132, (w - 40) * 3 // 5, 10, BLUE)
    c.text(x + 20, y + 176, "PLEASE WAIT", RED)
    c.text(x + 20, y + 196, "UNTIL IT IS", RED)
    c.text(x + 20, y + 216, "DONE", RED)


def picture():
    c = two_steps()
    confirm_screen(c, 15, 40)
    progress_screen(c, 310, 40)
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "res")
    with open(os.path.join(out, "adb_backup.png"), "wb") as f:
        f.write(picture().png())


if __name__ == "__main__":
    main()
