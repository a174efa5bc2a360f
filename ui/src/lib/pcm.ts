// Sample frames from the back end's tap: decoding, subscribing, and releasing each frame when
// its sound is heard.

import { channel, invoke } from './shell';

export const PCM_FRAME_BYTES = 2064;
const HISTORY = 1024;
const LATENCY_CAP_MS = 5000;
const FUTURE_LIMIT_MS = 6000;
const POLL_MS = 15;
// The tap sends a frame every 15 ms, each heard at most LATENCY_CAP_MS later: a queue that drops
// what is already heard never holds more.
const TAP_MS = 15;
const QUEUE_LIMIT = Math.ceil(LATENCY_CAP_MS / TAP_MS) + 1;

export type PcmFrame = {
  heardAt: number;
  sentAt: number;
  left: Uint8Array;
  right: Uint8Array;
  mono: Uint8Array;
};

export function nowMs(): number {
  return performance.timeOrigin + performance.now();
}

/** Decodes one 2,064-byte frame; only the latency crosses from the back end's clock. */
export function decodePcmFrame(bytes: Uint8Array): PcmFrame {
  return decodeAt(bytes, 0, nowMs(), new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getFloat64(8, true));
}

/**
 * Decodes the frames of one message, oldest first. The message came when its newest frame was
 * sent, so each frame is heard its own latency less its age before the newest one from now.
 */
export function decodePcmFrames(bytes: Uint8Array): PcmFrame[] {
  const count = Math.floor(bytes.byteLength / PCM_FRAME_BYTES);
  if (count === 0) return [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const newestSent = view.getFloat64((count - 1) * PCM_FRAME_BYTES + 8, true);
  const now = nowMs();
  const frames: PcmFrame[] = [];
  for (let i = 0; i < count; i++) frames.push(decodeAt(bytes, i * PCM_FRAME_BYTES, now, newestSent));
  return frames;
}

const within = (v: number, max: number) => (Number.isFinite(v) ? Math.min(Math.max(v, 0), max) : 0);

function decodeAt(bytes: Uint8Array, at: number, now: number, newestSent: number): PcmFrame {
  const view = new DataView(bytes.buffer, bytes.byteOffset + at, PCM_FRAME_BYTES);
  const heard = view.getFloat64(0, true);
  const sentAt = view.getFloat64(8, true);
  const left = bytes.subarray(at + 16, at + 16 + HISTORY);
  const right = bytes.subarray(at + 16 + HISTORY, at + 16 + 2 * HISTORY);
  const mono = new Uint8Array(HISTORY);
  for (let i = 0; i < HISTORY; i++) mono[i] = (left[i] + right[i]) >> 1;
  const latency = within(heard - sentAt, LATENCY_CAP_MS);
  const age = within(newestSent - sentAt, LATENCY_CAP_MS);
  return { heardAt: now + latency - age, sentAt, left, right, mono };
}

/** Whether two frames hold the same samples (a frame sent again while nothing plays). */
export function sameSamples(a: PcmFrame | null, b: PcmFrame | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  for (let i = 0; i < HISTORY; i++) if (a.left[i] !== b.left[i] || a.right[i] !== b.right[i]) return false;
  return true;
}

let watching = false;

/** On touch devices, tells the back end whether the page is visible. Once per page. */
export function watchPcmAwake(): void {
  if (watching || typeof navigator === 'undefined') return;
  watching = true;
  const agent = navigator.userAgent;
  const touchMac = agent.includes('Macintosh') && (navigator.maxTouchPoints ?? 0) >= 2;
  if (!(agent.includes('iPhone') || agent.includes('iPad') || agent.includes('Android') || touchMac))
    return;
  const tell = () => {
    invoke('pcm_awake', { awake: document.visibilityState === 'visible' }).catch(() => {});
  };
  document.addEventListener('visibilitychange', tell);
  window.addEventListener('pageshow', tell);
  window.addEventListener('focus', tell);
}

export type PcmSubscription = Promise<unknown> & {
  /** Ends the subscription: no more frames come to this window. */
  close(): void;
};

/**
 * Subscribes this window to sample frames; the promise resolves when the back end has taken the
 * channel. `batched`: the frames may come several to a message, each still before its sound is
 * heard (fewer messages), for a view that takes frames when they are heard; without it each
 * comes as soon as it is made.
 */
export function subscribePcm(onFrame: (frame: PcmFrame) => void, batched = false): PcmSubscription {
  watchPcmAwake();
  const ch = channel((bytes) => {
    for (const frame of decodePcmFrames(bytes)) onFrame(frame);
  });
  const taken = invoke('subscribe_pcm', batched ? { channel: ch, batch: true } : { channel: ch });
  const close = () => {
    ch.close();
    // Commands run in order: this follows the subscription it ends.
    invoke('unsubscribe_pcm', { channel: ch }).catch(() => {});
  };
  return Object.assign(taken, { close });
}

/** Polls `pcm_latest` every 15 ms; resolves with the function that stops polling. */
export async function pollPcm(onFrame: (frame: PcmFrame) => void): Promise<() => void> {
  let busy = false;
  let lastSent: number | null = null;
  const timer = setInterval(() => {
    if (busy) return;
    busy = true;
    invoke<Uint8Array>('pcm_latest')
      .then((bytes) => {
        if (!(bytes instanceof Uint8Array) || bytes.byteLength < PCM_FRAME_BYTES) return;
        const frame = decodePcmFrame(bytes);
        if (frame.sentAt !== lastSent) {
          lastSent = frame.sentAt;
          onFrame(frame);
        }
      })
      .catch(() => {})
      .finally(() => {
        busy = false;
      });
  }, POLL_MS);
  return () => clearInterval(timer);
}

/** Frames waiting for their time; at(now) gives the one to draw. */
export class PcmFrameQueue {
  private frames: PcmFrame[] = [];
  private current: PcmFrame | null = null;

  /** Adds a frame. Of the frames already heard at `now` only the newest is kept: the next
   * at() would pass over the others, and a page that stops drawing keeps only what is ahead. */
  push(frame: PcmFrame, now: number = nowMs()): void {
    this.frames.push(frame);
    let heard = 0;
    while (heard + 1 < this.frames.length && this.frames[heard + 1].heardAt <= now) heard++;
    if (heard > 0) this.frames.splice(0, heard);
    if (this.frames.length > QUEUE_LIMIT) this.frames.shift();
  }

  get length(): number {
    return this.frames.length;
  }

  clear(): void {
    this.frames = [];
    this.current = null;
  }

  at(now: number): PcmFrame | null {
    if (this.frames.length > 0 && this.frames[0].heardAt > now + FUTURE_LIMIT_MS) {
      this.current = this.frames[this.frames.length - 1];
      this.frames = [];
      return this.current;
    }
    let taken = 0;
    while (taken < this.frames.length && this.frames[taken].heardAt <= now) taken++;
    if (taken > 0) {
      this.current = this.frames[taken - 1];
      this.frames.splice(0, taken);
    }
    return this.current;
  }
}
