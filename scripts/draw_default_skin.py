#!/usr/bin/python3
"""Draws the built-in skin "dorv-default": every bitmap of the classic skin file set at its
classic pixel size, plus pledit.txt and viscolor.txt.

    scripts/draw_default_skin.py [output folder] [--sheet sheet.png]

Needs Python 3 with Pillow (python3-pil)."""

import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skin_font import GLYPHS, TEXT_ROWS  # noqa: E402

# Palette: dark slate panels, a teal accent for what is lit, amber for warnings and peaks.
BG = (27, 30, 37)
BG_DARK = (20, 22, 28)
FACE = (44, 49, 60)
FACE_LO = (34, 38, 47)
HI = (74, 82, 98)
SH = (9, 10, 13)
LCD = (7, 11, 13)
LCD_LINE = (14, 24, 26)
TEAL = (86, 222, 196)
TEAL_DIM = (34, 92, 84)
TEAL_DEEP = (18, 48, 46)
AMBER = (242, 176, 68)
ICON = (206, 214, 224)
ICON_DIM = (120, 128, 140)
TITLE_HI = (56, 63, 78)
TITLE_LO = (33, 37, 46)
RED = (226, 92, 84)


def new(w, h, colour=BG):
    return Image.new("RGBA", (w, h), colour + (255,))


def vgrad(d, x, y, w, h, top, bottom):
    for i in range(h):
        t = i / max(1, h - 1)
        c = tuple(round(top[k] + (bottom[k] - top[k]) * t) for k in range(3))
        d.line([(x, y + i), (x + w - 1, y + i)], fill=c)


def bevel(d, x, y, w, h, raised=True, hi=HI, sh=SH):
    a, b = (hi, sh) if raised else (sh, hi)
    d.line([(x, y), (x + w - 1, y)], fill=a)
    d.line([(x, y), (x, y + h - 1)], fill=a)
    d.line([(x, y + h - 1), (x + w - 1, y + h - 1)], fill=b)
    d.line([(x + w - 1, y), (x + w - 1, y + h - 1)], fill=b)


def inset(d, x, y, w, h, fill=LCD):
    d.rectangle([x, y, x + w - 1, y + h - 1], fill=fill)
    bevel(d, x, y, w, h, raised=False, hi=(58, 64, 76))


def face(d, x, y, w, h, pressed=False):
    if pressed:
        vgrad(d, x, y, w, h, FACE_LO, (28, 31, 39))
        bevel(d, x, y, w, h, raised=False, hi=(52, 58, 70))
    else:
        vgrad(d, x, y, w, h, (58, 64, 78), FACE_LO)
        bevel(d, x, y, w, h, raised=True)


def glyph(d, x, y, ch, colour):
    rows = GLYPHS.get(ch) or GLYPHS.get(ch.upper()) or GLYPHS["?"]
    for j, row in enumerate(rows):
        for i, p in enumerate(row):
            if p == "#":
                d.point((x + i, y + j), fill=colour)


def text(d, x, y, s, colour):
    for k, ch in enumerate(s):
        glyph(d, x + 5 * k, y, ch, colour)


def text_width(s):
    return 5 * len(s) - 1


