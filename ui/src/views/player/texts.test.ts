import { describe, expect, it } from 'vitest';
import { IDLE_TEXT, type Snapshot } from '../../lib/engine';
import {
  balanceFlash, barGrids, barPosition, classicClock, clockGrids, thumbGrids, thumbStep, clockCaption, clockText, cutUnits, hasContent, scrollOriginal, seekText, seekable,
  snapBalance, titleText, volumeFlash,
} from './texts';

const snap = (part: Partial<Snapshot> = {}): Snapshot => ({
  status: 'playing', source: 'Varno - Tone', title: '', detail: '', error: '', notice: '', id: 1,
  index: 0, count: 1, queueVersion: 1, shuffle: false, repeat: 'off', seconds: 0, duration: null,
  live: false, path: '/m/tone.mp3', stream: null, kbps: 128, khz: 44.1, volume: 0.7,
  eq: { on: false, preamp: 0, bands: Array(10).fill(0) }, balance: 0, device: 'Default (44100 Hz)',
  underruns: 0, latencyMs: 20, ...part,
});

describe('title text, in order of preference', () => {
  it.each([
    ['command error first', snap({ error: 'engine error' }), 'could not open', 'could not open'],
    ['then the snapshot error', snap({ error: 'engine error', notice: 'x' }), '', 'engine error'],
    ['then a notice', snap({ source: 'Radio One', notice: 'reconnecting (1 of 3)', index: 2, count: 5 }), '', 'Radio One: reconnecting (1 of 3)'],
    ['idle without a snapshot', null, '', IDLE_TEXT],
    ['idle with nothing loaded', snap({ status: 'stopped', count: 0 }), '', IDLE_TEXT],
    ['a file with its length', snap({ duration: 75.9 }), '', 'Varno - Tone (1:15)'],
    ['the index in a queue', snap({ index: 2, count: 5, title: 'Night Song', source: 'Radio One', live: true }), '', '3. Night Song (Radio One)'],
    ['connecting to a station', snap({ status: 'connecting', live: true, index: 2, count: 5, source: 'Radio One' }), '', 'Connecting: 3. Radio One'],
    ['connecting to a file has no prefix', snap({ status: 'connecting', duration: 60 }), '', 'Varno - Tone (1:00)'],
    ['no index outside the queue', snap({ index: null, count: 3 }), '', 'Varno - Tone'],
  ])('%s', (_name, s, err, text) => expect(titleText(s, err)).toBe(text));
});

describe('content and seeking', () => {
  it.each([
    [null, false], [snap({ status: 'stopped', count: 0 }), false], [snap({ status: 'stopped', count: 2 }), true],
    [snap({ status: 'connecting', count: 0 }), true], [snap({ status: 'error', count: 0 }), false],
  ])('has content %#', (s, yes) => expect(hasContent(s)).toBe(yes));

  it.each([
    [snap({ duration: 60 }), true], [snap({ duration: 60, live: true }), false],
    [snap({ duration: null }), false], [snap({ duration: 0 }), false],
    [snap({ duration: 60, status: 'stopped' }), false], [snap({ duration: 60, status: 'error' }), false],
    [snap({ duration: 60, status: 'paused' }), true],
  ])('seekable %#', (s, yes) => expect(seekable(s)).toBe(yes));
});

describe('clock', () => {
  it.each([
    [null, 0, false, '-:--', ''],
    [snap({ status: 'stopped', duration: 60 }), 3, false, '-:--', 'ELAPSED'],
    [snap({ duration: 9000 }), 7500, false, '125:00', 'ELAPSED'],
    [snap({ duration: 9000 }), 7500, true, '-25:00', 'REMAINING'],
    [snap({ duration: 60 }), 70, true, '-0:00', 'REMAINING'],
    [snap({ live: true, duration: 60 }), 5, true, '0:05', 'LIVE'],
    [snap({ duration: null }), 5, true, '0:05', ''],
  ])('%#', (s, pos, remaining, text, caption) => {
    expect(clockText(s, pos, remaining)).toBe(text);
    expect(clockCaption(s, remaining)).toBe(caption);
  });

  it('previews a seek', () => expect(seekText(61, 200)).toBe('Seek to 1:01 / 3:20'));
});

