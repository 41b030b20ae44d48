#!/usr/bin/env python3
"""Draws the program's icons (tree of sources, message list, menus, toolbar, search buttons)
into resources/res/ as 64x64 PNG files with transparency.

Every icon is composed here from simple shapes (circles, rounded rectangles, polygons, strokes,
arcs) painted with flat colours or vertical gradients and anti-aliased by 4x4 supersampling,
so that the program carries no picture it did not make. Standard library only.

    python3 tools/make_icons.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
SUB = 4  # supersampling per axis


# ---- shapes: each is (bbox, inside(x, y)) in icon coordinates (0..64) ----

def circle(cx, cy, r):
    return ((cx - r, cy - r, cx + r, cy + r), lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)


def ellipse(cx, cy, rx, ry):
    return ((cx - rx, cy - ry, cx + rx, cy + ry),
            lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0)


def rrect(x0, y0, x1, y1, r=0.0):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return ((x0, y0, x1, y1), inside)


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    n = len(points)

    def inside(x, y):
        c = False
        j = n - 1
        for i in range(n):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                c = not c
            j = i
        return c
    return ((min(xs), min(ys), max(xs), max(ys)), inside)


def line(x0, y0, x1, y1, w):
    h = w / 2.0
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy or 1e-9

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
        px, py = x0 + t * dx - x, y0 + t * dy - y
        return px * px + py * py <= h * h
    return ((min(x0, x1) - h, min(y0, y1) - h, max(x0, x1) + h, max(y0, y1) + h), inside)


def arc(cx, cy, r, w, a0, a1):
    """A stroke of width w along the circle of radius r from angle a0 to a1 (degrees,
    counter-clockwise on screen, 0 = east), with round ends."""
    h = w / 2.0
    a0r, a1r = math.radians(a0), math.radians(a1)
    ends = [(cx + r * math.cos(a), cy - r * math.sin(a)) for a in (a0r, a1r)]

    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        ang = math.degrees(math.atan2(cy - y, x - cx))
        span = (a1 - a0) % 360 or 360
        if abs(d - r) <= h and (ang - a0) % 360 <= span:
            return True
        return any((x - ex) ** 2 + (y - ey) ** 2 <= h * h for ex, ey in ends)
    return ((cx - r - h, cy - r - h, cx + r + h, cy + r + h), inside)


def minus(a, b):
    return (a[0], lambda x, y: a[1](x, y) and not b[1](x, y))


def union(*shapes):
    box = (min(s[0][0] for s in shapes), min(s[0][1] for s in shapes),
           max(s[0][2] for s in shapes), max(s[0][3] for s in shapes))
    return (box, lambda x, y: any(s[1](x, y) for s in shapes))


def moved(shape, ox, oy, scale=1.0):
    (x0, y0, x1, y1), f = shape
    return ((x0 * scale + ox, y0 * scale + oy, x1 * scale + ox, y1 * scale + oy),
            lambda x, y: f((x - ox) / scale, (y - oy) / scale))


# ---- paint ----

def hexrgb(h, a=255):
    h = h.lstrip('#')
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), a)


class Icon:
    def __init__(self):
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * SIZE for _ in range(SIZE)]  # premultiplied

    def fill(self, shape, top, bottom=None):
        """Paints shape with a flat colour, or a vertical gradient from top to bottom over the
        shape's box."""
        (x0, y0, x1, y1), inside = shape
        c0 = hexrgb(top) if isinstance(top, str) else top
        c1 = (hexrgb(bottom) if isinstance(bottom, str) else bottom) if bottom else c0
        for py in range(max(0, int(y0) - 1), min(SIZE, int(math.ceil(y1)) + 1)):
            t = 0.0 if y1 <= y0 else min(1.0, max(0.0, (py + 0.5 - y0) / (y1 - y0)))
            col = tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(4))
            for px in range(max(0, int(x0) - 1), min(SIZE, int(math.ceil(x1)) + 1)):
                hits = 0
                for sy in range(SUB):
                    yy = py + (sy + 0.5) / SUB
                    for sx in range(SUB):
                        if inside(px + (sx + 0.5) / SUB, yy):
                            hits += 1
                if not hits:
                    continue
                a = col[3] / 255.0 * hits / (SUB * SUB)
                r, g, b, da = self.px[py][px]
                self.px[py][px] = (col[0] * a + r * (1 - a), col[1] * a + g * (1 - a),
                                   col[2] * a + b * (1 - a), a + da * (1 - a))

    def png(self):
        raw = bytearray()
        for row in self.px:
            raw.append(0)
            for r, g, b, a in row:
                if a <= 0:
                    raw += b'\0\0\0\0'
                else:
                    raw += bytes((min(255, round(r / a)), min(255, round(g / a)),
                                  min(255, round(b / a)), min(255, round(a * 255))))

        def chunk(kind, data):
            c = struct.pack('>I', len(data)) + kind + data
            return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
        return (b'\x89PNG\r\n\x1a\n'
                + chunk(b'IHDR', struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


# ---- reusable pictures ----

BLUE, BLUE_D = '#5FA8F5', '#2762DA'
GREEN, GREEN_D = '#8BD14B', '#4E9A1B'
RED, RED_D = '#F2706A', '#C62B22'
GREY, GREY_D = '#C9D2DC', '#7D8A99'
ORANGE, ORANGE_D = '#FFD27A', '#E89A17'
WHITE = '#FFFFFF'
DARK = '#33404D'


def cylinder(ic, x0, y0, x1, y1, top, bottom, rim):
    ry = (x1 - x0) * 0.18
    cx = (x0 + x1) / 2
    rx = (x1 - x0) / 2
    ic.fill(union(rrect(x0, y0, x1, y1), ellipse(cx, y1, rx, ry)), top, bottom)
    for k in (1, 2):  # the bands of a database drum
        yy = y0 + (y1 - y0) * k / 3
        ic.fill(minus(ellipse(cx, yy, rx, ry), ellipse(cx, yy - 1.6, rx, ry)), rim)
    ic.fill(ellipse(cx, y0, rx, ry), '#EAF3FF', '#BFD9F7')
    ic.fill(minus(ellipse(cx, y0, rx, ry), ellipse(cx, y0, rx - 1.5, ry - 1.2)), rim)


def phone(ic, x0, y0, x1, y1, body=DARK, screen=('#9ED0FF', '#3D86D9')):
    w = x1 - x0
    ic.fill(rrect(x0, y0, x1, y1, w * 0.18), '#55616E', body)
    ic.fill(rrect(x0 + w * 0.1, y0 + w * 0.3, x1 - w * 0.1, y1 - w * 0.38, 1.5), *screen)
    ic.fill(circle((x0 + x1) / 2, y1 - w * 0.19, w * 0.09), '#AAB4BF')


def robot(ic, ox, oy, s):
    """The Android robot's head and body, s = scale of a 40-unit-wide figure at (ox, oy)."""
    g = lambda shape: moved(shape, ox, oy, s)
    ic.fill(g(union(minus(circle(20, 18, 14), rrect(0, 18, 40, 40)),
                    rrect(6, 20, 34, 40, 3.5))), GREEN, GREEN_D)
    ic.fill(g(line(12, 5, 9, 0, 2)), GREEN_D)
    ic.fill(g(line(28, 5, 31, 0, 2)), GREEN_D)
    ic.fill(g(circle(14.5, 11.5, 1.8)), WHITE)
    ic.fill(g(circle(25.5, 11.5, 1.8)), WHITE)
    ic.fill(g(rrect(0, 21, 4.5, 35, 2.2)), GREEN, GREEN_D)
    ic.fill(g(rrect(35.5, 21, 40, 35, 2.2)), GREEN, GREEN_D)


def person(ic, cx, top, s, c0, c1):
    ic.fill(circle(cx, top + 9 * s, 8 * s), c0, c1)
    ic.fill(minus(ellipse(cx, top + 34 * s, 17 * s, 15 * s), rrect(0, top + 35 * s, 64, 64)),
            c0, c1)


def arrow_right(ic, x0, y, x1, w, c0, c1):
    head = w * 1.1
    ic.fill(union(rrect(x0, y - w / 2, x1 - head, y + w / 2),
                  polygon([(x1 - head - 0.5, y - w * 1.15), (x1, y), (x1 - head - 0.5, y + w * 1.15)])),
            c0, c1)


def arrow_down(ic, x, y0, y1, w, c0, c1):
    head = w * 1.1
    ic.fill(union(rrect(x - w / 2, y0, x + w / 2, y1 - head),
                  polygon([(x - w * 1.15, y1 - head - 0.5), (x, y1), (x + w * 1.15, y1 - head - 0.5)])),
            c0, c1)


def folder(ic, x0, y0, x1, y1):
    ic.fill(rrect(x0, y0, x0 + (x1 - x0) * 0.45, y0 + 10, 3), ORANGE_D)
    ic.fill(rrect(x0, y0 + 5, x1, y1, 3), ORANGE, ORANGE_D)
    ic.fill(rrect(x0 + 2, y0 + 9, x1 - 2, y0 + 11), '#FFF1D0')


def bubble(ic, x0, y0, x1, y1, c0, c1, tail_left=True):
    tail = ([(x0 + 8, y1 - 3), (x0 + 4, y1 + 8), (x0 + 18, y1 - 3)] if tail_left
            else [(x1 - 8, y1 - 3), (x1 - 4, y1 + 8), (x1 - 18, y1 - 3)])
    ic.fill(union(rrect(x0, y0, x1, y1, 8), polygon(tail)), c0, c1)


def magnifier(ic, cx, cy, r, w):
    ic.fill(line(cx + r * 0.7, cy + r * 0.7, cx + r * 1.9, cy + r * 1.9, w * 1.5), '#8A5A2B', '#5E3B18')
    ic.fill(circle(cx, cy, r - w / 2), '#E8F4FF', '#B7D8F7')
    ic.fill(minus(circle(cx, cy, r + w / 2), circle(cx, cy, r - w / 2)), '#8C98A6', '#4C5866')


def document(ic, x0, y0, x1, y1):
    fold = 12
    ic.fill(polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)]), WHITE, '#DDE6F0')
    ic.fill(minus(polygon([(x0 - 1.5, y0 - 1.5), (x1 - fold + 0.6, y0 - 1.5), (x1 + 1.5, y0 + fold - 0.6),
                           (x1 + 1.5, y1 + 1.5), (x0 - 1.5, y1 + 1.5)]),
                  polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)])), GREY_D)
    ic.fill(polygon([(x1 - fold, y0), (x1, y0 + fold), (x1 - fold, y0 + fold)]), '#C4D0DD')
    for k in range(4):
        yy = y0 + 18 + k * 7
        if yy < y1 - 4:
            ic.fill(rrect(x0 + 6, yy, x1 - 7 - (8 if k == 3 else 0), yy + 2.5, 1), '#9FB1C6')