# Icons drawn inside a button box (x, y, w, h), centred, offset by one pixel when pressed.
def icon(d, kind, x, y, w, h, colour):
    cx, cy = x + w // 2, y + h // 2
    if kind == "play":
        d.polygon([(cx - 3, cy - 4), (cx - 3, cy + 4), (cx + 4, cy)], fill=colour)
    elif kind == "pause":
        d.rectangle([cx - 4, cy - 4, cx - 2, cy + 4], fill=colour)
        d.rectangle([cx + 1, cy - 4, cx + 3, cy + 4], fill=colour)
    elif kind == "stop":
        d.rectangle([cx - 4, cy - 4, cx + 3, cy + 3], fill=colour)
    elif kind == "prev":
        d.rectangle([cx - 6, cy - 4, cx - 5, cy + 4], fill=colour)
        d.polygon([(cx, cy - 4), (cx, cy + 4), (cx - 4, cy)], fill=colour)
        d.polygon([(cx + 5, cy - 4), (cx + 5, cy + 4), (cx + 1, cy)], fill=colour)
    elif kind == "next":
        d.polygon([(cx - 6, cy - 4), (cx - 6, cy + 4), (cx - 2, cy)], fill=colour)
        d.polygon([(cx - 1, cy - 4), (cx - 1, cy + 4), (cx + 3, cy)], fill=colour)
        d.rectangle([cx + 4, cy - 4, cx + 5, cy + 4], fill=colour)
    elif kind == "eject":
        d.polygon([(cx - 5, cy + 1), (cx + 4, cy + 1), (cx, cy - 4)], fill=colour)
        d.rectangle([cx - 5, cy + 3, cx + 4, cy + 4], fill=colour)


def button(d, x, y, w, h, kind, pressed, lit=False):
    face(d, x, y, w, h, pressed)
    off = 1 if pressed else 0
    colour = TEAL if (pressed or lit) else ICON
    icon(d, kind, x + off, y + off, w, h, colour)


# ---------------------------------------------------------------- bitmaps


def draw_cbuttons():
    img = new(136, 36, BG_DARK)
    d = ImageDraw.Draw(img)
    boxes = [("prev", 0, 23), ("play", 23, 23), ("pause", 46, 23), ("stop", 69, 23),
             ("next", 92, 22)]
    for kind, x, w in boxes:
        button(d, x, 0, w, 18, kind, False)
        button(d, x, 18, w, 18, kind, True)
    button(d, 114, 0, 22, 16, "eject", False)
    button(d, 114, 16, 22, 16, "eject", True)
    return img


def draw_titlebar():
    img = new(344, 87, BG_DARK)
    d = ImageDraw.Draw(img)

    def title(y, active, label=True):
        top, bottom = (TITLE_HI, TITLE_LO) if active else ((42, 45, 52), (30, 32, 38))
        vgrad(d, 27, y, 275, 14, top, bottom)
        bevel(d, 27, y, 275, 14, True, hi=(84, 92, 110) if active else (60, 64, 72))
        stripe = TEAL_DIM if active else (52, 56, 64)
        name = "VARNO DURAV"
        tw = text_width(name)
        tx = 27 + (275 - tw) // 2
        for sy in (y + 5, y + 8):
            d.line([(27 + 20, sy), (tx - 6, sy)], fill=stripe)
            d.line([(tx + tw + 5, sy), (27 + 240, sy)], fill=stripe)
        if label:
            text(d, tx, y + 4, name, TEAL if active else ICON_DIM)
        # the four button wells: options, minimize, shade, close
        for bx in (5, 243, 253, 263):
            d.rectangle([27 + bx, y + 2, 27 + bx + 10, y + 12], fill=(18, 20, 25))

    title(0, True)
    title(15, False)
    title(29, True)
    title(42, False)

    def small(x, y, kind, pressed):
        face(d, x, y, 9, 9, pressed)
        c = TEAL if pressed else ICON
        o = 1 if pressed else 0
        if kind == "options":
            d.rectangle([x + 2 + o, y + 3 + o, x + 6 + o, y + 5 + o], outline=c)
        elif kind == "minimize":
            d.line([(x + 2 + o, y + 6 + o), (x + 6 + o, y + 6 + o)], fill=c)
        elif kind == "shade":
            d.line([(x + 2 + o, y + 3 + o), (x + 6 + o, y + 3 + o)], fill=c)
            d.line([(x + 2 + o, y + 5 + o), (x + 6 + o, y + 5 + o)], fill=c)
        elif kind == "unshade":
            d.polygon([(x + 2 + o, y + 3 + o), (x + 6 + o, y + 3 + o), (x + 4 + o, y + 6 + o)],
                      fill=c)
        elif kind == "close":
            d.line([(x + 2 + o, y + 2 + o), (x + 6 + o, y + 6 + o)], fill=c)
            d.line([(x + 6 + o, y + 2 + o), (x + 2 + o, y + 6 + o)], fill=c)

    small(0, 0, "options", False)
    small(0, 9, "options", True)
    small(9, 0, "minimize", False)
    small(9, 9, "minimize", True)
    small(0, 18, "shade", False)
    small(9, 18, "shade", True)
    small(18, 0, "close", False)
    small(18, 9, "close", True)
    small(0, 27, "unshade", False)
    small(9, 27, "unshade", True)

    # clutter bar: five letters O A I D V stacked in an 8 x 43 strip
    def clutter(x, y, pressed_index=None, all_pressed=False):
        face(d, x, y, 8, 43, False)
        for k, letter in enumerate("OAIDV"):
            ly = y + 3 + k * 8
            pressed = all_pressed or k == pressed_index
            if pressed:
                d.rectangle([x + 1, ly - 1, x + 6, ly + 5], fill=TEAL_DEEP)
            glyph(d, x + 2, ly, letter, TEAL if pressed else ICON_DIM)

    clutter(304, 0)
    clutter(312, 0, all_pressed=True)
    for k, x in enumerate((304, 312, 320, 328, 336)):
        clutter(x, 44, pressed_index=k)
    return img


