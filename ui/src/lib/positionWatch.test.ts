import { describe, expect, it, vi } from 'vitest';

const invoked: unknown[] = [];
let fail = false;

vi.mock('./shell', () => ({
  invoke: (name: string, args: { grids: unknown }) => {
    invoked.push([name, args.grids]);
    return fail ? Promise.reject(new Error('gone')) : Promise.resolve(null);
  },
}));

import { roundedGrid, watchPosition } from './positionWatch';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('watchPosition', () => {
  it('tells the union of its parts once per change, and again after a failed call', async () => {
    const clock = watchPosition();
    const bar = watchPosition();
    clock.set([[1, 0]]);
    bar.set([[1, 0], roundedGrid(0.5), [0, 0], [Number.NaN, 0]]);
    await settle();
    expect(invoked.splice(0)).toEqual([['watch_position', [[1, 0], [0.5, 0.25]]]]);
    clock.set([[1, 0]]);
    await settle();
    expect(invoked.splice(0)).toEqual([]);
    fail = true;
    bar.clear();
    await settle();
    fail = false;
    clock.set([[1, 0]]);
    await settle();
    expect(invoked.splice(0)).toEqual([['watch_position', [[1, 0]]], ['watch_position', [[1, 0]]]]);
    clock.clear();
    await settle();
    expect(invoked.splice(0)).toEqual([['watch_position', []]]);
  });
});
