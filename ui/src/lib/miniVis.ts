// The player's 76 x 16 mini visualizer (spectrum or oscilloscope) and its remembered mode.
import { writable, get } from 'svelte/store';

export type MiniVisMode = 'spectrum' | 'scope' | 'off';

export const MODE_KEY = 'dorv.miniVis';
const MODES: MiniVisMode[] = ['spectrum', 'scope', 'off'];

function storedMode(): MiniVisMode {
  try {
    const value = localStorage.getItem(MODE_KEY);
    return (MODES as (string | null)[]).includes(value) ? (value as MiniVisMode) : 'spectrum';
  } catch {
    return 'spectrum';
  }
}

/** The mode shared by the player views and the options menu. */
export const miniVisMode = writable<MiniVisMode>(storedMode());

export function setMiniVisMode(mode: MiniVisMode): void {
  miniVisMode.set(mode);
  try {
    localStorage.setItem(MODE_KEY, mode);
  } catch {
    // The mode still holds for this page.
  }
}

export function cycleMiniVisMode(): void {
  const next: Record<MiniVisMode, MiniVisMode> = { spectrum: 'scope', scope: 'off', off: 'spectrum' };
  setMiniVisMode(next[get(miniVisMode)]);
}

/**
 * Holds what `open` gives while the mode shows a picture and closes it when the mode turns
 * "off"; `changed` follows every mode. Calling the result stops following and closes it.
 */
export function whileMiniVisShown(open: () => { close(): void }, changed: (mode: MiniVisMode) => void = () => {}): () => void {
  let held: { close(): void } | null = null;
  const follow = (mode: MiniVisMode) => {
    if (mode !== 'off' && !held) held = open();
    else if (mode === 'off' && held) {
      held.close();
      held = null;
    }
  };
  const stop = miniVisMode.subscribe((mode) => {
    follow(mode);
    changed(mode);
  });
  return () => {
    stop();
    follow('off');
  };
}

export const WIDTH = 76;
export const HEIGHT = 16;
const BARS = 19;
const FFT_SIZE = 512;

const DEFAULTS = (i: number) =>
  i === 0 ? '#000' : i === 1 ? '#182129' : i <= 17 ? '#0f0' : i <= 22 ? '#fff' : '#ccc';

// The Hann window and the transform's twiddle factors, computed once.
const HANN = Float64Array.from({ length: FFT_SIZE }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (FFT_SIZE - 1)));
const TWIDDLE_RE = Float64Array.from({ length: FFT_SIZE / 2 }, (_, k) => Math.cos((-2 * Math.PI * k) / FFT_SIZE));
const TWIDDLE_IM = Float64Array.from({ length: FFT_SIZE / 2 }, (_, k) => Math.sin((-2 * Math.PI * k) / FFT_SIZE));

// The transform's working arrays, reused by every call.
const RE = new Float64Array(FFT_SIZE);
const IM = new Float64Array(FFT_SIZE);

/** Magnitudes of the first 256 bins of a Hann-windowed 512-point transform of the newest samples,
 * written into `out` when given. */
export function spectrum(samples: ArrayLike<number>, out = new Float64Array(FFT_SIZE / 2)): Float64Array {
  const n = FFT_SIZE;
  const re = RE;
  const im = IM.fill(0);
  const from = samples.length - n;
  for (let i = 0; i < n; i++) {
    const v = from + i >= 0 ? samples[from + i] : 128;
    re[i] = ((v - 128) / 128) * HANN[i];
  }
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      const r = re[i];
      re[i] = re[j];
      re[j] = r;
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const stride = n / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = TWIDDLE_RE[k * stride];
        const wi = TWIDDLE_IM[k * stride];
        const a = i + k;
        const b = a + len / 2;
        const xr = re[b] * wr - im[b] * wi;
        const xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
  for (let i = 0; i < n / 2; i++) out[i] = Math.hypot(re[i], im[i]);
  return out;
}