def draw_main():
    img = new(275, 116)
    d = ImageDraw.Draw(img)
    vgrad(d, 0, 0, 275, 116, (33, 37, 45), (22, 24, 30))
    bevel(d, 0, 0, 275, 116, True, hi=(70, 78, 94))
    vgrad(d, 1, 1, 273, 13, TITLE_HI, TITLE_LO)
    # display: time, status and the visualizer
    inset(d, 20, 22, 84, 40)
    for yy in range(43, 60, 2):
        d.line([(24, yy), (99, yy)], fill=LCD_LINE)
    # song title and the stream figures
    inset(d, 108, 23, 159, 12)
    inset(d, 108, 40, 21, 10)
    inset(d, 153, 40, 14, 10)
    text(d, 131, 43, "KBPS", ICON_DIM)
    text(d, 169, 43, "KHZ", ICON_DIM)
    # volume and balance grooves sit behind their bitmaps
    inset(d, 106, 56, 70, 15, BG_DARK)
    inset(d, 176, 56, 40, 15, BG_DARK)
    # position groove
    inset(d, 15, 71, 250, 12, BG_DARK)
    # transport deck
    d.rectangle([14, 86, 159, 107], fill=BG_DARK)
    bevel(d, 14, 86, 146, 22, False, hi=(52, 58, 70))
    # logo
    d.ellipse([252, 90, 266, 104], fill=FACE, outline=HI)
    d.arc([255, 93, 263, 101], 300, 240, fill=TEAL)
    d.line([(259, 92), (259, 97)], fill=TEAL)
    return img


def draw_playpaus():
    img = new(42, 9, LCD)
    d = ImageDraw.Draw(img)
    d.polygon([(2, 1), (2, 7), (7, 4)], fill=TEAL)
    d.rectangle([10, 1, 11, 7], fill=AMBER)
    d.rectangle([14, 1, 15, 7], fill=AMBER)
    d.rectangle([20, 2, 24, 6], fill=ICON_DIM)
    d.rectangle([36, 0, 38, 8], fill=TEAL)
    d.rectangle([39, 0, 41, 8], fill=RED)
    return img


def draw_monoster():
    img = new(56, 24, LCD)
    d = ImageDraw.Draw(img)
    for y, lit in ((0, True), (12, False)):
        c = TEAL if lit else TEAL_DEEP
        # narrow labels: 29 px for stereo, 27 px for mono
        d.rectangle([0, y, 28, y + 11], outline=c)
        text(d, 3, y + 3, "STER", c)
        d.rectangle([29, y, 55, y + 11], outline=c)
        text(d, 33, y + 3, "MONO", c)
    return img


SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc", "5": "afgcd",
    "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg", "-": "g", " ": "",
}


def seven(d, x, y, ch, colour, ghost=TEAL_DEEP):
    seg = {
        "a": [(x + 2, y + 1), (x + 6, y + 1)], "g": [(x + 2, y + 6), (x + 6, y + 6)],
        "d": [(x + 2, y + 11), (x + 6, y + 11)], "f": [(x + 1, y + 2), (x + 1, y + 5)],
        "b": [(x + 7, y + 2), (x + 7, y + 5)], "e": [(x + 1, y + 7), (x + 1, y + 10)],
        "c": [(x + 7, y + 7), (x + 7, y + 10)],
    }
    for name, line in seg.items():
        d.line(line, fill=ghost)
    for name in SEGMENTS[ch]:
        d.line(seg[name], fill=colour)


def draw_numbers(width):
    img = new(width, 13, LCD)
    d = ImageDraw.Draw(img)
    for k in range(10):
        seven(d, k * 9, 0, str(k), TEAL)
    seven(d, 90, 0, " ", TEAL)
    if width > 99:
        seven(d, 99, 0, "-", TEAL)
    return img


def draw_text():
    img = new(155, 18, LCD)
    d = ImageDraw.Draw(img)
    for r, row in enumerate(TEXT_ROWS):
        for c, ch in enumerate(row):
            if ch:
                glyph(d, c * 5, r * 6, ch, TEAL)
    return img


def thumb(d, x, y, w, h, pressed):
    face(d, x, y, w, h, pressed)
    mid = x + w // 2
    c = TEAL if pressed else ICON_DIM
    for gx in (mid - 2, mid, mid + 2):
        d.line([(gx, y + 3), (gx, y + h - 4)], fill=c)


def draw_posbar():
    img = new(307, 10, BG_DARK)
    d = ImageDraw.Draw(img)
    inset(d, 0, 0, 248, 10, BG_DARK)
    d.line([(3, 5), (244, 5)], fill=TEAL_DEEP)
    d.line([(3, 4), (244, 4)], fill=(12, 14, 18))
    thumb(d, 248, 0, 29, 10, False)
    thumb(d, 278, 0, 29, 10, True)
    return img


def mix(a, b, t):
    return tuple(round(a[k] + (b[k] - a[k]) * t) for k in range(3))


def draw_slider_strip(balance):
    img = new(68, 433, BG_DARK)
    d = ImageDraw.Draw(img)
    for n in range(28):
        y = n * 15
        if balance:
            inset(d, 9, y + 1, 38, 11, BG_DARK)
            t = n / 27
            half = round(17 * t)
            d.rectangle([11, y + 5, 44, y + 7], fill=(16, 18, 23))
            col = mix(TEAL, AMBER, t)
            if half:
                d.rectangle([28 - half, y + 5, 27 + half, y + 7], fill=col)
            d.line([(28, y + 3), (28, y + 9)], fill=ICON_DIM)
        else:
            inset(d, 0, y + 1, 68, 11, BG_DARK)
            fill = round(64 * n / 27)
            # a wedge that rises with the volume
            for i in range(2, 66):
                top = y + 9 - round(6 * i / 66)
                lit = i < fill + 2
                c = mix(TEAL_DIM, TEAL, i / 66) if lit else (18, 21, 26)
                if lit and n > 22 and i > 56:
                    c = AMBER
                d.line([(i, top), (i, y + 10)], fill=c)
    thumb(d, 15, 422, 14, 11, False)
    thumb(d, 0, 422, 14, 11, True)
    return img


