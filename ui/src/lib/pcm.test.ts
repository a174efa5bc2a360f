import { afterEach, describe, expect, it, vi } from 'vitest';

const invoked: { name: string; args: unknown }[] = [];
let latest: Uint8Array = new Uint8Array(0);
let channelHandler: ((bytes: Uint8Array) => void) | null = null;
const closed: number[] = [];

vi.mock('./shell', () => ({
  invoke: (name: string, args: unknown) => {
    invoked.push({ name, args });
    return Promise.resolve(name === 'pcm_latest' ? latest : null);
  },
  channel: (onmessage: (bytes: Uint8Array) => void) => {
    channelHandler = onmessage;
    return { id: 1, toJSON: () => '__CHANNEL__:1', close: () => closed.push(1) };
  },
}));

import { decodePcmFrame, decodePcmFrames, nowMs, pollPcm, PcmFrameQueue, sameSamples, subscribePcm, type PcmFrame } from './pcm';

function frameBytes(heardAt: number, sentAt: number, left = 128, right = 128): Uint8Array {
  const bytes = new Uint8Array(2064);
  const view = new DataView(bytes.buffer);
  view.setFloat64(0, heardAt, true);
  view.setFloat64(8, sentAt, true);
  bytes.fill(left, 16, 1040);
  bytes.fill(right, 1040, 2064);
  return bytes;
}

function frame(heardAt: number): PcmFrame {
  const empty = new Uint8Array(1024);
  return { heardAt, sentAt: heardAt, left: empty, right: empty, mono: empty };
}

afterEach(() => {
  invoked.length = 0;
  closed.length = 0;
  vi.useRealTimers();
});

describe('decodePcmFrame', () => {
  it('reads both channels, the mono mix and the latency', () => {
    const before = nowMs();
    const f = decodePcmFrame(frameBytes(1250, 1000, 255, 1));
    expect(f.sentAt).toBe(1000);
    expect(f.left.length).toBe(1024);
    expect(f.left[0]).toBe(255);
    expect(f.right[1023]).toBe(1);
    expect(f.mono[5]).toBe(128);
    expect(f.heardAt).toBeGreaterThanOrEqual(before + 250);
    expect(f.heardAt).toBeLessThan(nowMs() + 250 + 1);
  });

  it('clamps the latency to 0..5000 ms', () => {
    const early = decodePcmFrame(frameBytes(500, 1000));
    expect(early.heardAt).toBeLessThanOrEqual(nowMs());
    const late = decodePcmFrame(frameBytes(100000, 1000));
    expect(late.heardAt - nowMs()).toBeLessThanOrEqual(5000);
    expect(late.heardAt - nowMs()).toBeGreaterThan(4900);
  });
});

describe('decodePcmFrames', () => {
  function message(...frames: Uint8Array[]): Uint8Array {
    const out = new Uint8Array(frames.length * 2064 + 7); // a torn tail is ignored
    frames.forEach((f, i) => out.set(f, i * 2064));
    return out.subarray(0, frames.length * 2064 + (frames.length ? 7 : 3));
  }

  it('times each frame of a message from the newest one', () => {
    // [heard, sent] in the back end's clock, and the expected heard-at less now.
    const cases: [number, number, number][][] = [
      [[1100, 1000, 70], [1115, 1015, 85], [1130, 1030, 100]],
      [[1020, 1000, -10], [1050, 1030, 20]], // waited longer than its latency: due already
      [[NaN, 1000, 0], [99999, 1000, 5000], [1000, NaN, 0]],
      [[2000, 2000, 0]],
    ];
    for (const c of cases) {
      const before = nowMs();
      const frames = decodePcmFrames(message(...c.map(([h, s], i) => frameBytes(h, s, i + 1, 200))));
      const after = nowMs();
      expect(frames).toHaveLength(c.length);
      frames.forEach((f, i) => {
        expect(f.left[0]).toBe(i + 1);
        expect(f.right[1023]).toBe(200);
        expect(f.mono[9]).toBe((i + 201) >> 1);
        expect(f.heardAt).toBeGreaterThanOrEqual(before + c[i][2]);
        expect(f.heardAt).toBeLessThanOrEqual(after + c[i][2]);
      });
    }
    expect(decodePcmFrames(message())).toEqual([]);
  });
});

