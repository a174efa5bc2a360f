import { describe, expect, it, vi } from 'vitest';
import { NATIVE_CHANNEL, NativeMiniVis, placeOf, type NativeLook } from './nativeVis';

const box = (left: number, top: number, width: number, offsetWidth: number, border: number, inner: [number, number]) => ({
  getBoundingClientRect: () => ({ left, top, width }),
  offsetWidth,
  clientLeft: border,
  clientTop: border,
  clientWidth: inner[0],
  clientHeight: inner[1],
});

describe('placeOf', () => {
  it.each<[string, ReturnType<typeof box>, ReturnType<typeof placeOf>, number?]>([
    // the original look: 152 x 32 inside a 1 px border
    ['bordered', box(44, 90, 154, 154, 1, [152, 32]), { x: 45, y: 91, width: 152, height: 32 }],
    // the classic look: 76 x 16 under a zoom of 2, its rectangle in its own pixels
    ['zoomed', box(24, 43, 76, 76, 0, [76, 16]), { x: 48, y: 86, width: 152, height: 32 }, 2],
    // the same, should the rectangle come in the window's pixels
    ['zoomed, window pixels', box(48, 86, 152, 76, 0, [76, 16]), { x: 48, y: 86, width: 152, height: 32 }, 2],
    ['not shown', box(0, 0, 0, 0, 0, [0, 0]), { x: 0, y: 0, width: 0, height: 0 }],
  ])('%s', (_, el, place, zoom) => expect(placeOf(el, zoom)).toEqual(place));
});

describe('NativeMiniVis', () => {
  const look: NativeLook = { x: 1, y: 2, width: 152, height: 32, mode: 'spectrum', colors: ['#000000'], playing: true };

  it('tells each new look once, feeds the drawer while asked, and hides it at the end', async () => {
    const call = vi.fn(() => Promise.resolve(null));
    const native = new NativeMiniVis(() => {}, call);
    native.show(look);
    native.show({ ...look });
    native.feed(true);
    native.feed(true);
    native.show({ ...look, playing: false });
    native.close(look);
    native.show(look);
    expect(call.mock.calls).toEqual([
      ['shell:mini_vis', look],
      ['subscribe_pcm', { channel: NATIVE_CHANNEL }],
      ['shell:mini_vis', { ...look, playing: false }],
      ['unsubscribe_pcm', { channel: NATIVE_CHANNEL }],
      ['shell:mini_vis', { ...look, width: 0, height: 0, playing: false }],
    ]);
  });

  it('a shell without the drawer hands the drawing back to the page once', async () => {
    const call = vi.fn(() => Promise.reject(new Error('command shell:mini_vis not found')));
    const failed = vi.fn();
    const native = new NativeMiniVis(failed, call);
    native.show(look);
    native.show({ ...look, x: 9 });
    await new Promise((r) => setTimeout(r, 0));
    native.show({ ...look, x: 10 });
    native.feed(true);
    expect(failed).toHaveBeenCalledTimes(1);
    expect(call.mock.calls.map((c) => (c as unknown[])[0])).toEqual(['shell:mini_vis', 'shell:mini_vis']);
  });
});
