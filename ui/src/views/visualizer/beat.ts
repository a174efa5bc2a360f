// The beat analyser the visualizer view runs once per animation frame for package pages: a
// 32-band spectrum with adaptive peaks, kick, snare and hi-hat onsets, a tempo estimate from a
// tempogram of recent onsets, and a beat phase pulled towards the kicks.

export const FRAME_SIZE = 1024;
const BINS = FRAME_SIZE / 2;
export const BAND_COUNT = 32;
const WAVE_SIZE = 256;
const HIT_OFFSET = 0.02;
const MIN_BPM = 70;
const MAX_BPM = 180;
const CANDIDATES = MAX_BPM - MIN_BPM + 1;

// Tables of the 1,024-point FFT, built once.
const HANN = new Float64Array(FRAME_SIZE);
const REVERSED = new Uint16Array(FRAME_SIZE);
const COS = new Float64Array(BINS);
const SIN = new Float64Array(BINS);
for (let i = 0; i < FRAME_SIZE; i++) {
  HANN[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (FRAME_SIZE - 1));
  let r = 0;
  for (let b = 0; b < 10; b++) r |= ((i >> b) & 1) << (9 - b);
  REVERSED[i] = r;
}
for (let k = 0; k < BINS; k++) {
  COS[k] = Math.cos((-2 * Math.PI * k) / FRAME_SIZE);
  SIN[k] = Math.sin((-2 * Math.PI * k) / FRAME_SIZE);
}
const re = new Float64Array(FRAME_SIZE);
const im = new Float64Array(FRAME_SIZE);