type Pen = {
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillRect(x: number, y: number, w: number, h: number): void;
  // A real canvas's copy; with it the background and the bars come from a sheet drawn once.
  drawImage?(image: CanvasImageSource, sx: number, sy: number, sw: number, sh: number,
    dx: number, dy: number, dw: number, dh: number): void;
};

/** The background (rows 0-15) and a full bar in its row colours (rows 16-31, x 0-2). */
function drawSheet(pen: Pen, color: (i: number) => string): void {
  pen.fillStyle = color(0);
  pen.fillRect(0, 0, WIDTH, HEIGHT);
  pen.fillStyle = color(1);
  for (let x = 1; x < WIDTH; x += 2) for (let y = 1; y < HEIGHT; y += 2) pen.fillRect(x, y, 1, 1);
  for (let d = 0; d < HEIGHT; d++) {
    pen.fillStyle = color(17 - d);
    pen.fillRect(0, 2 * HEIGHT - 1 - d, 3, 1);
  }
}

/** The drawer of one canvas; its bars keep their height and peak between draws. A picture the
 * canvas already shows is not drawn again. */
export class MiniVis {
  readonly height = new Float64Array(BARS);
  readonly peak = new Float64Array(BARS);
  readonly hold = new Float64Array(BARS);
  // What the canvas shows: the mode, the colours and one row (or bar height and peak) per column,
  // `shownCount` of them (none before the first draw: -1).
  private shownMode: MiniVisMode | null = null;
  private shownColors: string[] = [];
  private palette = '';
  private readonly shownRows = new Uint8Array(WIDTH);
  private shownCount = -1;
  private readonly rows = new Uint8Array(WIDTH);
  private spectrumOf: ArrayLike<number> | null = null;
  private mags: Float64Array | null = null;
  private readonly magsStore = new Float64Array(FFT_SIZE / 2);
  private sheet: HTMLCanvasElement | null = null;
  private sheetColors = '';

  constructor(private readonly ctx: Pen) {}

  /** Advances the bars by `dt` seconds and draws; answers whether the canvas changed. */
  draw(samples: ArrayLike<number> | null, colors: readonly string[], mode: MiniVisMode, dt: number): boolean {
    const color = (i: number) => colors[i] ?? DEFAULTS(i);
    const data = samples && samples.length > 0 ? samples : null;
    let count = 0;
    if (mode === 'scope') count = this.scopeRows(data);
    else if (mode === 'spectrum') count = this.barRows(data, dt);
    const sameColors = this.sameColors(colors);
    if (sameColors && mode === this.shownMode && this.sameRows(count)) return false;
    if (!sameColors) {
      this.shownColors = colors.slice();
      this.palette = colors.join();
    }
    this.shownMode = mode;
    this.shownRows.set(this.rows.subarray(0, count));
    this.shownCount = count;
    const sheet = this.sheetFor(this.palette, color);
    const ctx = this.ctx;
    if (sheet && ctx.drawImage) {
      ctx.drawImage(sheet, 0, 0, WIDTH, HEIGHT, 0, 0, WIDTH, HEIGHT);
    } else {
      ctx.fillStyle = color(0);
      ctx.fillRect(0, 0, WIDTH, HEIGHT);
      ctx.fillStyle = color(1);
      for (let x = 1; x < WIDTH; x += 2) for (let y = 1; y < HEIGHT; y += 2) ctx.fillRect(x, y, 1, 1);
    }
    if (mode === 'scope' && data) this.scope(color);
    else if (mode === 'spectrum') this.bars(color, sheet);
    return true;
  }

  /** Every bar and peak is down: drawing without samples changes nothing any more. */
  resting(): boolean {
    for (let s = 0; s < BARS; s++) if (this.height[s] > 0 || this.peak[s] > 0) return false;
    return true;
  }

  private sameColors(colors: readonly string[]): boolean {
    const shown = this.shownColors;
    if (shown.length !== colors.length) return false;
    for (let i = 0; i < colors.length; i++) if (shown[i] !== colors[i]) return false;
    return true;
  }

