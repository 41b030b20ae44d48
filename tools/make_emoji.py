#!/usr/bin/python3
"""Draws the emoji and smiley pictures of the bubble page into assets/.

assets/emoji/<HEX>.png     one picture per code point that the program treats as an emoji
                           (model/emoji.cpp): U+E000 to U+E537, the 44 symbols listed there, and
                           U+1F000 to U+1F7FF; named by the upper-case hexadecimal code point.
assets/kikemoji/<hex>.png  one picture per smiley text of the messenger's smiley table
                           (android_kik/androidemoji.cpp), named by the lower-case hexadecimal of
                           the text's bytes (":)" gives 3a29.png).

The pictures are drawn from Debian's colour emoji font (fonts-noto-color-emoji, SIL Open Font
License 1.1). The private-use characters U+E000 to U+E537 are the older phone emoji set; each is
drawn as the standard emoji that Unicode's EmojiSources.txt (package unicode-data) maps its
carrier code to. A code point without a picture in the font gets a plain grey placeholder.
Needs python3-pil (with raqm, for flags and keycaps); all three packages are in scripts/setup.

    /usr/bin/python3 tools/make_emoji.py [assets folder]
"""
import os
import re
import sys
from multiprocessing import Pool

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
SOURCES = "/usr/share/unicode/EmojiSources.txt"
STRIKE = 109  # the font's only bitmap size
SIZE = 40  # pictures are shown at 20 CSS pixels (kikbb/style.css): sharp on 2x screens

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

def smiley_table():
    """The messenger's smiley table (smiley text -> its private-use character), read from the
    Android reader's table so the two cannot drift."""
    source = open(os.path.join(ROOT, "android_kik", "androidemoji.cpp"), encoding="utf-8").read()
    pairs = re.findall(r'\{\s*"((?:[^"\\]|\\.)+)",\s*"([0-9a-f]+)"\s*\}', source)
    table = {text.encode().decode("unicode_escape"): ord(bytes.fromhex(hex_).decode("utf-8"))
             for text, hex_ in pairs}
    assert len(table) == 20, table
    return table


def emoji_code_points():
    """The code points of model/emoji.cpp, read from its symbol table so the two cannot drift."""
    source = open(os.path.join(ROOT, "model", "emoji.cpp"), encoding="utf-8").read()
    table = re.search(r"kEmojiSymbols\[\]\s*=\s*\{(.*?)\};", source, re.S).group(1)
    symbols = [int(x, 16) for x in re.findall(r"0x([0-9A-Fa-f]+)", table)]
    assert len(symbols) == 44, symbols
    return list(range(0xE000, 0xE538)) + symbols + list(range(0x1F000, 0x1F800))


def carrier_to_private_use(sjis):
    """The private-use character of one carrier code of the older phone set (Shift-JIS form)."""
    lead, trail = sjis >> 8, sjis & 0xFF
    if trail >= 0xA1:
        page = {0xF7: 0xE200, 0xF9: 0xE300, 0xFB: 0xE500}.get(lead)
        index = trail - 0xA0
    else:
        page = {0xF9: 0xE000, 0xF7: 0xE100, 0xFB: 0xE400}.get(lead)
        index = trail - 0x40 if trail < 0x7F else trail - 0x41
    return None if page is None else page + index


def private_use_map():
    """Private-use character -> the standard emoji text Unicode maps it to."""
    mapping = {}
    for line in open(SOURCES, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split(";")
        if len(fields) < 4 or not fields[3]:
            continue
        pua = carrier_to_private_use(int(fields[3], 16))
        if pua is not None:
            mapping[pua] = "".join(chr(int(c, 16)) for c in fields[0].split())
    return mapping


_font = None


def render(text):
    """PNG picture of text in the colour font, SIZE square, or None when the font lacks it."""
    global _font
    if _font is None:
        _font = ImageFont.truetype(FONT, STRIKE)
    canvas = Image.new("RGBA", (STRIKE * 3, STRIKE * 2), (0, 0, 0, 0))
    ImageDraw.Draw(canvas).text((STRIKE // 2, STRIKE // 4), text, font=_font, embedded_color=True)
    box = canvas.getbbox()
    if box is None:
        return None
    glyph = canvas.crop(box)
    if glyph.getcolors(1 << 16) is not None and len(glyph.getcolors(1 << 16)) <= 2:
        return None  # a monochrome box: the font's missing-glyph mark
    side = max(glyph.size)
    square = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    square.paste(glyph, ((side - glyph.size[0]) // 2, (side - glyph.size[1]) // 2))
    return square.resize((SIZE, SIZE), Image.LANCZOS)


def placeholder():
    img = Image.new("RGBA", (SIZE * 4, SIZE * 4), (0, 0, 0, 0))
    ImageDraw.Draw(img).rounded_rectangle(
        (14, 14, SIZE * 4 - 15, SIZE * 4 - 15), radius=24, outline=(160, 160, 160, 255), width=10)
    return img.resize((SIZE, SIZE), Image.LANCZOS)


def job(item):
    path, text = item
    picture = render(text) if text else None
    return path, picture


def main():
    assets = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "assets")
    emoji_dir = os.path.join(assets, "emoji")
    smiley_dir = os.path.join(assets, "kikemoji")
    for d in (emoji_dir, smiley_dir):
        os.makedirs(d, exist_ok=True)
        for name in os.listdir(d):
            if name.endswith(".png"):
                os.remove(os.path.join(d, name))

    pua = private_use_map()
    items = []
    for cp in emoji_code_points():
        text = pua.get(cp) if 0xE000 <= cp <= 0xE537 else chr(cp)
        items.append((os.path.join(emoji_dir, "%X.png" % cp), text))
    for smiley, cp in smiley_table().items():
        items.append((os.path.join(smiley_dir, smiley.encode().hex() + ".png"), pua[cp]))

    spare = placeholder()
    drawn = missing = 0
    with Pool() as pool:
        for path, picture in pool.imap_unordered(job, items, chunksize=32):
            if picture is None:
                missing += 1
                picture = spare
            else:
                drawn += 1
            picture.save(path, optimize=True)
    print("make_emoji: %d pictures drawn, %d placeholders" % (drawn, missing))


if __name__ == "__main__":
    main()
