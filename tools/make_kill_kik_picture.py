#!/usr/bin/env python3
"""Writes resources/res/kill_kik.png, the picture of closing the messenger on an iPhone.

Two phone screens with numbered captions: 1, the app switcher, opened by a double press of the
home button (marked), with the messenger's card among the open apps (marked in red); 2, the
same card swiped up off the screen (arrow), with the note that the messenger is then closed.
Drawn with the canvas and pixel font of make_backup_pictures.py. Standard library only.

    python3 tools/make_kill_kik_picture.py [output folder]
"""
import os
import sys

from make_adb_backup_picture import screen, two_steps
from make_backup_pictures import BLUE, BODY, GREY, LINE, RED, WHITE


GREEN = (90, 200, 90)


def home_button(c, x, y, marked):
    c.disc(x + 115, y + 288, 8, GREY)
    c.disc(x + 115, y + 288, 6, BODY)
    if marked:
        c.ring(x + 115, y + 288, 16, 12, RED)


def card(c, x, y, title, colour):
    c.rect(x, y, 80, 150, WHITE)
    c.frame(x, y, 80, 150, LINE, 1)
    c.rect(x, y, 80, 24, colour)
    c.text(x + 40 - len(title) * 6, y + 6, title, WHITE)
    for i in range(4):
        c.rect(x + 8, y + 40 + i * 22, 64 - (i % 2) * 20, 8, LINE)


def switcher_screen(c, x, y):
    screen(c, x, y, "OPEN APPS")
    card(c, x + 20, y + 84, "MAIL", BLUE)
    card(c, x + 120, y + 84, "KIK", GREEN)
    c.frame(x + 116, y + 80, 88, 158, RED, 3)
    home_button(c, x, y, True)


def swipe_screen(c, x, y):
    screen(c, x, y, "OPEN APPS")
    card(c, x + 20, y + 84, "MAIL", BLUE)
    # The messenger's card on its way up off the screen.
    card(c, x + 120, y + 64, "KIK", GREEN)
    c.rect(x + 118, y + 62, 84, 3, RED)
    # Upward arrow beside the card.
    c.rect(x + 208, y + 90, 4, 120, RED)
    for i in range(9):
        c.rect(x + 210 - i, y + 80 + i, 2 * i + 2, 2, RED)
    c.text(x + 24, y + 244, "KIK CLOSED", RED)
    home_button(c, x, y, False)


def picture():
    c = two_steps("PRESS TWICE", "SWIPE UP")
    switcher_screen(c, 15, 40)
    swipe_screen(c, 310, 40)
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "res")
    with open(os.path.join(out, "kill_kik.png"), "wb") as f:
        f.write(picture().png())


if __name__ == "__main__":
    main()
