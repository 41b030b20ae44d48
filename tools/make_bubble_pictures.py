#!/usr/bin/python3
"""Draws the pictures of the bubble page's style sheet into assets/kikbb/.

bb1_01.png .. bb1_09.png  the nine parts of a received message's bubble (white)
bb2_01.png .. bb2_09.png  the nine parts of a bubble of the phone's owner (light blue)
empty_photo.jpg           the placeholder shown where a message's picture is missing

The nine parts are numbered row by row: 01 top left, 02 top middle, 03 top right, 04 middle left,
05 middle, 06 middle right, 07 bottom left, 08 bottom middle, 09 bottom right. Each is a square
of CELL pixels cut from one bubble drawn at four times the size and scaled down, so the edges are
smooth; kikbb/style.css places the corners and repeats the edges and the middle. The corner next
to the writer is nearly square, the rest are round. Needs python3-pil (in scripts/setup).

    /usr/bin/python3 tools/make_bubble_pictures.py [assets folder]
"""
import os
import sys

from PIL import Image, ImageDraw

CELL = 12  # must match kikbb/style.css
SCALE = 4

BUBBLES = {
    # name: (fill, border, the corner drawn nearly square)
    "bb1": ((255, 255, 255), (196, 204, 214), "top_left"),
    "bb2": ((214, 236, 255), (150, 193, 232), "top_right"),
}


def bubble(fill, border, sharp):
    side = 3 * CELL * SCALE
    img = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    radius = 10 * SCALE
    box = (0, 0, side - 1, side - 1)
    draw.rounded_rectangle(box, radius=radius, fill=fill + (255,), outline=border + (255,),
                           width=SCALE)
    # One corner nearly square: paint a small-radius rectangle over that quarter.
    half = side // 2
    corner = {"top_left": (0, 0, half, half), "top_right": (half, 0, side - 1, half)}[sharp]
    x0, y0, x1, y1 = corner
    patch = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    ImageDraw.Draw(patch).rounded_rectangle(box, radius=2 * SCALE, fill=fill + (255,),
                                            outline=border + (255,), width=SCALE)
    img.paste(patch.crop(corner), (x0, y0))
    return img.resize((3 * CELL, 3 * CELL), Image.LANCZOS)


def empty_photo(path):
    size = 128
    img = Image.new("RGB", (size * SCALE, size * SCALE), (226, 230, 235))
    d = ImageDraw.Draw(img)
    s = SCALE
    d.rounded_rectangle((24 * s, 32 * s, 104 * s, 96 * s), radius=8 * s, outline=(160, 168, 178),
                        width=4 * s, fill=(240, 242, 245))
    d.polygon([(32 * s, 88 * s), (56 * s, 58 * s), (72 * s, 76 * s), (82 * s, 66 * s),
               (96 * s, 88 * s)], fill=(170, 178, 188))
    d.ellipse((78 * s, 42 * s, 90 * s, 54 * s), fill=(190, 198, 208))
    img.resize((size, size), Image.LANCZOS).save(path, quality=90, optimize=True)


def main():
    assets = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "assets")
    out = os.path.join(assets, "kikbb")
    os.makedirs(out, exist_ok=True)
    for name, (fill, border, sharp) in BUBBLES.items():
        whole = bubble(fill, border, sharp)
        for row in range(3):
            for col in range(3):
                part = whole.crop((col * CELL, row * CELL, (col + 1) * CELL, (row + 1) * CELL))
                part.save(os.path.join(out, "%s_%02d.png" % (name, row * 3 + col + 1)),
                          optimize=True)
    empty_photo(os.path.join(out, "empty_photo.jpg"))


if __name__ == "__main__":
    main()
