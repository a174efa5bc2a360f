import { describe, expect, it } from 'vitest';
import { BeatAnalyser, FRAME_SIZE, OnsetDetector, magnitudeSpectrum, type Analysis } from './beat';

// Generated signals, fed the way the view feeds the analyser: one call per 60 Hz animation frame
// with the 1,024 samples heard up to that moment, as unsigned bytes.
const RATE = 44100;
const DT = 1 / 60;
// Tempo estimates must land within this many beats per minute of the click track's tempo.
const TOLERANCE_BPM = 1.5;

type Signal = (t: number) => number;

/**
 * A drum-like click on every beat: a decaying 60 Hz thump with a short broadband snap. With
 * `ticks`, a soft hi-hat tick falls half-way between the clicks, as in most music; a plain click
 * track below 120 BPM gives too few onsets in 10 s for a tempo estimate.
 */
function clicks(bpmAt: (t: number) => number, ticks = false): Signal {
  // Click times are laid out once so that a tempo change keeps whole beats.
  const times: number[] = [];
  for (let t = 0.5; t < 120; t += 60 / bpmAt(t)) times.push(t);
  let next = 0;
  return (t) => {
    while (next + 1 < times.length && times[next + 1] <= t) next++;
    const since = t - times[next];
    if (since < 0) return 0;
    const period = (times[next + 1] ?? times[next] + 1) - times[next];
    const half = since - period / 2;
    if (ticks && half >= 0 && half < 0.01)
      return 0.06 * Math.sin(2 * Math.PI * 8000 * half) * Math.exp(-half / 0.003);
    if (since > 0.12) return 0;
    const thump = Math.sin(2 * Math.PI * 60 * since) * Math.exp(-since / 0.03);
    const snap = since < 0.004 ? Math.sin(2 * Math.PI * 3000 * since) * 0.5 : 0;
    return 0.8 * thump + snap;
  };
}

/** Seeded white noise, so the test sees the same signal every run. */
function noise(amplitude: number): Signal {
  let state = 12345;
  return () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return ((state / 2 ** 32) * 2 - 1) * amplitude;
  };
}

function frameAt(signal: Signal, t: number): Uint8Array {
  const out = new Uint8Array(FRAME_SIZE);
  const first = Math.round(t * RATE) - FRAME_SIZE;
  for (let i = 0; i < FRAME_SIZE; i++) {
    const v = signal((first + i) / RATE);
    out[i] = Math.max(0, Math.min(255, Math.round(128 + 127 * v)));
  }
  return out;
}

/** Runs `seconds` of animation frames; answers every result with its time. */
function play(a: BeatAnalyser, signal: Signal | null, seconds: number, from = 0) {
  const out: { t: number; r: Analysis }[] = [];
  for (let n = 1; n <= Math.round(seconds / DT); n++) {
    const t = from + n * DT;
    out.push({ t, r: a.run(signal ? frameAt(signal, t) : null, RATE, DT) });
  }
  return out;
}

describe('magnitudeSpectrum', () => {
  it('puts a sine in its bin, scaled by the window', () => {
    const x = Array.from({ length: FRAME_SIZE }, (_, i) => Math.sin((2 * Math.PI * 64 * i) / FRAME_SIZE));
    const mag = magnitudeSpectrum(x);
    expect(mag.length).toBe(512);
    let top = 0;
    for (let k = 1; k < 512; k++) if (mag[k] > mag[top]) top = k;
    expect(top).toBe(64);
    // Hann window: the peak bin holds half the amplitude times N/2, divided by 256.
    expect(mag[64]).toBeCloseTo((0.5 * 512) / 256, 1);
    expect(mag[200]).toBeLessThan(1e-3);
  });
});

describe('BeatAnalyser before and without sound', { timeout: 30000 }, () => {
  it('starts at rest', () => {
    const r = new BeatAnalyser().run(null, RATE, DT);
    expect([...r.bands].every((v) => v === 0)).toBe(true);
    expect([...r.wave].every((v) => v === 0)).toBe(true);
    expect(r.wave.length).toBe(256);
    expect(r.bands.length).toBe(32);
    expect([r.level, r.bass, r.mid, r.treble, r.kick, r.snare, r.hat]).toEqual([0, 0, 0, 0, 0, 0, 0]);
    expect([r.bpm, r.confidence, r.beat, r.beatIndex]).toEqual([120, 0, false, 0]);
    expect(Object.keys(r)).toEqual([
      'bands', 'wave', 'level', 'bass', 'mid', 'treble', 'kick', 'snare', 'hat', 'kickHit',
      'snareHit', 'hatHit', 'beat', 'beatIndex', 'phase', 'bpm', 'confidence', 'pulse',
    ]);
  });

  it('builds the band edges and detector ranges for 44.1 kHz', () => {
    const a = new BeatAnalyser();
    a.setRate(RATE);
    expect(a.edges).toEqual([
      1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 7, 9, 11, 13, 15, 19, 22, 27, 33, 39, 47, 57, 69, 83, 100,
      121, 146, 176, 212, 255, 308, 372,
    ]);
    expect(a.kick.parts).toEqual([[1, 3]]);
    expect(a.snare.parts).toEqual([[23, 58], [58, 116]]);
    expect(a.hat.parts).toEqual([[139, 232], [232, 372]]);
  });

  it.each([
    ['no frames', null],
    ['silent frames', () => 0],
  ])('finds nothing in %s, and its confidence falls', (_, signal) => {
    const a = new BeatAnalyser();
    a.confidence = 0.5;
    const results = play(a, signal as Signal | null, 10);
    expect(results.some(({ r }) => r.kickHit || r.snareHit || r.hatHit)).toBe(false);
    expect(a.hits).toEqual([]);
    expect(a.bpm).toBe(120);
    // Estimates from 4 s on, every 0.75 s: each takes 30% off.
    expect(a.confidence).toBeLessThan(0.5 * 0.7 ** 6);
    expect(results.at(-1)!.r.level).toBe(0);
  });

  it('keeps the last wave when frames stop', () => {
    const a = new BeatAnalyser();
    const tone: Signal = (t) => 0.5 * Math.sin(2 * Math.PI * 440 * t);
    const heard = a.run(frameAt(tone, 1), RATE, DT).wave;
    const after = a.run(null, RATE, DT);
    expect([...after.wave]).toEqual([...heard]);
    expect(after.level).toBe(0);
  });
});

