import { afterEach, describe, expect, it, vi } from 'vitest';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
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

  it('holds a subscription only while the mode shows a picture', async () => {
    vi.resetModules();
    const { setMiniVisMode, whileMiniVisShown } = await import('./miniVis');
    const log: string[] = [];
    let opened = 0;
    setMiniVisMode('off');
    const stop = whileMiniVisShown(
      () => {
        const n = ++opened;
        log.push(`open ${n}`);
        return { close: () => log.push(`close ${n}`) };
      },
      (mode) => log.push(mode),
    );
    for (const mode of ['spectrum', 'scope', 'off', 'off', 'scope'] as const) setMiniVisMode(mode);
    stop();
    setMiniVisMode('spectrum');
    expect(log).toEqual(['off', 'open 1', 'spectrum', 'scope', 'close 1', 'off', 'open 2', 'scope', 'close 2']);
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

  it('keeps moving while a held peak has still to sink, and stops on the floor', () => {
    const { pen } = grid();
    const vis = new MiniVis(pen);
    vis.height[3] = 0;
    vis.peak[3] = 12;
    vis.hold[3] = 0.3;
    const dt = 1 / 60;
    expect(vis.draw(null, colors, 'spectrum', dt)).toBe(true);
    // The hold: the picture stands still, but it is not done.
    expect(vis.draw(null, colors, 'spectrum', dt)).toBe(false);
    expect(vis.resting()).toBe(false);
    for (let i = 0; i < 120 && !vis.resting(); i++) vis.draw(null, colors, 'spectrum', dt);
    expect(vis.peak[3]).toBe(0);
    expect(vis.resting()).toBe(true);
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

  it.each(['spectrum', 'scope', 'off'] as const)('%s: a picture already shown is not drawn again', (mode) => {
    const { pen } = grid();
    const fill = vi.spyOn(pen, 'fillRect');
    const vis = new MiniVis(pen);
    const tone = Uint8Array.from({ length: 1024 }, (_, n) => 128 + Math.round(100 * Math.sin(n / 3)));
    expect(vis.draw(tone, colors, mode, 0.016)).toBe(true);
    // Still or settled: nothing to draw. Spectrum bars fall and settle at rest.
    let drawn = 0;
    for (let i = 0; i < 200; i++) if (vis.draw(mode === 'spectrum' ? null : tone, colors, mode, 0.016)) drawn++;
    expect(drawn).toBeLessThan(100);
    fill.mockClear();
    expect(vis.draw(mode === 'spectrum' ? null : tone, colors, mode, 0.016)).toBe(false);
    expect(fill).not.toHaveBeenCalled();
    // New colours (also changed in the same array) or new samples draw again.
    const again = mode === 'spectrum' ? null : tone;
    const mine = [...colors];
    expect(vis.draw(again, mine, mode, 0.016)).toBe(false);
    mine[0] = '#123';
    expect(vis.draw(again, mine, mode, 0.016)).toBe(true);
    expect(vis.draw(again, mine, mode, 0.016)).toBe(false);
    expect(vis.draw(again, colors.map((c) => c + 'x'), mode, 0.016)).toBe(true);
    if (mode !== 'off') expect(vis.draw(new Uint8Array(1024).fill(250), colors, mode, 0.016)).toBe(true);
  });

  it.each(['spectrum', 'scope', 'off'] as const)('%s: copies from the sheet give the same pixels as plain fills', (mode) => {
    // Canvases of pixel grids: getContext gives a grid pen, drawImage copies between grids.
    const grids = new WeakMap<object, string[][]>();
    const gridPen = (rows: number, of: object) => {
      const px: string[][] = Array.from({ length: rows }, () => Array(WIDTH).fill(''));
      grids.set(of, px);
      const pen = {
        fillStyle: '' as string,
        fillRect(x: number, y: number, w: number, h: number) {
          for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) px[j][i] = pen.fillStyle;
        },
        drawImage(img: object, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number) {
          const from = grids.get(img)!;
          for (let j = 0; j < sh; j++) for (let i = 0; i < sw; i++) px[dy + j][dx + i] = from[sy + j][sx + i];
        },
      };
      return { pen, px };
    };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      return gridPen(2 * HEIGHT, this).pen as unknown as CanvasRenderingContext2D;
    });
    const copied = gridPen(HEIGHT, {});
    const plain = grid();
    const a = new MiniVis(copied.pen);
    const b = new MiniVis(plain.pen);
    const tone = Uint8Array.from({ length: 1024 }, (_, n) => 128 + Math.round(110 * Math.sin(n / 5) * Math.sin(n / 97)));
    for (const [samples, palette] of [[tone, colors], [tone.map((v) => 255 - v), colors], [null, colors.map((c) => c + 'y')]] as const) {
      a.draw(samples, palette, mode, 0.05);
      b.draw(samples, palette, mode, 0.05);
      expect(copied.px).toEqual(plain.px);
    }
    vi.restoreAllMocks();
  });
});