describe('sameSamples', () => {
  it('compares both channels, not the times', () => {
    const a = decodePcmFrame(frameBytes(1, 1, 100, 200));
    const swapped = frameBytes(1, 1, 100, 200);
    swapped[1040 + 1023] = 201;
    const left = frameBytes(1, 1, 100, 200);
    left[16] = 99;
    expect(sameSamples(a, decodePcmFrame(frameBytes(50, 40, 100, 200)))).toBe(true);
    expect(sameSamples(a, decodePcmFrame(swapped))).toBe(false);
    expect(sameSamples(a, decodePcmFrame(left))).toBe(false);
    expect(sameSamples(a, null)).toBe(false);
    expect(sameSamples(null, null)).toBe(true);
  });
});

describe('PcmFrameQueue', () => {
  it('releases frames in order as their time comes', () => {
    const q = new PcmFrameQueue();
    expect(q.at(0)).toBeNull();
    q.push(frame(10), 0);
    q.push(frame(20), 0);
    q.push(frame(30), 0);
    expect(q.at(5)).toBeNull();
    expect(q.at(25)?.heardAt).toBe(20);
    expect(q.at(26)?.heardAt).toBe(20);
    expect(q.length).toBe(1);
  });

  it('jumps to the newest frame when frames lie more than 6 s ahead', () => {
    const q = new PcmFrameQueue();
    q.push(frame(10000), 0);
    q.push(frame(10010), 0);
    expect(q.at(0)?.heardAt).toBe(10010);
    expect(q.length).toBe(0);
  });

  it('holds no more than 5 s of frames ahead, one every 15 ms', () => {
    const q = new PcmFrameQueue();
    for (let i = 0; i <= 335; i++) q.push(frame(i * 15), -1);
    expect(q.length).toBe(335);
    expect(q.at(15)?.heardAt).toBe(15);
  });

  it('keeps only the newest of the frames already heard when pushed, as at() would take it', () => {
    // A page that stops drawing (hidden) while frames keep coming.
    const q = new PcmFrameQueue();
    for (let i = 0; i < 1000; i++) q.push(frame(i), 1000);
    expect(q.length).toBe(1);
    expect(q.at(1000)?.heardAt).toBe(999);
    const mixed: [number, number][] = [[5, 0], [10, 0], [20, 12], [30, 12], [40, 12]];
    const r = new PcmFrameQueue();
    for (const [heardAt, now] of mixed) r.push(frame(heardAt), now);
    expect(r.length).toBe(4);
    expect([r.at(12), r.at(25), r.at(45)].map((f) => f?.heardAt)).toEqual([10, 20, 40]);
  });
});

describe('subscribing and polling', () => {
  it('subscribes with a channel whose messages are decoded', async () => {
    const got: PcmFrame[] = [];
    await subscribePcm((f) => got.push(f));
    expect(invoked).toEqual([{ name: 'subscribe_pcm', args: { channel: expect.anything() } }]);
    channelHandler?.(frameBytes(1, 1, 200, 100));
    expect(got).toHaveLength(1);
    expect(got[0].mono[0]).toBe(150);
  });

  it('passes on every frame of a message, and closing unsubscribes that channel', async () => {
    const got: PcmFrame[] = [];
    const sub = subscribePcm((f) => got.push(f), true);
    await sub;
    const two = new Uint8Array(2 * 2064);
    two.set(frameBytes(1, 1, 10, 10));
    two.set(frameBytes(2, 2, 20, 20), 2064);
    channelHandler?.(two);
    expect(got.map((f) => f.left[0])).toEqual([10, 20]);
    sub.close();
    expect(closed).toEqual([1]);
    expect(invoked).toEqual([
      { name: 'subscribe_pcm', args: { channel: expect.anything(), batch: true } },
      { name: 'unsubscribe_pcm', args: { channel: (invoked[0].args as { channel: unknown }).channel } },
    ]);
  });

  it('never passes on the empty answer of pcm_latest', async () => {
    vi.useFakeTimers();
    latest = new Uint8Array(0);
    const got: PcmFrame[] = [];
    const stop = await pollPcm((f) => got.push(f));
    await vi.advanceTimersByTimeAsync(100);
    expect(got).toHaveLength(0);
    latest = frameBytes(5, 5);
    await vi.advanceTimersByTimeAsync(100);
    expect(got).toHaveLength(1);
    stop();
  });
});
