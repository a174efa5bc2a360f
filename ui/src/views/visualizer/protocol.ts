// The messages between the visualizer view and a package page in its sandboxed frame. The
// host posts with target origin "*" (a sandboxed page has an opaque origin) and takes messages
// only from the frame's own window.
import type { Analysis } from './beat';

export const PAGE_API = 1;

export type PlayState = { playing: boolean; title: string; artist: string; rate: number };

export const IDLE_PLAY: PlayState = { playing: false, title: '', artist: '', rate: 44100 };

/** The play state an "engine" payload gives. */
export function playStateOf(payload: unknown): PlayState {
  const s = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  const title = typeof s.title === 'string' ? s.title : '';
  const source = typeof s.source === 'string' ? s.source : '';
  const khz = typeof s.khz === 'number' && Number.isFinite(s.khz) && s.khz > 0 ? s.khz : 0;
  return {
    playing: s.status === 'playing',
    title: title || source,
    artist: '',
    rate: khz ? khz * 1000 : 44100,
  };
}

export type FrameMessage = { type: 'dorv-frame'; api: number; time: number; dt: number } & Omit<
  PlayState,
  'rate'
> &
  Analysis;

/** The "dorv-frame" message, keys in the protocol's order. */
export function frameMessage(time: number, dt: number, play: PlayState, a: Analysis): FrameMessage {
  return {
    type: 'dorv-frame',
    api: PAGE_API,
    time,
    dt,
    playing: play.playing,
    title: play.title,
    artist: '',
    ...a,
  };
}

export type MarketsMessage =
  | { type: 'dorv-markets'; today: unknown }
  | { type: 'dorv-markets'; problem: string };

export type Target = { postMessage(message: unknown, targetOrigin: string): void };

/** The host's end of the protocol for the one frame that is shown, if any. */
export class PageHost {
  private target: Target | null = null;
  /** The last markets message built since the view started. */
  lastMarkets: MarketsMessage | null = null;

  /** The window of the frame now shown (null while MilkDrop is shown). */
  attach(target: Target | null): void {
    this.target = target;
  }

  get attached(): boolean {
    return this.target !== null;
  }

  post(message: unknown): void {
    try {
      this.target?.postMessage(message, '*');
    } catch {
      // A frame being torn down may refuse; the next frame gets the next message.
    }
  }

  /** Keeps the markets message as the last one and hands it to the frame. */
  markets(message: MarketsMessage): void {
    this.lastMarkets = message;
    this.post(message);
  }

  /** A "message" event of the view's window; true when it came from the frame and was used. */
  receive(e: { source: unknown; data: unknown }): boolean {
    if (this.target === null || e.source !== this.target) return false;
    const data = e.data as { type?: unknown } | null;
    if (!data || typeof data !== 'object' || data.type !== 'dorv-ready') return false;
    if (this.lastMarkets) this.post(this.lastMarkets);
    return true;
  }
}