  private sameRows(count: number): boolean {
    if (count !== this.shownCount) return false;
    for (let i = 0; i < count; i++) if (this.rows[i] !== this.shownRows[i]) return false;
    return true;
  }

  /** The sheet in these colours, where the pen can copy from one. */
  private sheetFor(palette: string, color: (i: number) => string): HTMLCanvasElement | null {
    if (!this.ctx.drawImage || typeof document === 'undefined') return null;
    if (this.sheet && this.sheetColors === palette) return this.sheet;
    const sheet = this.sheet ?? document.createElement('canvas');
    sheet.width = WIDTH;
    sheet.height = 2 * HEIGHT;
    const pen = sheet.getContext('2d');
    if (!pen) return null;
    drawSheet(pen, color);
    this.sheet = sheet;
    this.sheetColors = palette;
    return sheet;
  }

  /** Sets the scope's row per column; answers how many, none without samples. */
  private scopeRows(samples: ArrayLike<number> | null): number {
    if (!samples) return 0;
    const count = samples.length;
    const s = Math.floor(count / WIDTH);
    for (let h = 0; h < WIDTH; h++) {
      const p = samples[count - WIDTH * s + h * s] ?? 128;
      this.rows[h] = Math.min(15, Math.max(0, Math.round(((p - 128) / 128) * 8 + 8)));
    }
    return WIDTH;
  }

  private scope(color: (i: number) => string) {
    for (let h = 0; h < WIDTH; h++) {
      const y = this.rows[h];
      this.ctx.fillStyle = color(18 + Math.min(4, Math.floor(Math.abs(y - 8) / 2)));
      this.ctx.fillRect(h, y, 1, 1);
    }
  }

  /** Moves the bars and their peaks on by `dt`; sets their shown heights and answers how many. */
  private barRows(samples: ArrayLike<number> | null, dt: number): number {
    // The same frame drawn again gives the same spectrum.
    if (samples !== this.spectrumOf) {
      this.spectrumOf = samples;
      this.mags = samples ? spectrum(samples, this.magsStore) : null;
    }
    const mags = this.mags;
    for (let s = 0; s < BARS; s++) {
      const lo = Math.max(1, Math.floor(2 * 1.33 ** s));
      const hi = Math.max(lo + 1, Math.floor(2 * 1.33 ** (s + 1)));
      let e = 0;
      if (mags) for (let b = lo; b < hi && b < mags.length; b++) e = Math.max(e, mags[b]);
      const target = Math.min(16, Math.max(0, (Math.log10(1 + e * (1 + 0.15 * s)) / 1.3) * 16));
      this.height[s] = Math.max(target, this.height[s] - 60 * dt);
      if (this.height[s] >= this.peak[s]) {
        this.peak[s] = this.height[s];
        this.hold[s] = 0.3;
      } else {
        this.hold[s] -= dt;
        if (this.hold[s] < 0) this.peak[s] = Math.max(0, this.peak[s] - 20 * dt);
      }
      this.rows[2 * s] = Math.round(this.height[s]);
      this.rows[2 * s + 1] = Math.round(this.peak[s]);
    }
    return 2 * BARS;
  }

  private bars(color: (i: number) => string, sheet: HTMLCanvasElement | null) {
    for (let s = 0; s < BARS; s++) {
      const rows = this.rows[2 * s];
      if (sheet && this.ctx.drawImage) {
        if (rows > 0) this.ctx.drawImage(sheet, 0, 2 * HEIGHT - rows, 3, rows, 4 * s, HEIGHT - rows, 3, rows);
      } else {
        for (let d = 0; d < rows; d++) {
          this.ctx.fillStyle = color(17 - d);
          this.ctx.fillRect(4 * s, 15 - d, 3, 1);
        }
      }
      const w = this.rows[2 * s + 1];
      if (w > 0) {
        this.ctx.fillStyle = color(23);
        this.ctx.fillRect(4 * s, 16 - w, 3, 1);
      }
    }
  }
}
