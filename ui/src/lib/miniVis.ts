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

export const WIDTH = 76;
export const HEIGHT = 16;
const BARS = 19;
const FFT_SIZE = 512;

const DEFAULTS = (i: number) =>
  i === 0 ? '#000' : i === 1 ? '#182129' : i <= 17 ? '#0f0' : i <= 22 ? '#fff' : '#ccc';

/** Magnitudes of the first 256 bins of a Hann-windowed 512-point transform of the newest samples. */
export function spectrum(samples: ArrayLike<number>): Float64Array {
  const n = FFT_SIZE;
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  const from = samples.length - n;
  for (let i = 0; i < n; i++) {
    const v = from + i >= 0 ? samples[from + i] : 128;
    re[i] = ((v - 128) / 128) * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1)));
  }
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const angle = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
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
  const out = new Float64Array(n / 2);
  for (let i = 0; i < n / 2; i++) out[i] = Math.hypot(re[i], im[i]);
  return out;
}

type Pen = { fillStyle: string | CanvasGradient | CanvasPattern; fillRect(x: number, y: number, w: number, h: number): void };

/** The drawer of one canvas; its bars keep their height and peak between draws. */
export class MiniVis {
  readonly height = new Float64Array(BARS);
  readonly peak = new Float64Array(BARS);
  readonly hold = new Float64Array(BARS);

  // The mode and colours of the still picture on the canvas (off, or no sound with the bars at
  // rest), if any: drawing it again would change no pixel.
  private still: string | null = null;

  constructor(private readonly ctx: Pen) {}

  draw(samples: ArrayLike<number> | null, colors: readonly string[], mode: MiniVisMode, dt: number): void {
    const resting =
      mode === 'off' || (!samples && this.height.every((h) => h === 0) && this.peak.every((p) => p === 0));
    const look = resting ? mode + '\n' + colors.join('\n') : null;
    if (look !== null && look === this.still) return;
    this.still = look;
    const color = (i: number) => colors[i] ?? DEFAULTS(i);
    const ctx = this.ctx;
    ctx.fillStyle = color(0);
    ctx.fillRect(0, 0, WIDTH, HEIGHT);
    ctx.fillStyle = color(1);
    for (let x = 1; x < WIDTH; x += 2) for (let y = 1; y < HEIGHT; y += 2) ctx.fillRect(x, y, 1, 1);
    if (mode === 'off') return;
    if (mode === 'scope') return this.scope(samples, color);
    this.bars(samples && samples.length > 0 ? spectrum(samples) : null, color, dt);
  }

  private scope(samples: ArrayLike<number> | null, color: (i: number) => string) {
    if (!samples || samples.length === 0) return;
    const count = samples.length;
    const s = Math.floor(count / WIDTH);
    for (let h = 0; h < WIDTH; h++) {
      const p = samples[count - WIDTH * s + h * s] ?? 128;
      const y = Math.min(15, Math.max(0, Math.round(((p - 128) / 128) * 8 + 8)));
      this.ctx.fillStyle = color(18 + Math.min(4, Math.floor(Math.abs(y - 8) / 2)));
      this.ctx.fillRect(h, y, 1, 1);
    }
  }

  private bars(mags: Float64Array | null, color: (i: number) => string, dt: number) {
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
      const rows = Math.round(this.height[s]);
      for (let d = 0; d < rows; d++) {
        this.ctx.fillStyle = color(17 - d);
        this.ctx.fillRect(4 * s, 15 - d, 3, 1);
      }
      const w = Math.round(this.peak[s]);
      if (w > 0) {
        this.ctx.fillStyle = color(23);
        this.ctx.fillRect(4 * s, 16 - w, 3, 1);
      }
    }
  }
}
