#!/usr/bin/env python3
"""Writes resources/res/adb_restore.png, the picture of the adb restore instruction.

Two phone screens with numbered captions: 1, the phone's full-restore screen, where the password
field is left empty and "RESTORE MY DATA" is pressed (marked in red); 2, the home screen with the
system's notice that the restore has ended (marked), and the note to wait for it. Drawn with the
canvas and pixel font of make_backup_pictures.py. Standard library only.

    python3 tools/make_adb_restore_picture.py [output folder]
"""
import os
import sys

from make_adb_backup_picture import screen, two_steps
from make_backup_pictures import BLUE, GREY, INK, LINE, PANEL, RED, WHITE


def confirm_screen(c, x, y):
    w = screen(c, x, y, "FULL RESTORE")
    c.text(x + 20, y + 72, "PASSWORD", GREY)
    # The empty password field: leave it empty.
    c.rect(x + 20, y + 92, w - 40, 28, WHITE)
    c.frame(x + 20, y + 92, w - 40, 28, LINE, 1)
    c.text(x + 20, y + 136, "NO PASSWORD", INK)
    # The two buttons; the one to press is marked.
    c.rect(x + 20, y + 190, w - 40, 30, LINE)
    c.text(x + 36, y + 198, "DO NOT RESTORE", INK)
    c.rect(x + 20, y + 230, w - 40, 30, BLUE)
    c.text(x + 26, y + 238, "RESTORE MY DATA", WHITE)
    c.frame(x + 16, y + 226, w - 32, 38, RED, 3)


def home_screen(c, x, y):
    w = screen(c, x, y, "HOME")
    # App icons.
    for row in range(2):
        for col in range(4):
            c.rect(x + 24 + col * 48, y + 74 + row * 48, 34, 34, LINE)
    # The system's notice at the bottom, marked.
    c.rect(x + 20, y + 170, w - 40, 40, PANEL)
    c.frame(x + 20, y + 170, w - 40, 40, LINE, 1)
    c.text(x + 28, y + 184, "RESTORE ENDED", INK)
    c.frame(x + 16, y + 166, w - 32, 48, RED, 3)
    c.text(x + 20, y + 224, "WAIT UNTIL", RED)
    c.text(x + 20, y + 244, "IT IS DONE", RED)


def picture():
    c = two_steps("PRESS RESTORE", "WAIT")
    confirm_screen(c, 15, 40)
    home_screen(c, 310, 40)
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "res")
    with open(os.path.join(out, "adb_restore.png"), "wb") as f:
        f.write(picture().png())


if __name__ == "__main__":
    main()
