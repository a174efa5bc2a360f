import { describe, expect, it } from 'vitest';
import type { Snapshot } from '../lib/engine';
import { classicSlider, classicValueAt } from './eq/classic';
import { classicGraphRows } from './eq/response';
import { sliderFraction } from './player/slider';
import { classicClock, rightIn, scrollClassic } from './player/texts';
import { frameGeometry, runningTime, smallTime } from './playlist/classic';
import type { Entry } from './playlist/playlist.svelte';

const snap = (o: Partial<Snapshot>) => ({ status: 'playing', duration: null, live: false, ...o }) as Snapshot;

describe('classic player', () => {
  it.each([
    ['elapsed, minutes modulo 100', snap({ duration: 9000 }), 7500, false, false, { digits: [2, 5, 0, 0], minus: false }],
    ['remaining', snap({ duration: 9000 }), 7500, true, false, { digits: [2, 5, 0, 0], minus: true }],
    ['remaining of a stream', snap({ live: true }), 61, true, true, { digits: [0, 1, 0, 1], minus: false }],
    ['stopped', snap({ status: 'stopped' }), 10, false, false, null],
    ['paused, shown', snap({ status: 'paused' }), 10, false, false, { digits: [0, 0, 1, 0], minus: false }],
    ['paused, blinked off', snap({ status: 'paused' }), 10, false, true, null],
  ])('time display: %s', (_name, s, position, remaining, dimmed, shown) => {
    expect(classicClock(s, position, remaining, dimmed)).toEqual(shown);
  });

  it('scrolls a long title by characters, not code units', () => {
    const short = '😀'.repeat(30);
    expect(scrollClassic(short, 5)).toEqual({ text: short, shift: 0 });
    const long = '😀'.repeat(31);
    const seq = long + '  ***  ';
    expect(scrollClassic(long, 3)).toEqual({ text: seq + seq, shift: 15 });
    expect(scrollClassic(long, 38).shift).toBe(0);
  });

  it('fills readouts from the right', () => {
    expect(rightIn('128', 3)).toBe('128');
    expect(rightIn('1411', 3)).toBe('411');
    expect(rightIn('44', 3)).toBe(' 44');
  });

  it.each([
    [107 * 2 + 7, 107 * 2, 136, 68, 14, 0],
    [107 * 2 + 14 + 54, 107 * 2, 136, 68, 14, 0.5],
    [999, 0, 136, 68, 14, 1],
  ])('slider fraction at %s', (x, left, width, sprite, thumb, f) => {
    expect(sliderFraction(x, left, width, sprite, thumb)).toBeCloseTo(f);
  });
});

describe('classic equalizer', () => {
  it.each([
    [12, 27, 0],
    [-12, 0, 51],
    [0, 14, 26],
  ])('gain %s shows frame %s, thumb at %s', (v, frame, thumbTop) => {
    expect(classicSlider(v)).toEqual({ frame, thumbTop });
  });

  it('maps the pointer onto the travel inside the thumb', () => {
    expect(classicValueAt(5.5 * 2, 0, 126)).toBe(12);
    expect(classicValueAt(126 - 5.5 * 2, 0, 126)).toBe(-12);
    expect(classicValueAt(63, 0, 126)).toBeCloseTo(0);
    expect(classicValueAt(-50, 0, 126)).toBe(12);
  });

  it('graphs the bands only', () => {
    const flat = classicGraphRows({ on: false, preamp: 12, bands: Array(10).fill(0) });
    expect(flat).toHaveLength(113);
    expect(new Set(flat)).toEqual(new Set([9]));
    const bass = classicGraphRows({ on: true, preamp: 0, bands: [12, 0, 0, 0, 0, 0, 0, 0, 0, 0] });
    expect(bass[0]).toBeLessThan(9);
    expect(bass[112]).toBe(9);
  });
});

describe('classic playlist', () => {
  const entry = (id: number, duration: number | null, radio = false): Entry => ({
    id, title: `t${id}`, artist: '', duration, radio, missing: false, location: '',
  });

  it('reads the running time', () => {
    const items = [entry(1, 60), entry(2, 90), entry(3, 30), entry(4, null, true)];
    expect(runningTime(items, (e) => e.id === 2)).toBe('1:30/3:00+');
    expect(runningTime(items.slice(0, 3), () => false)).toBe('0:00/3:00');
    expect(runningTime([], () => false)).toBe('0:00/0:00');
  });

  it('shows the small time only while something plays', () => {
    expect(smallTime('playing', 65)).toBe(' 1:05');
    expect(smallTime('paused', 7505)).toBe('125:05');
    expect(smallTime('stopped', 65)).toBe('');
  });

  it('builds the frame from the window size', () => {
    expect(frameGeometry(550, 232)).toEqual({
      width: 275, height: 116, titleLeft: 88, topTiles: 9, sides: 2, bottomTiles: 0, track: 40,
    });
    expect(frameGeometry(800, 600)).toMatchObject({ width: 400, height: 300, topTiles: 14, sides: 9, bottomTiles: 5 });
  });
});
