#!/usr/bin/python3
"""Assembles the player, equalizer and playlist windows from a skin folder's bitmaps, at 2x,
to look at the skin as a listener sees it:  preview_default_skin.py <skin folder> <out.png>"""

import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skin_font import TEXT_ROWS  # noqa: E402


def load(folder, name):
    return Image.open(os.path.join(folder, name + ".png")).convert("RGBA")


def crop(im, x, y, w, h):
    return im.crop((x, y, x + w, y + h))


def skin_text(text_bmp, s):
    out = Image.new("RGBA", (5 * len(s), 6))
    for k, ch in enumerate(s.upper()):
        for r, row in enumerate(TEXT_ROWS):
            if ch in row:
                out.paste(crop(text_bmp, row.index(ch) * 5, r * 6, 5, 6), (5 * k, 0))
                break
    return out


def player(f):
    w = load(f, "main").copy()
    tb, cb, sr = load(f, "titlebar"), load(f, "cbuttons"), load(f, "shufrep")
    w.paste(crop(tb, 27, 0, 275, 14), (0, 0))
    w.paste(crop(tb, 0, 0, 9, 9), (6, 3))
    w.paste(crop(tb, 9, 0, 9, 9), (244, 3))
    w.paste(crop(tb, 0, 18, 9, 9), (254, 3))
    w.paste(crop(tb, 18, 0, 9, 9), (264, 3))
    w.paste(crop(tb, 304, 0, 8, 43), (10, 22))
    w.paste(crop(load(f, "playpaus"), 0, 0, 9, 9), (26, 28))
    w.paste(crop(load(f, "playpaus"), 36, 0, 3, 9), (24, 28))
    nums = load(f, "numbers")
    for x, d in ((48, 0), (60, 3), (78, 4), (90, 7)):
        w.paste(crop(nums, d * 9, 0, 9, 13), (x, 26))
    text = load(f, "text")
    w.paste(skin_text(text, "1. Night Drive - Orbital (4:07)"), (111, 27))
    w.paste(skin_text(text, "192"), (111, 43))
    w.paste(skin_text(text, "44"), (156, 43))
    ms = load(f, "monoster")
    w.paste(crop(ms, 29, 12, 27, 12), (212, 41))
    w.paste(crop(ms, 0, 0, 29, 12), (239, 41))
    vol, bal = load(f, "volume"), load(f, "balance")
    w.paste(crop(vol, 0, 20 * 15, 68, 13), (107, 57))
    w.paste(crop(vol, 15, 422, 14, 11), (107 + 40, 58))
    w.paste(crop(bal, 9, 0, 38, 13), (177, 57))
    w.paste(crop(bal, 15, 422, 14, 11), (177 + 12, 58))
    w.paste(crop(sr, 0, 73, 23, 12), (219, 58))
    w.paste(crop(sr, 23, 61, 23, 12), (242, 58))
    pb = load(f, "posbar")
    w.paste(crop(pb, 0, 0, 248, 10), (16, 72))
    w.paste(crop(pb, 248, 0, 29, 10), (90, 72))
    for k, x in enumerate((16, 39, 62, 85, 108)):
        wide = 22 if k == 4 else 23
        y = 18 if k == 1 else 0  # play held down
        w.paste(crop(cb, x - 16, y, wide, 18), (x, 88))
    w.paste(crop(cb, 114, 0, 22, 16), (136, 89))
    w.paste(crop(sr, 28, 30, 47, 15), (164, 89))
    w.paste(crop(sr, 0, 0, 28, 15), (210, 89))
    return w


def equalizer(f):
    eq = load(f, "eqmain")
    w = crop(eq, 0, 0, 275, 116).copy()
    w.paste(crop(eq, 0, 134, 275, 14), (0, 0))
    w.paste(crop(eq, 0, 116, 9, 9), (264, 3))
    w.paste(crop(eq, 69, 119, 26, 12), (14, 18))
    w.paste(crop(eq, 95, 119, 32, 12), (40, 18))
    w.paste(crop(eq, 224, 164, 44, 12), (217, 18))
    w.paste(crop(eq, 0, 294, 113, 19), (86, 17))
    levels = [14, 6, 9, 12, 15, 17, 15, 12, 10, 8, 7]
    for k, n in enumerate(levels):
        x = 21 if k == 0 else 78 + 18 * (k - 1)
        w.paste(crop(eq, 13 + (n % 14) * 15, 164 + (n // 14) * 65, 14, 63), (x, 38))
        w.paste(crop(eq, 0, 164, 11, 11), (x + 1, 38 + round(51 * n / 27)))
    return w


def playlist(f):
    p = load(f, "pledit")
    w = Image.new("RGBA", (275, 116), (11, 14, 18, 255))
    w.paste(crop(p, 0, 0, 25, 20), (0, 0))
    for x in (25, 150, 175, 200, 225):
        w.paste(crop(p, 127, 0, 25, 20), (x, 0))
    w.paste(crop(p, 26, 0, 100, 20), (50, 0))
    w.paste(crop(p, 153, 0, 25, 20), (250, 0))
    for y in (20, 49):
        w.paste(crop(p, 0, 42, 12, 29), (0, y))
        w.paste(crop(p, 31, 42, 20, 29), (255, y))
    w.paste(crop(p, 52, 53, 8, 18), (260, 24))
    w.paste(crop(p, 0, 72, 125, 38), (0, 78))
    w.paste(crop(p, 126, 72, 150, 38), (125, 78))
    return w


def main():
    folder, out = sys.argv[1], sys.argv[2]
    windows = [player(folder), equalizer(folder), playlist(folder)]
    sheet = Image.new("RGBA", (550 * 2 + 30, 232 * 2 + 20), (70, 70, 70, 255))
    sheet.paste(windows[0].resize((550, 232), Image.NEAREST), (10, 10))
    sheet.paste(windows[1].resize((550, 232), Image.NEAREST), (570, 10))
    sheet.paste(windows[2].resize((550, 232), Image.NEAREST), (10, 252))
    sheet.paste(load(folder, "text").resize((310, 36), Image.NEAREST), (570, 252))
    sheet.paste(load(folder, "cbuttons").resize((272, 72), Image.NEAREST), (570, 300))
    sheet.paste(load(folder, "shufrep").resize((184, 170), Image.NEAREST), (860, 300))
    sheet.save(out)


if __name__ == "__main__":
    main()