def roundel(ic, c0, c1):
    ic.fill(circle(32, 32, 29), c0, c1)
    ic.fill(minus(circle(32, 32, 29), circle(32, 32, 27)), '#FFFFFF', '#FFFFFF')
    ic.fill(circle(32, 32, 27), c0, c1)


# ---- the icons ----

def i_devices(ic):
    ic.fill(rrect(4, 10, 40, 56, 5), '#6F7C8A', DARK)
    ic.fill(rrect(8, 15, 36, 50, 2), '#CFE6FF', '#6FA8E6')
    phone(ic, 34, 18, 58, 60)


def i_databases(ic):
    cylinder(ic, 4, 14, 38, 50, '#7DB6F5', '#2D6FCF', '#1F56A8')
    cylinder(ic, 24, 22, 58, 56, '#8FD0F7', '#2F8FBE', '#1C6F98')


def i_database(ic):
    cylinder(ic, 12, 12, 52, 52, '#7DB6F5', '#2D6FCF', '#1F56A8')


def i_iphone(ic):
    phone(ic, 17, 4, 47, 60)


def i_android(ic):
    robot(ic, 8, 10, 1.2)


def i_contact(ic):
    ic.fill(circle(32, 32, 30), '#E6EEF7', '#C3D3E6')
    person(ic, 32, 10, 1.1, '#8FA5BF', '#5A7391')