def draw_shufrep():
    img = new(92, 85, BG_DARK)
    d = ImageDraw.Draw(img)
    for k, (pressed, lit) in enumerate(((False, False), (True, False), (False, True), (True, True))):
        y = k * 15
        for x, w, label in ((0, 28, "REP"), (28, 47, "SHUFF")):
            face(d, x, y, w, 15, pressed)
            o = 1 if pressed else 0
            led = TEAL if lit else (40, 46, 54)
            d.rectangle([x + 4 + o, y + 6 + o, x + 6 + o, y + 8 + o], fill=led)
            text(d, x + 9 + o, y + 5 + o, label, TEAL if lit else ICON)
    for pressed, lit, y, xs in ((False, False, 61, (0, 23)), (True, False, 61, (46, 69)),
                                (False, True, 73, (0, 23)), (True, True, 73, (46, 69))):
        for x, label in zip(xs, ("EQ", "PL")):
            face(d, x, y, 23, 12, pressed)
            o = 1 if pressed else 0
            led = TEAL if lit else (40, 46, 54)
            d.rectangle([x + 3 + o, y + 5 + o, x + 5 + o, y + 6 + o], fill=led)
            text(d, x + 8 + o, y + 4 + o, label, TEAL if lit else ICON)
    return img


def eq_slider_frame(d, x, y, n):
    inset(d, x, y, 14, 63, BG_DARK)
    level = n / 27  # 0: top, 27: bottom (the classic order)
    d.line([(x + 6, y + 3), (x + 6, y + 59)], fill=(16, 18, 23))
    d.line([(x + 7, y + 3), (x + 7, y + 59)], fill=(16, 18, 23))
    fill_top = y + 3 + round(56 * level)
    col = mix(AMBER, TEAL, level)
    d.rectangle([x + 6, fill_top, x + 7, y + 59], fill=col)