describe('mixer texts and mappings', () => {
  it.each([
    [0.05, 0, 'Balance: center'], [-0.079, 0, 'Balance: center'], [0.08, 0.08, 'Balance: 8% right'],
    [-0.5, -0.5, 'Balance: 50% left'], [1.7, 1, 'Balance: 100% right'], [-3, -1, 'Balance: 100% left'],
  ])('balance %s is sent as %s', (b, sent, flash) => {
    expect(snapBalance(b)).toBe(sent);
    expect(balanceFlash(snapBalance(b))).toBe(flash);
  });

  it.each([[0.7, 'Volume: 70%'], [0.004, 'Volume: 0%'], [1, 'Volume: 100%']])('volume %s', (v, t) =>
    expect(volumeFlash(v)).toBe(t),
  );
});

describe('scrolling in the original look', () => {
  const long = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123'; // 30 units
  it.each([
    ['a short text stands still', 'Short', 5, 'Short'],
    ['28 units stand still', long.slice(0, 28), 3, long.slice(0, 28)],
    ['a long text shows 28 units', long, 0, long.slice(0, 28)],
    ['and moves one unit per tick', long, 1, long.slice(1, 29)],
    ['into the separator and round', long, 10, `${long.slice(10)}  ***  A`],
    ['and round again', long, 37, long.slice(0, 28)],
  ])('%s', (_name, text, tick, shown) => expect(scrollOriginal(text, tick)).toBe(shown));

  it('never starts or ends inside a surrogate pair', () => {
    const text = `${'a'.repeat(27)}😀${'b'.repeat(10)}`;
    for (let tick = 0; tick < 60; tick++) {
      const shown = scrollOriginal(text, tick);
      expect(shown.length).toBeLessThanOrEqual(28);
      expect(shown).not.toMatch(/^[\udc00-\udfff]|[\ud800-\udbff]$/);
      expect(shown).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
    }
  });

  it.each([['ab😀', 3, 'ab'], ['ab😀', 4, 'ab😀'], ['abc', 2, 'ab']])('cutUnits(%s, %s)', (t, n, out) =>
    expect(cutUnits(t, n)).toBe(out),
  );
});

describe('barPosition', () => {
  it.each([
    // seconds, duration, pixels, shown
    [12.34, 240, 480, 12.5], [12.2, 240, 480, 12], [239.9, 240, 480, 240], [0.1, 240, 480, 0],
    [5, null, 480, 5], [5, 0, 480, 5], [5, 240, 0, 5], [3.3, 10, 99.5, 3.3],
  ])('%s s of %s s on %s px shows %s s', (seconds, duration, pixels, shown) => {
    expect(barPosition(seconds, duration, pixels)).toBeCloseTo(shown, 9);
  });

  it('changes at most once per pixel as the track plays', () => {
    const seen = new Set<number>();
    for (let t = 0; t <= 240; t += 0.1) seen.add(barPosition(t, 240, 500));
    expect(seen.size).toBeLessThanOrEqual(501);
  });
});

describe('position grids', () => {
  // The engine's test: a moved position goes when it lies in another cell of a grid.
  const crosses = (grids: [number, number][], a: number, b: number) =>
    grids.some(([step, offset]) => Math.floor((a - offset) / step) !== Math.floor((b - offset) / step));
  const duration = 187.37;
  const s = snap({ duration });
  const shown: [string, (t: number) => unknown, [number, number][]][] = [
    ['elapsed clock', (t) => clockText(s, t, false), clockGrids(s, false)],
    ['remaining clock', (t) => clockText(s, t, true), clockGrids(s, true)],
    ['classic remaining clock', (t) => classicClock(s, t, true, false)?.digits.join(''), clockGrids(s, true)],
    ['bar of 550 px', (t) => barPosition(t, duration, 550), barGrids(duration, 550)],
    ['bar of 1100.5 px', (t) => barPosition(t, duration, 1100.5), barGrids(duration, 1100.5)],
    ['classic thumb and slider seconds', (t) => `${thumbStep(t, duration)} ${Math.floor(t)}`, thumbGrids(duration)],
  ];
  it.each(shown)('the %s changes exactly where its grids cross a cell', (_, show, grids) => {
    const misses: number[] = [];
    for (let t = 0.0037; t + 0.013 <= duration; t += 0.013)
      if ((show(t) !== show(t + 0.013)) !== crosses(grids, t, t + 0.013)) misses.push(t);
    expect(misses).toEqual([]);
  });

  it('show nothing of a stopped player or an unknown length', () => {
    expect(clockGrids(snap({ status: 'stopped', duration }), false)).toEqual([]);
    expect(clockGrids(snap({ live: true }), true)).toEqual([[1, 0]]);
    expect(barGrids(null, 550)).toEqual([]);
    expect(thumbGrids(null)).toEqual([]);
  });
});