/** Hann window, radix-2 FFT, and the magnitudes of bins 0..511 divided by 256. */
export function magnitudeSpectrum(x: ArrayLike<number>): Float64Array {
  for (let i = 0; i < FRAME_SIZE; i++) {
    re[REVERSED[i]] = (x[i] ?? 0) * HANN[i];
    im[REVERSED[i]] = 0;
  }
  for (let size = 2; size <= FRAME_SIZE; size *= 2) {
    const half = size / 2;
    const step = FRAME_SIZE / size;
    for (let start = 0; start < FRAME_SIZE; start += size) {
      for (let j = 0; j < half; j++) {
        const c = COS[j * step];
        const s = SIN[j * step];
        const a = start + j;
        const b = a + half;
        const tr = re[b] * c - im[b] * s;
        const ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  const mag = new Float64Array(BINS);
  for (let k = 0; k < BINS; k++) mag[k] = Math.sqrt(re[k] * re[k] + im[k] * im[k]) / 256;
  return mag;
}

export type Range = [number, number];
type Level = { t: number; l: number[] };

/** Spectral-flux onsets over a few bin ranges, with an adaptive threshold. */
export class OnsetDetector {
  history: number[] = [];
  recent: Level[] = [];
  now = 0;
  since = 1;
  last = 0;
  strong = 0;
  envelope = 0;

  constructor(
    readonly parts: Range[],
    readonly gap: number,
    readonly fade: number,
  ) {}

  /** One analysis step over a power spectrum; true when an onset is found. */
  step(power: ArrayLike<number>, dt: number, fresh: boolean): boolean {
    this.since += dt;
    this.now += dt;
    this.envelope *= Math.exp(-dt / this.fade);
    if (!fresh) return false;
    while (this.recent.length > 0 && this.now - this.recent[0].t > 0.1) this.recent.shift();
    let flux = 0;
    const levels = this.parts.map(([a, e], s) => {
      let sum = 0;
      for (let k = a; k < e; k++) sum += power[k];
      const m = Math.log(1 + (4000 * sum) / Math.max(1, e - a));
      let top = 0;
      for (const r of this.recent) top = Math.max(top, r.l[s]);
      flux += Math.max(0, m - top);
      return m;
    });
    this.recent.push({ t: this.now, l: levels });
    const count = Math.max(1, this.history.length);
    let sum = 0;
    let squares = 0;
    for (const h of this.history) {
      sum += h;
      squares += h * h;
    }
    const mean = sum / count;
    const sigma = Math.sqrt(Math.max(0, squares / count - mean * mean));
    this.strong *= Math.pow(0.5, dt / 3);
    const threshold = Math.max(mean + 1.5 * sigma + 0.01, 0.4 * this.strong);
    this.history.push(flux);
    if (this.history.length > 70) this.history.shift();
    const onset =
      this.history.length > 8 && flux > threshold && flux >= this.last && this.since > this.gap;
    this.last = flux;
    if (onset) {
      this.strong = Math.max(this.strong, flux);
      this.since = 0;
      this.envelope = Math.max(
        this.envelope,
        Math.min(1, 0.55 + (flux - threshold) / (2 * threshold)),
      );
    }
    return onset;
  }
}

/** The analysis fields of a "dorv-frame" message, in their order. */
export type Analysis = {
  bands: Float32Array;
  wave: Float32Array;
  level: number;
  bass: number;
  mid: number;
  treble: number;
  kick: number;
  snare: number;
  hat: number;
  kickHit: boolean;
  snareHit: boolean;
  hatHit: boolean;
  beat: boolean;
  beatIndex: number;
  phase: number;
  bpm: number;
  confidence: number;
  pulse: number;
};

/** Rounds halves upwards. */
const roundUp = (v: number) => Math.floor(v + 0.5);

function mean(values: ArrayLike<number>, from: number, to: number): number {
  let sum = 0;
  for (let i = from; i <= to; i++) sum += values[i];
  return sum / (to - from + 1);
}

export class BeatAnalyser {
  bands = new Array<number>(BAND_COUNT).fill(0);
  peaks = new Array<number>(BAND_COUNT).fill(0.01);
  edges: number[] = [];
  rate = 0;
  kick = new OnsetDetector([], 0.12, 0.14);
  snare = new OnsetDetector([], 0.12, 0.12);
  hat = new OnsetDetector([], 0.06, 0.06);
  hits: { t: number; w: number }[] = [];
  recentBands: Level[] = [];
  noveltyAvg = 0;
  clock = 0;
  tempoCheck = 0;
  bpm = 120;
  confidence = 0;
  tempogram: number[] = [];
  phase = 0;
  beatIndex = 0;
  pulse = 0;
  sinceBeat = 1;
  lastWave = new Array<number>(WAVE_SIZE).fill(0);

  setRate(rate: number): void {
    this.rate = rate;
    const bin = (f: number) => Math.min(511, Math.max(1, roundUp((f * FRAME_SIZE) / rate)));
    this.edges = [];
    for (let c = 0; c <= BAND_COUNT; c++) this.edges.push(bin(40 * Math.pow(400, c / BAND_COUNT)));
    const ranges = (...f: number[]): Range[] =>
      f.slice(1).map((next, i) => [bin(f[i]), Math.max(bin(f[i]) + 1, bin(next))]);
    this.kick = new OnsetDetector(ranges(30, 150), 0.12, 0.14);
    this.snare = new OnsetDetector(ranges(1000, 2500, 5000), 0.12, 0.12);
    this.hat = new OnsetDetector(ranges(6000, 10000, 16000), 0.06, 0.06);
  }

  /** One animation frame: `samples` are 1,024 unsigned bytes (128 = silence), or none. */
  run(samples: ArrayLike<number> | null, rate: number, dt: number, fresh = true): Analysis {
    if (rate !== this.rate) this.setRate(rate);
    this.clock += dt;
    const x = new Float64Array(FRAME_SIZE);
    if (samples) for (let i = 0; i < FRAME_SIZE; i++) x[i] = (samples[i] - 128) / 128;
    const mag = magnitudeSpectrum(x);
    const power = mag.map((m) => m * m);
    const kickHit = this.kick.step(power, dt, fresh);
    const snareHit = this.snare.step(power, dt, fresh);
    const hatHit = this.hat.step(power, dt, fresh);

    const a = new Array<number>(BAND_COUNT);
    let top = 0;
    for (let h = 0; h < BAND_COUNT; h++) {
      const end = Math.max(this.edges[h] + 1, this.edges[h + 1]);
      let v = 0;
      for (let k = this.edges[h]; k < end; k++) v = Math.max(v, mag[k]);
      a[h] = v;
      top = Math.max(top, v);
    }
    const decay = Math.exp(-dt / 0.09);
    for (let h = 0; h < BAND_COUNT; h++) {
      this.peaks[h] = Math.max(a[h], this.peaks[h] * Math.pow(0.5, dt / 2.5), 0.08 * top, 0.004);
      const v = Math.min(1, Math.pow(a[h] / this.peaks[h], 1.4));
      this.bands[h] = v > this.bands[h] ? v : this.bands[h] * decay + v * (1 - decay);
    }

    if (fresh) this.addHit(a, kickHit);
    while (this.hits.length > 0 && this.clock - this.hits[0].t > 10) this.hits.shift();
    this.tempoCheck += dt;
    if (this.tempoCheck > 0.75 && this.clock > 4) {
      this.tempoCheck = 0;
      this.findTempo();
    }
    const beat = this.advancePhase(dt, kickHit);

    let level = 0;
    for (let i = 0; i < FRAME_SIZE; i++) level = Math.max(level, Math.abs(x[i]));
    if (samples) for (let j = 0; j < WAVE_SIZE; j++) this.lastWave[j] = x[4 * j];
    return {
      bands: Float32Array.from(this.bands),
      wave: Float32Array.from(this.lastWave),
      level,
      bass: mean(this.bands, 0, 5),
      mid: mean(this.bands, 6, 19),
      treble: mean(this.bands, 20, 31),
      kick: this.kick.envelope,
      snare: this.snare.envelope,
      hat: this.hat.envelope,
      kickHit,
      snareHit,
      hatHit,
      beat,
      beatIndex: this.beatIndex,
      phase: this.phase,
      bpm: this.bpm,
      confidence: this.confidence,
      pulse: this.pulse,
    };
  }

  private addHit(a: number[], kickHit: boolean): void {
    const n = a.map((v) => Math.log(1 + 300 * v));
    while (this.recentBands.length > 0 && this.clock - this.recentBands[0].t > 0.05)
      this.recentBands.shift();
    let novelty = 0;
    for (let b = 0; b < BAND_COUNT; b++) {
      let top = 0;
      for (const r of this.recentBands) top = Math.max(top, r.l[b]);
      novelty += Math.max(0, n[b] - top);
    }
    this.recentBands.push({ t: this.clock, l: n });
    this.noveltyAvg += (novelty - this.noveltyAvg) * 0.03;
    const r = Math.max(0, novelty - this.noveltyAvg) + (kickHit ? this.noveltyAvg : 0);
    if (r > 0) this.hits.push({ t: this.clock - HIT_OFFSET, w: r });
  }

  /** Moves the phase on by dt, nudges it towards a kick; true when a beat falls in this call. */
  private advancePhase(dt: number, kickHit: boolean): boolean {
    this.phase += (dt * this.bpm) / 60;
    let beat = false;
    if (this.phase >= 1) {
      this.phase -= 1;
      beat = this.confidence > 0.3;
    }
    if (kickHit) {
      let h = this.phase - (0.02 * this.bpm) / 60;
      if (h < 0) h += 1;
      const v = h > 0.5 ? h - 1 : h;
      if (this.confidence <= 0.3) {
        beat = true;
        this.phase = 0;
      } else {
        this.phase -= Math.abs(v) < 0.15 ? v * 0.3 : v * 0.05;
        if (this.phase < 0) this.phase += 1;
      }
    }
    this.sinceBeat += dt;
    if (beat && this.sinceBeat < 30 / this.bpm) beat = false;
    if (beat) {
      this.sinceBeat = 0;
      this.beatIndex += 1;
      this.pulse = 1;
    }
    this.pulse *= Math.exp(-dt / 0.18);
    return beat;
  }

  /** Strength (0..1) and angle of the hits' periodicity at tempo `b`. */
  private strength(b: number): { strength: number; angle: number } {
    const period = 60 / b;
    let c = 0;
    let s = 0;
    let total = 0;
    for (const hit of this.hits) {
      const r = hit.w * Math.exp(-(this.clock - hit.t) / 6);
      const angle = (2 * Math.PI * hit.t) / period;
      c += r * Math.cos(angle);
      s += r * Math.sin(angle);
      total += r;
    }
    return { strength: Math.sqrt(c * c + s * s) / Math.max(1e-6, total), angle: Math.atan2(s, c) };
  }

  findTempo(): void {
    if (this.hits.length < 20) {
      this.confidence *= 0.7;
      return;
    }
    const g: number[] = [];
    for (let k = 0; k < CANDIDATES; k++) {
      const b = MIN_BPM + k;
      g.push(
        this.strength(b).strength +
          0.5 * this.strength(2 * b).strength +
          0.3 * this.strength(b / 2).strength,
      );
    }
    this.tempogram =
      this.tempogram.length === 0 ? g : this.tempogram.map((v, k) => 0.85 * v + 0.15 * g[k]);
    const prior = (b: number) => Math.exp(-0.5 * Math.pow(Math.log2(b / 120) / 0.8, 2));
    const T = (b: number) =>
      this.tempogram[Math.min(CANDIDATES - 1, Math.max(0, roundUp(b - MIN_BPM)))];

    let best = MIN_BPM;
    let bestScore = -Infinity;
    for (let k = 0; k < CANDIDATES; k++) {
      const score = this.tempogram[k] * prior(MIN_BPM + k);
      if (score > bestScore) {
        bestScore = score;
        best = MIN_BPM + k;
      }
    }
    if (best / 2 >= MIN_BPM && T(best / 2) > 0.8 * T(best)) best = best / 2;
    if (
      this.confidence > 0.3 &&
      Math.abs(best / this.bpm - 1) > 0.03 &&
      1.25 * T(this.bpm) * prior(this.bpm) > T(best) * prior(best)
    )
      best = this.bpm;

    let refined = best;
    let { strength: top, angle } = this.strength(best);
    for (let i = 0; i <= 50; i++) {
      const e = best - 0.5 + i * 0.02;
      const found = this.strength(e);
      if (found.strength > top) {
        top = found.strength;
        angle = found.angle;
        refined = e;
      }
    }
    const average = this.tempogram.reduce((sum, v) => sum + v, 0) / this.tempogram.length;
    const target = Math.min(1, Math.max(0, (T(refined) / Math.max(1e-6, average) - 1.2) / 0.8));
    this.bpm = refined;
    this.confidence += (target - this.confidence) * 0.4;

    let p0 = (this.clock / (60 / this.bpm) - angle / (2 * Math.PI)) % 1;
    if (p0 < 0) p0 += 1;
    let d = this.phase - p0;
    d -= Math.round(d);
    this.phase -= 0.5 * d;
    this.phase -= Math.floor(this.phase);
  }
}