def draw_eqmain():
    img = new(275, 315, BG_DARK)
    d = ImageDraw.Draw(img)
    # window background
    vgrad(d, 0, 0, 275, 116, (33, 37, 45), (22, 24, 30))
    bevel(d, 0, 0, 275, 116, True, hi=(70, 78, 94))
    vgrad(d, 1, 1, 273, 13, TITLE_HI, TITLE_LO)
    inset(d, 86, 17, 115, 21, LCD)
    for k, label in enumerate(("+12", "0", "-12")):
        text(d, 4 if len(label) == 3 else 9, 38 + k * 25, label, ICON_DIM)
    text(d, 19, 104, "PRE", ICON_DIM)
    for i, label in enumerate(("70", "180", "320", "600", "1K", "3K", "6K", "12K", "14K", "16K")):
        cx = 78 + 18 * i + 7
        text(d, cx - text_width(label) // 2, 104, label, ICON_DIM)
    for x in [21] + [78 + 18 * i for i in range(10)]:
        inset(d, x - 1, 37, 16, 65, BG_DARK)
    # title bars
    for y, active in ((134, True), (149, False)):
        top, bottom = (TITLE_HI, TITLE_LO) if active else ((42, 45, 52), (30, 32, 38))
        vgrad(d, 0, y, 275, 14, top, bottom)
        bevel(d, 0, y, 275, 14, True)
        name = "EQUALIZER"
        tx = (275 - text_width(name)) // 2
        text(d, tx, y + 4, name, TEAL if active else ICON_DIM)
        for sy in (y + 5, y + 8):
            d.line([(20, sy), (tx - 6, sy)], fill=TEAL_DIM if active else (52, 56, 64))
            d.line([(tx + text_width(name) + 5, sy), (250, sy)],
                   fill=TEAL_DIM if active else (52, 56, 64))
    # close button
    face(d, 0, 116, 9, 9, False)
    d.line([(2, 118), (6, 122)], fill=ICON)
    d.line([(6, 118), (2, 122)], fill=ICON)
    face(d, 0, 125, 9, 9, True)
    d.line([(3, 127), (7, 131)], fill=TEAL)
    d.line([(7, 127), (3, 131)], fill=TEAL)

    # on and auto toggles: off, on, off pressed, on pressed
    def toggle(x, y, w, label, lit, pressed):
        face(d, x, y, w, 12, pressed)
        o = 1 if pressed else 0
        d.rectangle([x + 3 + o, y + 5 + o, x + 5 + o, y + 6 + o], fill=TEAL if lit else (40, 46, 54))
        text(d, x + 8 + o, y + 4 + o, label, TEAL if lit else ICON)

    for x, lit, pressed in ((10, False, False), (69, True, False), (128, False, True),
                            (187, True, True)):
        toggle(x, 119, 26, "ON", lit, pressed)
        toggle(x + 26, 119, 32, "AUTO", lit, pressed)
    # presets button, normal and pressed
    for y, pressed in ((164, False), (176, True)):
        face(d, 224, y, 44, 12, pressed)
        o = 1 if pressed else 0
        text(d, 226 + o, y + 4 + o, "PRESET", TEAL if pressed else ICON)
    # slider thumbs
    thumb(d, 0, 164, 11, 11, False)
    thumb(d, 0, 176, 11, 11, True)
    # slider backgrounds, 28 frames
    for n in range(28):
        eq_slider_frame(d, 13 + (n % 14) * 15, 164 + (n // 14) * 65, n)
    # response graph and its colours
    inset(d, 0, 294, 113, 19, LCD)
    d.line([(1, 303), (111, 303)], fill=LCD_LINE)
    for i in range(19):
        d.point((115, 294 + i), fill=mix(AMBER, TEAL, i / 18))
    d.line([(0, 314), (112, 314)], fill=TEAL_DIM)
    return img


def draw_eq_ex():
    img = new(275, 82, BG_DARK)
    d = ImageDraw.Draw(img)

    def mark(x, y, kind, pressed):
        face(d, x, y, 9, 9, pressed)
        c = TEAL if pressed else ICON
        o = 1 if pressed else 0
        if kind == "close":
            d.line([(x + 2 + o, y + 2 + o), (x + 6 + o, y + 6 + o)], fill=c)
            d.line([(x + 6 + o, y + 2 + o), (x + 2 + o, y + 6 + o)], fill=c)
        else:
            d.polygon([(x + 2 + o, y + 3 + o), (x + 6 + o, y + 3 + o), (x + 4 + o, y + 6 + o)],
                      fill=c)

    # the shaded equalizer: title, volume and balance grooves, unshade and close
    for y, active in ((0, True), (15, False)):
        top, bottom = (TITLE_HI, TITLE_LO) if active else ((42, 45, 52), (30, 32, 38))
        vgrad(d, 0, y, 275, 14, top, bottom)
        bevel(d, 0, y, 275, 14, True)
        text(d, 8, y + 4, "EQUALIZER", TEAL if active else ICON_DIM)
        inset(d, 61, y + 4, 97, 7, BG_DARK)
        d.line([(63, y + 7), (155, y + 7)], fill=TEAL_DEEP)
        inset(d, 164, y + 4, 43, 7, BG_DARK)
        d.line([(166, y + 7), (204, y + 7)], fill=TEAL_DEEP)
        mark(254, y + 3, "unshade", False)
        mark(264, y + 3, "close", False)
    # slider thumbs of the shaded bars: left, centre, right
    for k in range(3):
        face(d, 1 + k * 4, 30, 3, 7, False)
        d.point((2 + k * 4, 33), fill=TEAL)
    mark(1, 38, "unshade", True)
    mark(11, 38, "close", True)
    return img


def draw_pledit():
    img = new(280, 186, BG_DARK)
    d = ImageDraw.Draw(img)

    def title_piece(x, y, w, active, label=None):
        top, bottom = (TITLE_HI, TITLE_LO) if active else ((42, 45, 52), (30, 32, 38))
        vgrad(d, x, y, w, 20, top, bottom)
        d.line([(x, y), (x + w - 1, y)], fill=(84, 92, 110) if active else (60, 64, 72))
        d.line([(x, y + 19), (x + w - 1, y + 19)], fill=SH)
        stripe = TEAL_DIM if active else (52, 56, 64)
        if label:
            tx = x + (w - text_width(label)) // 2
            text(d, tx, y + 7, label, TEAL if active else ICON_DIM)
        else:
            for sy in (y + 8, y + 11):
                d.line([(x, sy), (x + w - 1, sy)], fill=stripe)

    for y, active in ((0, True), (21, False)):
        title_piece(0, y, 25, active)
        d.line([(0, y), (0, y + 19)], fill=HI)
        title_piece(26, y, 100, active, "PLAYLIST")
        title_piece(127, y, 25, active)
        title_piece(153, y, 25, active)
        # close and shade in the top right corner
        for bx in (153 + 14, 153 + 4):
            d.rectangle([bx - 1, y + 2, bx + 9, y + 12], fill=(18, 20, 25))
        face(d, 153 + 14, y + 3, 9, 9, False)
        d.line([(153 + 16, y + 5), (153 + 20, y + 9)], fill=ICON)
        d.line([(153 + 20, y + 5), (153 + 16, y + 9)], fill=ICON)
        face(d, 153 + 4, y + 3, 9, 9, False)
        d.line([(153 + 6, y + 6), (153 + 10, y + 6)], fill=ICON)
    # sides: left 12 wide, right 20 wide with the scroll groove
    vgrad(d, 0, 42, 12, 29, (30, 34, 41), (30, 34, 41))
    d.line([(0, 42), (0, 70)], fill=HI)
    d.line([(11, 42), (11, 70)], fill=SH)
    d.rectangle([31, 42, 50, 70], fill=(30, 34, 41))
    d.line([(31, 42), (31, 70)], fill=HI)
    d.rectangle([36, 42, 45, 70], fill=(14, 16, 20))
    d.line([(50, 42), (50, 70)], fill=SH)
    # scroll handle, normal and held
    thumb(d, 52, 53, 8, 18, False)
    thumb(d, 61, 53, 8, 18, True)

    # bottom pieces
    def bottom(x, w):
        vgrad(d, x, 72, w, 38, (33, 37, 45), (22, 24, 30))
        d.line([(x, 72), (x + w - 1, 72)], fill=HI)
        d.line([(x, 109), (x + w - 1, 109)], fill=SH)

    bottom(0, 125)
    d.line([(0, 72), (0, 109)], fill=HI)
    for k, label in enumerate(("ADD", "REM", "SEL", "MISC")):
        x = 11 + k * 29
        face(d, x, 82, 25, 18, False)
        text(d, x + (25 - text_width(label)) // 2, 88, label, ICON)
    bottom(126, 150)
    d.line([(275, 72), (275, 109)], fill=SH)
    face(d, 126 + 103, 82, 25, 18, False)
    text(d, 126 + 103 + 3, 88, "LIST", ICON)
    inset(d, 126 + 5, 79, 90, 10, LCD)
    inset(d, 126 + 5, 92, 90, 10, LCD)
    # the resize grip
    for k in range(4):
        d.line([(126 + 148 - 3 * k, 107), (126 + 148, 107 - 3 * k)], fill=ICON_DIM)
    # bottom tile sits in the top strip area at 179, 0 (25 x 38)
    vgrad(d, 179, 0, 25, 38, (33, 37, 45), (22, 24, 30))
    d.line([(179, 0), (203, 0)], fill=HI)
    d.line([(179, 37), (203, 37)], fill=SH)

    # pop-up button strips: bars and 22 x 18 items
    strips = [
        (48, 3, ["URL", "DIR", "FILE"], [(0, 149), (0, 130), (0, 111)]),
        (100, 4, ["MISC", "ALL", "CROP", "SEL"], [(54, 168), (54, 149), (54, 130), (54, 111)]),
        (150, 3, ["INV", "NONE", "ALL"], [(104, 149), (104, 130), (104, 111)]),
        (200, 3, ["SORT", "INFO", "OPTS"], [(154, 149), (154, 130), (154, 111)]),
        (250, 3, ["NEW", "SAVE", "LOAD"], [(204, 149), (204, 130), (204, 111)]),
    ]
    for bar_x, count, labels, items in strips:
        d.rectangle([bar_x, 111, bar_x + 2, 111 + 18 * count - 1], fill=TEAL_DIM)
        for label, (x, y) in zip(labels, items):
            for px, pressed in ((x, False), (x + 23, True)):
                face(d, px, y, 22, 18, pressed)
                o = 1 if pressed else 0
                tw = text_width(label)
                text(d, px + (22 - tw) // 2 + o, y + 6 + o, label, TEAL if pressed else ICON)
    return img


PLEDIT_TXT = """[Text]
Normal=#7FD8C8
Current=#FFFFFF
NormalBG=#0B0E12
SelectedBG=#1F4F4A
Font=DejaVu Sans
"""


def viscolor_txt():
    lines = ["11,14,18, // background", "40,46,54, // dots"]
    # sixteen analyser rows from the peak (amber) down to the floor (deep teal)
    for k in range(16):
        t = k / 15
        c = mix(AMBER, TEAL, min(1, t * 1.6)) if t < 0.6 else mix(TEAL, TEAL_DEEP, (t - 0.6) / 0.4)
        lines.append("%d,%d,%d, // analyser %d" % (c + (k + 1,)))
    lines.append("200,210,220, // peak dots")
    for k in range(5):
        c = mix(TEAL, (120, 130, 140), k / 4)
        lines.append("%d,%d,%d, // oscilloscope %d" % (c + (k + 1,)))
    return "\n".join(lines) + "\n"


BITMAPS = {
    "main": draw_main, "titlebar": draw_titlebar, "cbuttons": draw_cbuttons,
    "playpaus": draw_playpaus, "monoster": draw_monoster,
    "numbers": lambda: draw_numbers(99), "nums_ex": lambda: draw_numbers(108),
    "text": draw_text, "posbar": draw_posbar, "volume": lambda: draw_slider_strip(False),
    "balance": lambda: draw_slider_strip(True), "shufrep": draw_shufrep, "eqmain": draw_eqmain,
    "eq_ex": draw_eq_ex, "pledit": draw_pledit,
}


def sheet(images, scale=2):
    pad = 8
    width = max(im.width for im in images.values()) * scale + 2 * pad
    height = sum(im.height * scale + pad for im in images.values()) + pad
    out = Image.new("RGBA", (width * 2, height // 2 + 400), (60, 60, 60, 255))
    x, y, col_h = pad, pad, 0
    for name, im in images.items():
        big = im.resize((im.width * scale, im.height * scale), Image.NEAREST)
        if y + big.height > out.height:
            x += width
            y = pad
        out.paste(big, (x, y))
        y += big.height + pad
    return out


def main():
    args = sys.argv[1:]
    sheet_path = None
    if "--sheet" in args:
        i = args.index("--sheet")
        sheet_path = args[i + 1]
        del args[i:i + 2]
    folder = args[0] if args else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "skins", "dorv-default")
    os.makedirs(folder, exist_ok=True)
    images = {name: draw() for name, draw in BITMAPS.items()}
    for name, im in images.items():
        im.save(os.path.join(folder, name + ".png"), optimize=True)
    with open(os.path.join(folder, "pledit.txt"), "w", newline="\r\n") as f:
        f.write(PLEDIT_TXT)
    with open(os.path.join(folder, "viscolor.txt"), "w", newline="\r\n") as f:
        f.write(viscolor_txt())
    if sheet_path:
        sheet(images).save(sheet_path)


if __name__ == "__main__":
    main()