def i_group(ic):
    ic.fill(circle(32, 32, 30), '#E6F2E6', '#BFDDBF')
    person(ic, 22, 12, 0.85, '#9DBF8F', '#5E8F4B')
    person(ic, 42, 16, 0.95, '#7FAF6B', '#3F7A2B')


def i_sms_sent(ic):
    bubble(ic, 4, 8, 60, 46, '#C9F0A2', '#8BD14B', tail_left=False)
    arrow_right(ic, 14, 27, 46, 7, '#3F8A16', '#2F6A10')


def i_sms_receive(ic):
    bubble(ic, 4, 8, 60, 46, '#CFE4FF', '#7FB2F0', tail_left=True)
    ic.fill(union(rrect(20, 23.5, 50, 30.5),
                  polygon([(27.7, 18.9), (12, 27), (27.7, 35.1)])), '#2762DA', '#1A4AA8')


def i_search(ic):
    magnifier(ic, 26, 26, 15, 5)


def i_backup(ic):
    cylinder(ic, 8, 26, 46, 58, '#7DB6F5', '#2D6FCF', '#1F56A8')
    arrow_down(ic, 46, 2, 40, 9, GREEN, GREEN_D)


def i_a2i(ic):
    robot(ic, 1, 16, 0.62)
    phone(ic, 42, 8, 62, 56)
    arrow_right(ic, 20, 48, 44, 6, ORANGE, ORANGE_D)


def i_db2i(ic):
    cylinder(ic, 2, 12, 30, 40, '#7DB6F5', '#2D6FCF', '#1F56A8')
    phone(ic, 42, 8, 62, 56)
    arrow_right(ic, 16, 50, 44, 6, ORANGE, ORANGE_D)


def i_export(ic):
    document(ic, 6, 4, 42, 58)
    arrow_right(ic, 28, 40, 62, 8, GREEN, GREEN_D)


