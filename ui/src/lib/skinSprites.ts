// The sprite tables of the classic skin bitmaps: a sprite is [x, y, width, height] in one bitmap,
// a position [left, top] in the classic window.
export type Sprite = readonly [number, number, number, number];
export type Position = readonly [number, number];

const toggle = (x: number, y: number, w: number, h: number, dx = 0, dy = h): Sprite[] => [
  [x, y, w, h],
  [x + dx, y + dy, w, h],
  [x + 2 * dx, y + 2 * dy, w, h],
  [x + 3 * dx, y + 3 * dy, w, h],
];

export const mainSprites = {
  background: [0, 0, 275, 116] as Sprite,
  title: [27, 0, 275, 14] as Sprite,
  titleOff: [27, 15, 275, 14] as Sprite,
  options: [0, 0, 9, 9] as Sprite,
  optionsDown: [0, 9, 9, 9] as Sprite,
  minimize: [9, 0, 9, 9] as Sprite,
  minimizeDown: [9, 9, 9, 9] as Sprite,
  shade: [0, 18, 9, 9] as Sprite,
  shadeDown: [9, 18, 9, 9] as Sprite,
  close: [18, 0, 9, 9] as Sprite,
  closeDown: [18, 9, 9, 9] as Sprite,
  clutter: [304, 0, 8, 43] as Sprite,
  clutterDown: [312, 0, 8, 43] as Sprite,
  previous: [0, 0, 23, 18] as Sprite,
  previousDown: [0, 18, 23, 18] as Sprite,
  play: [23, 0, 23, 18] as Sprite,
  playDown: [23, 18, 23, 18] as Sprite,
  pause: [46, 0, 23, 18] as Sprite,
  pauseDown: [46, 18, 23, 18] as Sprite,
  stop: [69, 0, 23, 18] as Sprite,
  stopDown: [69, 18, 23, 18] as Sprite,
  next: [92, 0, 22, 18] as Sprite,
  nextDown: [92, 18, 22, 18] as Sprite,
  eject: [114, 0, 22, 16] as Sprite,
  ejectDown: [114, 16, 22, 16] as Sprite,
  playing: [0, 0, 9, 9] as Sprite,
  paused: [9, 0, 9, 9] as Sprite,
  stopped: [18, 0, 9, 9] as Sprite,
  notWorking: [36, 0, 3, 9] as Sprite,
  working: [39, 0, 3, 9] as Sprite,
  stereoOn: [0, 0, 29, 12] as Sprite,
  stereoOff: [0, 12, 29, 12] as Sprite,
  monoOff: [29, 12, 27, 12] as Sprite,
  posBar: [0, 0, 248, 10] as Sprite,
  posThumb: [248, 0, 29, 10] as Sprite,
  volumeThumb: [15, 422, 14, 11] as Sprite,
  repeat: toggle(0, 0, 28, 15),
  shuffle: toggle(28, 0, 47, 15),
  eqButton: [[0, 61, 23, 12], [46, 61, 23, 12], [0, 73, 23, 12], [46, 73, 23, 12]] as Sprite[],
  plButton: [[23, 61, 23, 12], [69, 61, 23, 12], [23, 73, 23, 12], [69, 73, 23, 12]] as Sprite[],
};

export const mainPositions = {
  options: [6, 3] as Position,
  minimize: [244, 3] as Position,
  shade: [254, 3] as Position,
  close: [264, 3] as Position,
  clutter: [10, 22] as Position,
  previous: [16, 88] as Position,
  play: [39, 88] as Position,
  pause: [62, 88] as Position,
  stop: [85, 88] as Position,
  next: [108, 88] as Position,
  eject: [136, 89] as Position,
  status: [26, 28] as Position,
  work: [24, 28] as Position,
  minus: [36, 32] as Position,
  digits: [[48, 26], [60, 26], [78, 26], [90, 26]] as Position[],
  kbps: [111, 43] as Position,
  khz: [156, 43] as Position,
  mono: [212, 41] as Position,
  stereo: [239, 41] as Position,
  volume: [107, 57] as Position,
  balance: [177, 57] as Position,
  eq: [219, 58] as Position,
  pl: [242, 58] as Position,
  position: [16, 72] as Position,
  shuffle: [164, 89] as Position,
  repeat: [210, 89] as Position,
  about: [253, 91, 13, 15] as Sprite,
};

const clampIndex = (i: number) => Math.min(27, Math.max(0, Math.round(i)));

