import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { visibleFrames } from './visibleFrames';

let state: DocumentVisibilityState = 'visible';
let queued = new Map<number, FrameRequestCallback>();
let next = 1;
const runFrames = (t: number) => {
  const now = [...queued.values()];
  queued = new Map();
  now.forEach((f) => f(t));
};
const setVisibility = (s: DocumentVisibilityState) => {
  state = s;
  document.dispatchEvent(new Event('visibilitychange'));
};

beforeEach(() => {
  state = 'visible';
  queued = new Map();
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => {
    queued.set(next, f);
    return next++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => queued.delete(id));
});
afterEach(() => {
  vi.unstubAllGlobals();
  Reflect.deleteProperty(document, 'visibilityState');
});

describe('visibleFrames', () => {
  it('draws every frame while visible, none while hidden, and resumes on showing', () => {
    const drawn: [number, boolean][] = [];
    const stop = visibleFrames((t, resumed) => drawn.push([t, resumed]));
    runFrames(1);
    runFrames(2);
    setVisibility('hidden');
    expect(queued.size).toBe(0);
    runFrames(3);
    setVisibility('hidden');
    setVisibility('visible');
    setVisibility('visible'); // a second event does not ask for a second frame
    expect(queued.size).toBe(1);
    runFrames(4);
    expect(drawn).toEqual([[1, true], [2, false], [4, true]]);
    stop();
    expect(queued.size).toBe(0);
    setVisibility('visible');
    expect(queued.size).toBe(0);
  });

  it('starts without a frame when the window is hidden from the start', () => {
    state = 'hidden';
    const drawn: number[] = [];
    const stop = visibleFrames((t) => drawn.push(t));
    expect(queued.size).toBe(0);
    setVisibility('visible');
    runFrames(7);
    expect(drawn).toEqual([7]);
    stop();
  });

  it('idles after a draw with nothing to draw, until woken', () => {
    const drawn: [number, boolean][] = [];
    let busy = false;
    const loop = visibleFrames((t, resumed) => {
      drawn.push([t, resumed]);
      return busy;
    });
    runFrames(1);
    expect(queued.size).toBe(0);
    setVisibility('hidden');
    setVisibility('visible'); // showing the window does not end the idle spell
    expect(queued.size).toBe(0);
    busy = true;
    loop.wake();
    loop.wake(); // one frame however often woken
    expect(queued.size).toBe(1);
    runFrames(2);
    runFrames(3);
    expect(drawn).toEqual([[1, true], [2, true], [3, false]]);
    loop();
    loop.wake(); // stopped for good
    expect(queued.size).toBe(0);
  });
});