describe('OnsetDetector', () => {
  it('reports no onset in its first 8 fresh calls, whatever the input', () => {
    const d = new OnsetDetector([[1, 3]], 0.12, 0.14);
    const loud = new Float64Array(512).fill(10);
    const quiet = new Float64Array(512);
    const found = Array.from({ length: 8 }, (_, i) => d.step(i % 2 ? loud : quiet, 0.2, true));
    expect(found).toEqual(new Array(8).fill(false));
  });

  it('only lets its clock run and its envelope fall while frames repeat', () => {
    const d = new OnsetDetector([[1, 3]], 0.12, 0.14);
    d.envelope = 1;
    expect(d.step(new Float64Array(512).fill(10), 0.14, false)).toBe(false);
    expect(d.history).toEqual([]);
    expect(d.envelope).toBeCloseTo(Math.exp(-1), 6);
    expect(d.now).toBeCloseTo(0.14, 9);
  });
});

// Each case analyses seconds of signal; give them room on a busy machine.
describe('BeatAnalyser on click tracks', { timeout: 30000 }, () => {
  it.each([
    [90, true],
    [120, false],
    [120, true],
    [150, false],
    [172, true],
  ])('finds %i BPM (ticks between: %s) and beats near the clicks', (bpm, ticks) => {
    const a = new BeatAnalyser();
    const results = play(a, clicks(() => bpm, ticks), 16);
    expect(Math.abs(a.bpm - bpm)).toBeLessThan(TOLERANCE_BPM);
    expect(a.confidence).toBeGreaterThan(0.3);
    // In the last 6 s every beat lies within 60 ms of a click (or a click period off it).
    const period = 60 / bpm;
    const beats = results.filter(({ t, r }) => r.beat && t > 10).map(({ t }) => t);
    expect(beats.length).toBeGreaterThan((6 / period) * 0.8);
    for (const t of beats) {
      const off = (t - 0.5) / period;
      expect(Math.abs(off - Math.round(off)) * period).toBeLessThan(0.06);
    }
    const kicks = results.filter(({ r }) => r.kickHit).length;
    expect(kicks).toBeGreaterThan((14 / period) * 0.8);
  });

  it('never puts two beats closer than half a beat period', () => {
    const a = new BeatAnalyser();
    let last = -Infinity;
    for (const { t, r } of play(a, clicks(() => 120), 12)) {
      if (!r.beat) continue;
      expect(t - last).toBeGreaterThanOrEqual(30 / r.bpm - 1e-9);
      last = t;
    }
  });

  it('follows a change of tempo', () => {
    const a = new BeatAnalyser();
    const signal = clicks((t) => (t < 12 ? 100 : 130), true);
    play(a, signal, 12);
    expect(Math.abs(a.bpm - 100)).toBeLessThan(TOLERANCE_BPM);
    play(a, signal, 12, 12);
    expect(Math.abs(a.bpm - 130)).toBeLessThan(TOLERANCE_BPM);
  });

  it('adds no hits while the same frame repeats', () => {
    const a = new BeatAnalyser();
    play(a, clicks(() => 120), 3);
    const hits = a.hits.length;
    const frame = frameAt(clicks(() => 120), 3.5);
    for (let i = 0; i < 30; i++) a.run(frame, RATE, DT, false);
    expect(a.hits.length).toBeLessThanOrEqual(hits);
  });
});

describe('BeatAnalyser on noise', { timeout: 30000 }, () => {
  it('shows a full spectrum and no confident tempo', () => {
    const a = new BeatAnalyser();
    const results = play(a, noise(0.5), 16);
    const last = results.at(-1)!.r;
    expect(last.bass).toBeGreaterThan(0.2);
    expect(last.treble).toBeGreaterThan(0.2);
    expect(last.level).toBeGreaterThan(0.3);
    expect(a.confidence).toBeLessThan(0.3);
  });
});
