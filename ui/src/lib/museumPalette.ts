// The original look's palette recoloured from a classic skin's playlist colours, for the
// ordinary views of the classic look: greys become mixes of the skin's text and background,
// the accent becomes its current colour, and every text colour is kept readable on the
// background it sits on, also where the skin's own pair hardly differs.
import type { PlaylistColors } from './skin.svelte';
import { PALETTE, hexToHsl } from './themes';

export type Rgb = [number, number, number];

/** Red, green and blue of "#rgb" or "#rrggbb" (any alpha ignored); null for anything else. */
export function parseHex(text: string): Rgb | null {
  const m = /^#([0-9a-f]{3,8})$/i.exec(text.trim());
  if (!m || m[1].length === 5 || m[1].length === 7) return null;
  const h = m[1].length <= 4 ? [...m[1].slice(0, 3)].map((c) => c + c).join('') : m[1].slice(0, 6);
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
}

const hex = (c: Rgb) => '#' + c.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');

function luminance(c: Rgb): number {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of two colours, from 1 (none) to 21 (black on white). */
export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** `a` in `b` by the fraction `t` of `a`, in sRGB. */
const mix = (a: Rgb, b: Rgb, t: number): Rgb => [0, 1, 2].map((i) => a[i] * t + b[i] * (1 - t)) as Rgb;

/** `fg` itself when it reaches `min` against `bg`, else moved toward black or white (whichever
 * stands out more from `bg`) just far enough to reach `aim`. */
export function readableOn(fg: Rgb, bg: Rgb, min: number, aim = min): Rgb {
  if (contrast(fg, bg) >= min) return fg;
  const black: Rgb = [0, 0, 0];
  const white: Rgb = [255, 255, 255];
  const end = contrast(black, bg) > contrast(white, bg) ? black : white;
  for (let step = 1; step <= 20; step++) {
    const c = mix(end, fg, step / 20);
    if (contrast(c, bg) >= aim) return c;
  }
  return end;
}

/** How much of the text colour a grey of lightness `l` (0..1) becomes: the original look's dark
 * backgrounds stay near the skin's background, its light texts near the skin's text. */
export function greyShare(l: number): number {
  if (l <= 0.3) return l * 0.3;
  if (l < 0.45) return 0.09 + ((l - 0.3) / 0.15) * 0.71;
  return 0.8 + ((l - 0.45) / 0.55) * 0.2;
}

// A skin's own text colour stays when it stands out this much; one that does not is moved
// further, so that the dimmer greys made from it still stand out.
const TEXT_MIN = 4.5;
const TEXT_AIM = 7;
const ACCENT_MIN = 4.5;

/** The body's custom properties for the ordinary views of the classic look: readable text
 * colours ("--pl-ink", "--pl-ink-now", "--pl-ink-sel") and every opaque palette colour. */
export function museumPalette(colors: PlaylistColors): [string, string][] {
  const bg = parseHex(colors.normal_bg);
  const normal = parseHex(colors.normal);
  if (!bg || !normal) return [];
  const current = parseHex(colors.current) ?? normal;
  const sel = parseHex(colors.selected_bg) ?? bg;
  const ink = readableOn(normal, bg, TEXT_MIN, TEXT_AIM);
  const now = readableOn(current, bg, ACCENT_MIN);
  const out: [string, string][] = [
    ['--pl-ink', hex(ink)],
    ['--pl-ink-now', hex(now)],
    ['--pl-ink-sel', hex(readableOn(current, sel, ACCENT_MIN))],
  ];
  for (const p of PALETTE) {
    const [h, s, l, a] = hexToHsl(p);
    // Shadows and glows keep their own colours.
    if (a < 1) continue;
    let c: Rgb;
    if (s <= 0.2) c = mix(ink, bg, greyShare(l));
    else if (h >= 60 && h <= 165) c = l > 0.3 ? now : mix(now, bg, 0.22);
    else if (l > 0.3) c = readableOn(parseHex('#' + p)!, bg, ACCENT_MIN);
    else c = mix(readableOn(parseHex('#' + p)!, bg, ACCENT_MIN), bg, 0.15);
    out.push([`--c-${p}`, hex(c)]);
  }
  return out;
}

/** A text colour made readable on `bg` when one is known; the colour itself otherwise. */
export function readableHex(fg: string, bg: Rgb | null): string {
  const c = parseHex(fg);
  if (!c || !bg) return fg;
  const shown = readableOn(c, bg, ACCENT_MIN);
  return shown === c ? fg : hex(shown);
}

/** The colour behind a frame's title: the pixel (3, top + 6) of the playlist bitmap at this
 * address, where the title's band is; null when the bitmap cannot be read. */
export function barColour(address: string, top: number): Promise<Rgb | null> {
  return new Promise((done) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onerror = () => done(null);
    img.onload = () => {
      try {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 1;
        const ctx = canvas.getContext('2d');
        ctx?.drawImage(img, 3, top + 6, 1, 1, 0, 0, 1, 1);
        const d = ctx?.getImageData(0, 0, 1, 1).data;
        done(d ? [d[0], d[1], d[2]] : null);
      } catch {
        done(null);
      }
    };
    img.src = address;
  });
}
