import { afterEach, describe, expect, it, vi } from 'vitest';
import { HEIGHT, MiniVis, WIDTH, spectrum } from './miniVis';

// A pen that keeps the colour of every pixel.
function grid() {
  const px: string[][] = Array.from({ length: HEIGHT }, () => Array(WIDTH).fill(''));
  const pen = {
    fillStyle: '' as string,
    fillRect(x: number, y: number, w: number, h: number) {
      for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) px[j][i] = pen.fillStyle;
    },
  };
  return { pen, px };
}

const colors = Array.from({ length: 24 }, (_, i) => `c${i}`);

describe('mode store', () => {
  afterEach(() => localStorage.clear());
  it.each([
    [null, 'spectrum'], ['bars', 'spectrum'], ['scope', 'scope'], ['off', 'off'],
  ])('stored %j reads as %s', async (stored, mode) => {
    if (stored) localStorage.setItem('dorv.miniVis', stored);
    vi.resetModules();
    const { miniVisMode } = await import('./miniVis');
    const { get } = await import('svelte/store');
    expect(get(miniVisMode)).toBe(mode);
  });

  it('cycles spectrum, scope, off and saves each', async () => {
    vi.resetModules();
    const m = await import('./miniVis');
    const { get } = await import('svelte/store');
    const seen = [];
    for (let i = 0; i < 3; i++) {
      m.cycleMiniVisMode();
      seen.push([get(m.miniVisMode), localStorage.getItem('dorv.miniVis')]);
    }
    expect(seen).toEqual([['scope', 'scope'], ['off', 'off'], ['spectrum', 'spectrum']]);
  });
});

describe('drawing', () => {
  it('fills the background and the dot grid, and stops when off', () => {
    const { pen, px } = grid();
    new MiniVis(pen).draw(new Uint8Array(600).fill(255), colors, 'off', 0.016);
    expect(px[0][0]).toBe('c0');
    expect(px[1][1]).toBe('c1');
    expect(px[1][2]).toBe('c0');
    expect(px[15][75]).toBe('c1');
    expect(new Set(px.flat())).toEqual(new Set(['c0', 'c1']));
  });

  it.each([
    [128, 8, 'c18'], [255, 15, 'c21'], [0, 0, 'c22'], [160, 10, 'c19'],
  ])('scope: a sample of %s lies on row %s in %s', (value, row, color) => {
    const { pen, px } = grid();
    new MiniVis(pen).draw(new Uint8Array(1024).fill(value), colors, 'scope', 0.016);
    for (let x = 0; x < WIDTH; x++) expect(px[row][x]).toBe(color);
  });

  it('a bar falls at 60 px/s, its peak holds 0.3 s and then sinks at 20 px/s', () => {
    const { pen } = grid();
    const vis = new MiniVis(pen);
    vis.height[0] = 16;
    vis.peak[0] = 16;
    vis.hold[0] = 0.3;
    const dt = 1 / 60;
    for (let i = 0; i < 16; i++) vis.draw(null, colors, 'spectrum', dt);
    expect(vis.height[0]).toBeCloseTo(0, 6);
    expect(vis.peak[0]).toBe(16);
    for (let i = 0; i < 3; i++) vis.draw(null, colors, 'spectrum', dt);
    // 19 draws of 1/60 s: the hold of 0.3 s has run out on the 19th, which sinks the peak.
    expect(vis.peak[0]).toBeCloseTo(16 - 20 * dt, 6);
    vis.draw(null, colors, 'spectrum', 0.1);
    expect(vis.peak[0]).toBeCloseTo(16 - 20 * dt - 2, 6);
  });

  it('finds a tone in its bin and draws bars from the bottom in colours 17 down', () => {
    const tone = Uint8Array.from({ length: 512 }, (_, n) => 128 + Math.round(100 * Math.sin((2 * Math.PI * 16 * n) / 512)));
    const mags = spectrum(tone);
    expect(mags.indexOf(Math.max(...mags))).toBe(16);
    const { pen, px } = grid();
    new MiniVis(pen).draw(tone, colors, 'spectrum', 0.016);
    // Bin 16 belongs to bar 7 (bins 14..18): a bar at x 28..30.
    expect(px[15][28]).toBe("c17");
    expect(px[14][30]).toBe("c16");
  });

  it('paints a still picture once, and again only when its mode or colours change', () => {
    let calls = 0;
    const pen = { fillStyle: '' as string, fillRect: () => void calls++ };
    const vis = new MiniVis(pen);
    const sound = new Uint8Array(600).fill(200);
    const counts = (steps: [Uint8Array | null, string[], 'spectrum' | 'scope' | 'off'][]) =>
      steps.map(([samples, c, mode]) => {
        calls = 0;
        vis.draw(samples, c, mode, 1);
        return calls > 0;
      });
    const other = colors.map((c) => c + 'x');
    expect(counts([
      [null, colors, 'spectrum'], [null, colors, 'spectrum'], // at rest: once
      [null, other, 'spectrum'], [null, other, 'spectrum'], // new colours
      [null, other, 'scope'], [null, other, 'scope'], // new mode
      [sound, other, 'spectrum'], [null, other, 'spectrum'], // bars up, then falling
      [sound, other, 'off'], [sound, other, 'off'], // off: still even with sound
    ])).toEqual([true, false, true, false, true, false, true, true, true, false]);
    // Falling bars keep drawing until they and their peaks are at rest, then stop.
    const drawn = [];
    for (let i = 0; i < 40; i++) drawn.push(counts([[null, other, 'spectrum']])[0]);
    expect(drawn.indexOf(false)).toBeGreaterThan(0);
    expect(drawn.slice(drawn.indexOf(false)).every((d) => !d)).toBe(true);
  });
});