export const volumeFrame = (i: number): Sprite => [0, 15 * clampIndex(i), 68, 13];
export const balanceFrame = (i: number): Sprite => [9, 15 * clampIndex(i), 38, 13];
export const digitSprite = (i: number): Sprite => [9 * Math.min(9, Math.max(0, i)), 0, 9, 13];
export function eqSliderFrame(i: number): Sprite {
  const n = clampIndex(i);
  return [13 + 15 * (n % 14), 164 + 65 * Math.floor(n / 14), 14, 63];
}
export const minusSprite: Sprite = [20, 6, 5, 1];
export const noMinusSprite: Sprite = [9, 6, 5, 1];

/** The bitmap the time is drawn from: the skin's own nums_ex when it has one, else numbers. */
export type TimeBitmap = 'numbers' | 'nums_ex';
export const timeBitmap = (own: readonly string[]): TimeBitmap =>
  own.includes('nums_ex') ? 'nums_ex' : 'numbers';

/** A cell of nums_ex: the digits 0-9, then the blank (10), then the minus (11). */
export const numsExSprite = (i: number): Sprite => [9 * Math.min(11, Math.max(0, i)), 0, 9, 13];
const NUMS_EX_BLANK = 10;
const NUMS_EX_MINUS = 11;

export type TimePart = { bitmap: TimeBitmap; sprite: Sprite; at: Position };

/** The sprites of the time display: the minus place, then the four digits. */
export function timeParts(bitmap: TimeBitmap, digits: readonly number[], minus: boolean): TimePart[] {
  const ex = bitmap === 'nums_ex';
  const sign: TimePart = ex
    ? { bitmap, sprite: numsExSprite(minus ? NUMS_EX_MINUS : NUMS_EX_BLANK), at: [36, 26] }
    : { bitmap, sprite: minus ? minusSprite : noMinusSprite, at: mainPositions.minus };
  return [
    sign,
    ...digits.map((d, i) => ({
      bitmap,
      sprite: ex ? numsExSprite(Math.min(9, Math.max(0, d))) : digitSprite(d),
      at: mainPositions.digits[i],
    })),
  ];
}

/** The frame of a volume or balance bar for a level 0..1: the nearest of 28. */
export const levelFrame = (level: number) => clampIndex(27 * Math.min(1, Math.abs(level)));

export const eqSprites = {
  background: [0, 0, 275, 116] as Sprite,
  title: [0, 134, 275, 14] as Sprite,
  titleOff: [0, 149, 275, 14] as Sprite,
  close: [0, 116, 9, 9] as Sprite,
  on: [[10, 119, 26, 12], [128, 119, 26, 12], [69, 119, 26, 12], [187, 119, 26, 12]] as Sprite[],
  presets: [224, 164, 44, 12] as Sprite,
  thumb: [0, 164, 11, 11] as Sprite,
  thumbDown: [0, 176, 11, 11] as Sprite,
  graph: [0, 294, 113, 19] as Sprite,
  graphColors: [115, 294, 1, 19] as Sprite,
  preampLine: [0, 314, 113, 1] as Sprite,
};

export const eqPositions = {
  close: [264, 3] as Position,
  on: [14, 18] as Position,
  presets: [217, 18] as Position,
  preamp: [21, 38] as Position,
  band0: [78, 38] as Position,
  bandStep: 18,
};

export const pleditSprites = {
  topLeft: [0, 0, 25, 20] as Sprite,
  title: [26, 0, 100, 20] as Sprite,
  topTile: [127, 0, 25, 20] as Sprite,
  topRight: [153, 0, 25, 20] as Sprite,
  topLeftOff: [0, 21, 25, 20] as Sprite,
  titleOff: [26, 21, 100, 20] as Sprite,
  topTileOff: [127, 21, 25, 20] as Sprite,
  topRightOff: [153, 21, 25, 20] as Sprite,
  left: [0, 42, 12, 29] as Sprite,
  right: [31, 42, 20, 29] as Sprite,
  bottomLeft: [0, 72, 125, 38] as Sprite,
  bottomRight: [126, 72, 150, 38] as Sprite,
  bottomTile: [179, 0, 25, 38] as Sprite,
  handle: [52, 53, 8, 18] as Sprite,
  handleDown: [61, 53, 8, 18] as Sprite,
};

export type PleditMenu = { bar: Sprite; items: [Position, Position][] };
const items = (x: number, ys: number[]): [Position, Position][] =>
  ys.map((y) => [[x, y], [x + 23, y]]);

export const pleditMenus: Record<'add' | 'remove' | 'select' | 'misc' | 'list', PleditMenu> = {
  add: { bar: [48, 111, 3, 54], items: items(0, [149, 130, 111]) },
  remove: { bar: [100, 111, 3, 72], items: items(54, [168, 149, 130, 111]) },
  select: { bar: [150, 111, 3, 54], items: items(104, [149, 130, 111]) },
  misc: { bar: [200, 111, 3, 54], items: items(154, [149, 130, 111]) },
  list: { bar: [250, 111, 3, 54], items: items(204, [149, 130, 111]) },
};
