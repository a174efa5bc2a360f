// The mini visualizer drawn by the shell over the page: the page tells it where, how and in
// which colours to draw, and hands it the sample frames in the program, so the page draws
// nothing and takes no frames itself.
import { invoke } from '../../lib/shell';
import type { MiniVisMode } from '../../lib/miniVis';

/** The channel by which the page names the shell's own drawer to `subscribe_pcm`. */
export const NATIVE_CHANNEL = '__CHANNEL__:0';

export type NativeLook = {
  x: number;
  y: number;
  width: number;
  height: number;
  mode: MiniVisMode;
  colors: string[];
  playing: boolean;
};

type Box = {
  getBoundingClientRect(): { left: number; top: number; width: number };
  offsetWidth: number;
  clientLeft: number;
  clientTop: number;
  clientWidth: number;
  clientHeight: number;
};

/**
 * The element's content box in the window's pixels, after any zoom; empty when not shown.
 * `zoom` is the element's own (the product of its and its ancestors' CSS zoom): WebKit gives a
 * zoomed element's rectangle in its own pixels, as wide as the element, where a rectangle in the
 * window's pixels is wider.
 */
export function placeOf(el: Box, zoom = 1): Pick<NativeLook, 'x' | 'y' | 'width' | 'height'> {
  const r = el.getBoundingClientRect();
  if (el.offsetWidth === 0) return { x: 0, y: 0, width: 0, height: 0 };
  const own = Math.abs(r.width - el.offsetWidth) < 0.5;
  const toWindow = own ? zoom : 1;
  const scale = own ? zoom : r.width / el.offsetWidth;
  return {
    x: Math.round(r.left * toWindow + el.clientLeft * scale),
    y: Math.round(r.top * toWindow + el.clientTop * scale),
    width: Math.round(el.clientWidth * scale),
    height: Math.round(el.clientHeight * scale),
  };
}

/** The CSS zoom an element is drawn at. */
export function zoomOf(el: Element): number {
  let zoom = 1;
  for (let n: Element | null = el; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
  return zoom;
}

/** Colours as the page's canvas reads them (any CSS form becomes "#rrggbb" or "rgba(...)"). */
export function canvasColors(colors: readonly string[], pen: { fillStyle: unknown }): string[] {
  return colors.map((c) => {
    pen.fillStyle = '#000';
    pen.fillStyle = c;
    return String(pen.fillStyle);
  });
}

/**
 * Tells the shell's drawer each new look, once per change. `failed` runs when the shell has no
 * drawer (the page then draws its own canvas).
 */
export class NativeMiniVis {
  private told = '';
  private subscribed = false;
  private broken = false;

  constructor(
    private readonly failed: () => void,
    private readonly call: (name: string, args: Record<string, unknown>) => Promise<unknown> = invoke,
  ) {}

  show(look: NativeLook): void {
    if (this.broken) return;
    const text = JSON.stringify(look);
    if (text === this.told) return;
    this.told = text;
    this.call('shell:mini_vis', look).catch(() => {
      if (this.broken) return;
      this.broken = true;
      this.failed();
    });
  }

  /** Frames go to the drawer (in the program) while `on`; the page gets none. */
  feed(on: boolean): void {
    if (this.broken || on === this.subscribed) return;
    this.subscribed = on;
    this.call(on ? 'subscribe_pcm' : 'unsubscribe_pcm', { channel: NATIVE_CHANNEL }).catch(() => {});
  }

  /** Hides the drawer and stops its frames. */
  close(look: NativeLook): void {
    this.feed(false);
    this.show({ ...look, width: 0, height: 0, playing: false });
    this.broken = true;
  }
}
