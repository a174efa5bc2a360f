// Sample frames from the back end's tap: decoding, subscribing, and releasing each frame when
// its sound is heard.

import { channel, invoke } from './shell';

export const PCM_FRAME_BYTES = 2064;
const HISTORY = 1024;
const LATENCY_CAP_MS = 5000;
const QUEUE_LIMIT = 600;
const FUTURE_LIMIT_MS = 6000;
const POLL_MS = 15;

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
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const heard = view.getFloat64(0, true);
  const sentAt = view.getFloat64(8, true);
  const left = bytes.subarray(16, 16 + HISTORY);
  const right = bytes.subarray(16 + HISTORY, 16 + 2 * HISTORY);
  const mono = new Uint8Array(HISTORY);
  for (let i = 0; i < HISTORY; i++) mono[i] = (left[i] + right[i]) >> 1;
  const latency = Math.min(Math.max(heard - sentAt, 0), LATENCY_CAP_MS);
  return { heardAt: nowMs() + (Number.isFinite(latency) ? latency : 0), sentAt, left, right, mono };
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

/** Subscribes this window to sample frames; resolves when the back end has taken the channel. */
export function subscribePcm(onFrame: (frame: PcmFrame) => void): Promise<unknown> {
  watchPcmAwake();
  const ch = channel((bytes) => {
    if (bytes.byteLength >= PCM_FRAME_BYTES) onFrame(decodePcmFrame(bytes));
  });
  return invoke('subscribe_pcm', { channel: ch });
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

  push(frame: PcmFrame): void {
    this.frames.push(frame);
    if (this.frames.length > QUEUE_LIMIT) this.frames.shift();
  }

  get length(): number {
    return this.frames.length;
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
