// What the player shows of a snapshot: the title display, the clock, the mixer texts and the
// scrolling of a long title. Shared by both looks.
import { IDLE_TEXT, formatTime, type Snapshot } from '../../lib/engine';
import { roundedGrid, type Grid } from '../../lib/positionWatch';

export const ABOUT_TEXT = 'Varno Durav - internet radio and music player';
export const OPEN_RADIO = 'Open the radio';
export const SEPARATOR = '  ***  ';
export const ORIGINAL_WIDTH = 28;

export function hasContent(s: Snapshot | null): boolean {
  return !!s && (s.count > 0 || ['playing', 'paused', 'connecting'].includes(s.status));
}

export function seekable(s: Snapshot | null): boolean {
  return !!s && !!s.duration && !s.live && s.status !== 'stopped' && s.status !== 'error';
}

export function shownPosition(s: Snapshot | null, preview: number | null): number {
  return preview ?? s?.seconds ?? 0;
}

/** The position rounded to the nearest of `pixels` steps over the track: the bar's picture only
 * changes when it moves by a pixel. */
export function barPosition(seconds: number, duration: number | null | undefined, pixels: number): number {
  if (!duration || !(pixels >= 1)) return seconds;
  const step = duration / Math.ceil(pixels);
  return Math.min(duration, Math.round(seconds / step) * step);
}

export const THUMB_STEPS = 219;

/** The classic position thumb's place in its THUMB_STEPS steps. */
export function thumbStep(position: number, duration: number): number {
  return Math.round((Math.min(position, duration) / duration) * THUMB_STEPS);
}

/** The title display's text, before flashes, seek previews and scrolling. */
export function titleText(s: Snapshot | null, commandError: string): string {
  if (commandError) return commandError;
  if (s?.error) return s.error;
  if (s?.notice) return `${s.source}: ${s.notice}`;
  if (!s || !hasContent(s)) return IDLE_TEXT;
  let text = '';
  if (s.status === 'connecting' && s.live) text += 'Connecting: ';
  if (s.count > 1 && s.index != null) text += `${s.index + 1}. `;
  text += s.title ? `${s.title} (${s.source})` : s.source;
  if (s.duration) text += ` (${formatTime(s.duration)})`;
  return text;
}

export function volumeFlash(v: number): string {
  return `Volume: ${Math.round(v * 100)}%`;
}

export function balanceFlash(b: number): string {
  if (b === 0) return 'Balance: center';
  return `Balance: ${Math.round(Math.abs(b) * 100)}% ${b < 0 ? 'left' : 'right'}`;
}

export function clampVolume(v: number): number {
  return Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
}

/** Clamped to -1..1 and centred below a magnitude of 0.08. */
export function snapBalance(b: number): number {
  const c = Math.min(1, Math.max(-1, Number.isFinite(b) ? b : 0));
  return Math.abs(c) < 0.08 ? 0 : c;
}

function stopped(s: Snapshot | null): boolean {
  return !s || s.status === 'stopped' || s.status === 'error';
}

/** The original look's clock: "-:--" when nothing plays, else elapsed or remaining time. */
export function clockText(s: Snapshot | null, position: number, remaining: boolean): string {
  if (stopped(s)) return '-:--';
  if (remaining && s!.duration && !s!.live) return `-${formatTime(Math.max(0, s!.duration - position))}`;
  return formatTime(position);
}

/** Where the clock's whole seconds change: counting up from the start, or down to the end. */
export function clockGrids(s: Snapshot | null, remaining: boolean): Grid[] {
  if (stopped(s)) return [];
  if (remaining && s!.duration && !s!.live) return [[1, s!.duration - Math.floor(s!.duration)]];
  return [[1, 0]];
}

/** Where the classic slider changes: the thumb's steps, and its whole seconds for screen readers. */
export function thumbGrids(duration: number | null | undefined): Grid[] {
  return duration ? [roundedGrid(duration / THUMB_STEPS), [1, 0]] : [];
}

/** Where `barPosition` changes over a bar of `pixels`. */
export function barGrids(duration: number | null | undefined, pixels: number): Grid[] {
  return duration && pixels >= 1 ? [roundedGrid(duration / Math.ceil(pixels))] : [];
}

export function clockCaption(s: Snapshot | null, remaining: boolean): string {
  if (!s) return '';
  if (s.live) return 'LIVE';
  if (s.duration) return remaining ? 'REMAINING' : 'ELAPSED';
  return '';
}

export function seekText(preview: number, duration: number | null): string {
  return `Seek to ${formatTime(preview)} / ${formatTime(duration ?? 0)}`;
}

const isLow = (text: string, i: number) => {
  const c = text.charCodeAt(i);
  return c >= 0xdc00 && c <= 0xdfff;
};
const isHigh = (text: string, i: number) => {
  const c = text.charCodeAt(i);
  return c >= 0xd800 && c <= 0xdbff;
};

/** The first `n` code units of a text, one fewer when the cut would split a surrogate pair. */
export function cutUnits(text: string, n: number): string {
  return n > 0 && n < text.length && isHigh(text, n - 1) ? text.slice(0, n - 1) : text.slice(0, n);
}

/**
 * The original look's title display: a text longer than 28 code units scrolls one unit per tick
 * through text + separator, showing 28 at a time. Starts and cuts never split a surrogate pair.
 */
export function scrollOriginal(text: string, tick: number): string {
  if (text.length <= ORIGINAL_WIDTH) return text;
  const seq = text + SEPARATOR;
  let at = ((tick % seq.length) + seq.length) % seq.length;
  if (isLow(seq, at)) at = (at + 1) % seq.length;
  return cutUnits(seq.slice(at) + seq.slice(0, at), ORIGINAL_WIDTH);
}

/** The classic look's seek preview text. */
export function seekTextClassic(preview: number, duration: number | null): string {
  return `Seek to: ${formatTime(preview)}/${formatTime(duration ?? 0)}`;
}

export const CLASSIC_CHARS = 30;

/**
 * The classic title display: a text of more than 30 characters (code points) is drawn with the
 * separator twice in a row and shifted left 5 pixels per tick.
 */
export function scrollClassic(text: string, tick: number): { text: string; shift: number } {
  const chars = [...text];
  if (chars.length <= CLASSIC_CHARS) return { text, shift: 0 };
  const seq = text + SEPARATOR;
  const n = chars.length + SEPARATOR.length;
  return { text: seq + seq, shift: (((tick % n) + n) % n) * 5 };
}

/**
 * The classic time display: four digits mm:ss (minutes modulo 100) and whether the minus is lit,
 * or null while the display is hidden.
 */
export function classicClock(
  s: Snapshot | null,
  position: number,
  remaining: boolean,
  dimmed: boolean,
): { digits: number[]; minus: boolean } | null {
  if (stopped(s)) return null;
  if (s!.status === 'paused' && dimmed) return null;
  const minus = remaining && !!s!.duration && !s!.live;
  const t = Math.floor(minus ? Math.max(0, s!.duration! - position) : Math.max(0, position));
  const m = Math.floor(t / 60) % 100;
  const sec = t % 60;
  return { digits: [Math.floor(m / 10), m % 10, Math.floor(sec / 10), sec % 10], minus };
}

/** The last `n` characters of a text, right-aligned in `n`. */
export function rightIn(text: string, n: number): string {
  const chars = [...text].slice(-n);
  return ' '.repeat(n - chars.length) + chars.join('');
}
