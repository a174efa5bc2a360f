// Characters in the skin's text bitmap (5 x 6 cells), and the built-in pixel font of the
// classic title frame.
import type { Sprite } from './skinSprites';

const cells = new Map<string, [number, number]>();
'abcdefghijklmnopqrstuvwxyz"@'.split('').forEach((c, i) => cells.set(c, [0, i]));
cells.set(' ', [0, 30]);
'0123456789'.split('').forEach((c, i) => cells.set(c, [1, i]));
['…', '.', ':', '(', ')', '-', "'", '!', '_', '+', '\\', '/', '[', ']', '^', '&', '%', ',', '=', '$', '#']
  .forEach((c, i) => cells.set(c, [1, 10 + i]));
['å', 'ö', 'ä', '?', '*'].forEach((c, i) => cells.set(c, [2, i]));
const ALIASES: Record<string, string> = {
  '<': '[', '>': ']', '{': '(', '}': ')', ';': ':', '|': '!', '~': '-', '`': "'",
};
for (const [alias, of] of Object.entries(ALIASES)) cells.set(alias, cells.get(of)!);

/** The sprite of one character in the text bitmap; the space for what the bitmap lacks. */
export function textGlyph(ch: string): Sprite {
  const lower = ch.toLowerCase();
  const cell =
    cells.get(lower) ??
    cells.get(lower.normalize('NFD').replace(/[\u0300-\u036f]/g, '')) ??
    cells.get(' ')!;
  return [5 * cell[1], 6 * cell[0], 5, 6];
}

const FONT: Record<string, string> = {
  '0': '0110 1011 1101 1001 0110', '1': '010 110 010 010 111',
  '2': '1110 0001 0110 1000 1111', '3': '1110 0001 0110 0001 1110',
  '4': '1010 1010 1111 0010 0010', '5': '1111 1000 1110 0001 1110',
  '6': '0110 1000 1110 1001 0110', '7': '1111 0001 0010 0100 0100',
  '8': '0110 1001 0110 1001 0110', '9': '0110 1001 0111 0001 0110',
  A: '0110 1001 1111 1001 1001', B: '1110 1001 1110 1001 1110',
  C: '0111 1000 1000 1000 0111', D: '1110 1001 1001 1001 1110',
  E: '1111 1000 1110 1000 1111', F: '1111 1000 1110 1000 1000',
  G: '0111 1000 1011 1001 0111', H: '1001 1001 1111 1001 1001',
  I: '111 010 010 010 111', J: '0011 0001 0001 1001 0110',
  K: '1001 1010 1100 1010 1001', L: '1000 1000 1000 1000 1111',
  M: '1001 1111 1111 1001 1001', N: '1001 1101 1011 1001 1001',
  O: '0110 1001 1001 1001 0110', P: '1110 1001 1110 1000 1000',
  Q: '0110 1001 1001 1011 0111', R: '1110 1001 1110 1010 1001',
  S: '0111 1000 0110 0001 1110', T: '11111 00100 00100 00100 00100',
  U: '1001 1001 1001 1001 0110', V: '1001 1001 1001 0110 0110',
  W: '1001 1001 1111 1111 1001', X: '1001 0110 0110 0110 1001',
  Y: '1001 1001 0111 0001 0110', Z: '1111 0010 0100 1000 1111',
  '"': '101 101 000 000 000', '@': '0110 1011 1011 1000 0111',
  ' ': '0 0 0 0 0', '…': '00000 00000 00000 00000 10101',
  '.': '0 0 0 0 1', ':': '0 1 0 1 0',
  '(': '01 10 10 10 01', ')': '10 01 01 01 10',
  '-': '000 000 111 000 000', "'": '1 1 0 0 0',
  '!': '1 1 1 0 1', _: '0000 0000 0000 0000 1111',
  '+': '000 010 111 010 000', '\\': '100 100 010 001 001',
  '/': '001 001 010 100 100', '[': '11 10 10 10 11',
  ']': '11 01 01 01 11', '^': '010 101 000 000 000',
  '&': '0100 1010 0101 1010 0101', '%': '1001 0010 0100 1001 0000',
  ',': '0 0 0 1 1', '=': '000 111 000 111 000',
  $: '0111 1010 0110 0101 1110', '#': '01010 11111 01010 11111 01010',
  Å: '0110 0110 1001 1111 1001', Ö: '1001 0110 1001 1001 0110',
  Ä: '1001 0110 1001 1111 1001', '?': '1110 0001 0110 0000 0100',
  '*': '000 101 010 101 000',
};

/** The five rows of a frame-font glyph; an empty list for a character without one. */
export function frameGlyph(ch: string): string[] {
  return FONT[ch]?.split(' ') ?? [];
}

const glyphWidth = (ch: string) => frameGlyph(ch)[0]?.length ?? 0;

/** The width of an (upper-cased) title in the frame font: each glyph and a 1-pixel gap. */
export function frameTitleWidth(title: string): number {
  const chars = [...title.toUpperCase()];
  if (chars.length === 0) return 0;
  return chars.reduce((sum, ch) => sum + glyphWidth(ch) + 1, 0) - 1;
}

/** Draws an upper-cased title, one pixel per lit bit, into a context at least as wide. */
export function drawFrameTitle(ctx: CanvasRenderingContext2D, title: string, colour: string): void {
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.fillStyle = colour;
  let x = 0;
  for (const ch of title.toUpperCase()) {
    const rows = frameGlyph(ch);
    rows.forEach((row, y) => {
      for (let i = 0; i < row.length; i++) if (row[i] === '1') ctx.fillRect(x + i, y, 1, 1);
    });
    x += glyphWidth(ch) + 1;
  }
}
