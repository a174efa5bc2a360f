// The frequency response the equalizer's graphs draw: the engine's peaking filters evaluated
// on the unit circle.
import type { EqSettings } from '../../lib/engine';

export const BAND_FREQUENCIES = [60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000];
const RATE = 44100;

/** The gain in dB at `f` Hz of one peaking band of centre `f0` Hz and gain `gain` dB (Q 1.4). */
export function eqResponse(f0: number, gain: number, f: number): number {
  const A = Math.pow(10, gain / 40);
  const w0 = (2 * Math.PI * f0) / RATE;
  const alpha = Math.sin(w0) / 2.8;
  const a0 = 1 + alpha / A;
  const b = [(1 + alpha * A) / a0, (-2 * Math.cos(w0)) / a0, (1 - alpha * A) / a0];
  const a = [1, (-2 * Math.cos(w0)) / a0, (1 - alpha / A) / a0];
  const w = (2 * Math.PI * f) / RATE;
  const power = (c: number[]) => {
    const re = c[0] + c[1] * Math.cos(w) + c[2] * Math.cos(2 * w);
    const im = -(c[1] * Math.sin(w) + c[2] * Math.sin(2 * w));
    return re * re + im * im;
  };
  return 10 * Math.log10(power(b) / power(a));
}

/** The summed response of the bands whose gain is not 0. */
export function bandsResponse(bands: readonly number[], f: number): number {
  let sum = 0;
  bands.forEach((g, i) => {
    if (g !== 0) sum += eqResponse(BAND_FREQUENCIES[i], g, f);
  });
  return sum;
}

/**
 * The original look's graph: 101 points across 200 x 40 units, 20 Hz to 20 kHz, the preamp
 * included, flat when the equalizer is off; y written with one decimal.
 */
export function originalGraphPoints(eq: EqSettings): string {
  const points: string[] = [];
  for (let x = 0; x <= 200; x += 2) {
    const f = 20 * Math.pow(1000, x / 200);
    const r = eq.on ? eq.preamp + bandsResponse(eq.bands, f) : 0;
    const y = 20 - (Math.min(18, Math.max(-18, r)) / 18) * 18;
    points.push(`${x},${y.toFixed(1)}`);
  }
  return points.join(' ');
}

/** Row 0..18 of the classic graph for a gain in dB (the middle row is 0 dB). */
export const classicRow = (db: number) => Math.round(9 - (Math.min(12, Math.max(-12, db)) / 12) * 9);

/** The classic graph's row for each of its 113 columns (30 Hz to 16 kHz); preamp and on ignored. */
export function classicGraphRows(eq: EqSettings): number[] {
  return Array.from({ length: 113 }, (_, x) => {
    const f = 30 * Math.pow(533.3333333333334, x / 112);
    return classicRow(bandsResponse(eq.bands, f));
  });
}