// A fixed sequence of frames and the picture after each, shared with the shell's native drawer,
// which must draw the same pixels. Written by this test when missing (or with
// UPDATE_MINI_VIS_FRAMES=1); read back otherwise.
describe('fixed frame sequence', () => {
  // Tests run in ui/.
  const FILE = resolve(process.cwd(), '../tests/shell/mini_vis_frames.txt');
  type Step = { mode: 'spectrum' | 'scope' | 'off'; dt: number; samples: Uint8Array | null };

  function tone(parts: [number, number][], phase: number): Uint8Array {
    return Uint8Array.from({ length: 1024 }, (_, i) => {
      let v = 0;
      for (const [bin, amp] of parts) v += amp * Math.sin((2 * Math.PI * bin * i) / 512 + phase);
      return Math.max(0, Math.min(255, Math.round(128 + v)));
    });
  }

  function steps(): Step[] {
    const out: Step[] = [];
    for (let k = 0; k < 8; k++)
      out.push({ mode: 'spectrum', dt: 1 / 60, samples: tone([[3 + k, 20 + 10 * k], [40, 60 - 6 * k], [150, 30]], k) });
    out.push({ mode: 'spectrum', dt: 0.1, samples: tone([[2, 127]], 0) });
    for (let k = 0; k < 6; k++) out.push({ mode: 'spectrum', dt: k < 3 ? 0.1 : 0.05, samples: null });
    out.push({ mode: 'scope', dt: 1 / 60, samples: tone([[4, 120]], 0) });
    out.push({ mode: 'scope', dt: 1 / 60, samples: tone([[9, 60], [31, 40]], 1) });
    out.push({ mode: 'scope', dt: 1 / 60, samples: null });
    out.push({ mode: 'off', dt: 1 / 60, samples: tone([[4, 120]], 0) });
    out.push({ mode: 'spectrum', dt: 1 / 60, samples: tone([[60, 90], [200, 50]], 2) });
    return out;
  }

  const hex = (b: Uint8Array) => Array.from(b, (v) => v.toString(16).padStart(2, '0')).join('');
  const unhex = (t: string) => Uint8Array.from(t.match(/../g) ?? [], (h) => parseInt(h, 16));
  const picture = (px: string[][]) =>
    px.map((row) => row.map((c) => String.fromCharCode(97 + Number(c.slice(1)))).join(''));

  function run(sequence: Step[]): string[] {
    const { pen, px } = grid();
    const vis = new MiniVis(pen);
    const lines: string[] = [];
    for (const s of sequence) {
      vis.draw(s.samples, colors, s.mode, s.dt);
      lines.push(`${s.mode} ${s.dt} ${s.samples ? hex(s.samples) : '-'}`, ...picture(px));
    }
    return lines;
  }

  it('draws the pixels kept for each frame', () => {
    if (process.env.UPDATE_MINI_VIS_FRAMES || !existsSync(FILE)) {
      writeFileSync(FILE, run(steps()).join('\n') + '\n');
    }
    const lines = readFileSync(FILE, 'utf8').trimEnd().split('\n');
    const sequence: Step[] = [];
    for (let i = 0; i < lines.length; i += 1 + HEIGHT) {
      const [mode, dt, samples] = lines[i].split(' ');
      sequence.push({ mode: mode as Step['mode'], dt: Number(dt), samples: samples === '-' ? null : unhex(samples) });
    }
    expect(sequence.length).toBeGreaterThan(10);
    expect(run(sequence)).toEqual(lines);
  });
});