def i_print(ic):
    ic.fill(rrect(16, 4, 48, 24, 1), WHITE, '#E3EAF2')
    ic.fill(minus(rrect(15, 3, 49, 25, 1), rrect(17, 5, 47, 25)), GREY_D)
    ic.fill(rrect(4, 20, 60, 46, 6), '#9AA6B3', '#56626F')
    ic.fill(circle(52, 28, 2.5), GREEN)
    ic.fill(rrect(14, 38, 50, 60, 1), WHITE, '#E3EAF2')
    ic.fill(minus(rrect(13, 37, 51, 61, 1), rrect(15, 39, 49, 59)), GREY_D)
    for yy in (45, 51):
        ic.fill(rrect(19, yy, 45, yy + 2.2), '#9FB1C6')


def i_delete(ic):
    ic.fill(line(14, 14, 50, 50, 12), RED, RED_D)
    ic.fill(line(50, 14, 14, 50, 12), RED, RED_D)


def i_open_db_folder(ic):
    folder(ic, 3, 10, 61, 56)
    cylinder(ic, 22, 28, 44, 50, '#7DB6F5', '#2D6FCF', '#1F56A8')


def i_exit(ic):
    ic.fill(rrect(8, 6, 40, 58, 3), '#C98B4E', '#8A5A2B')
    ic.fill(circle(33, 33, 2.6), '#FFE08A')
    arrow_right(ic, 26, 32, 62, 8, RED, RED_D)


def i_check_update(ic):
    ic.fill(arc(32, 32, 21, 7, 100, 330), BLUE, BLUE_D)
    ic.fill(polygon([(38, 2), (54, 13), (36, 22)]), BLUE, BLUE_D)
    ic.fill(polygon([(24, 62), (10, 51), (28, 43)]), BLUE, BLUE_D)
    ic.fill(arc(32, 32, 21, 7, 280, 150), BLUE, BLUE_D)


def i_clear_cache(ic):
    ic.fill(rrect(14, 16, 50, 60, 4), '#B8C3CF', '#6F7C8A')
    ic.fill(rrect(10, 10, 54, 17, 2), '#8C98A6', '#4C5866')
    ic.fill(rrect(26, 5, 38, 11, 2), '#8C98A6')
    for xx in (22, 30.5, 39):
        ic.fill(rrect(xx, 22, xx + 3, 54, 1.5), '#EEF2F6')


def i_connect_via_wifi(ic):
    for r in (12, 24, 36):
        ic.fill(arc(32, 54, r, 7, 45, 135), BLUE, BLUE_D)
    ic.fill(circle(32, 54, 5), BLUE_D)


def i_help(ic):
    roundel(ic, '#6FB2FF', BLUE_D)
    ic.fill(arc(32, 24, 9, 6, -80, 180), WHITE)
    ic.fill(line(33.5, 33, 32, 38, 6), WHITE)
    ic.fill(circle(32, 47, 3.6), WHITE)


def i_feedback(ic):
    bubble(ic, 4, 6, 60, 44, '#FFE7A8', ORANGE_D, tail_left=True)
    for k, w in enumerate((40, 40, 26)):
        ic.fill(rrect(12, 14 + k * 9, 12 + w, 18 + k * 9, 2), '#FFFFFF')


def i_about(ic):
    roundel(ic, '#6FB2FF', BLUE_D)
    ic.fill(circle(32, 18, 4), WHITE)
    ic.fill(rrect(28, 26, 36, 48, 2), WHITE)


def i_view_cache(ic):
    folder(ic, 3, 8, 61, 54)
    magnifier(ic, 30, 32, 11, 4)


def i_unmount(ic):
    ic.fill(polygon([(32, 8), (56, 36), (8, 36)]), '#9AA6B3', '#4C5866')
    ic.fill(rrect(8, 44, 56, 54, 2), '#9AA6B3', '#4C5866')


ICONS = {
    'devices': i_devices, 'databases': i_databases, 'database': i_database, 'iphone': i_iphone,
    'android': i_android, 'contact': i_contact, 'group': i_group,
    'icon_sms-sent': i_sms_sent, 'icon_sms-receive': i_sms_receive, 'search': i_search,
    'backup': i_backup, 'a2i': i_a2i, 'db2i': i_db2i, 'export': i_export, 'print': i_print,
    'delete': i_delete, 'open_db_folder': i_open_db_folder, 'exit': i_exit,
    'check-update': i_check_update, 'clear-cache': i_clear_cache,
    'connect-via-wifi': i_connect_via_wifi, 'help': i_help, 'feedback': i_feedback,
    'about': i_about, 'view-cache': i_view_cache, 'unmount': i_unmount,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'resources', 'res')
    os.makedirs(out, exist_ok=True)
    names = sys.argv[2:] or sorted(ICONS)
    for name in names:
        ic = Icon()
        ICONS[name](ic)
        with open(os.path.join(out, name + '.png'), 'wb') as f:
            f.write(ic.png())


if __name__ == '__main__':
    main()
