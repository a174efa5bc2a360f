import { describe, expect, it, vi } from 'vitest';

const loaded: [string, number][] = [];
const sizes: [number, number][] = [];
const rendered: unknown[] = [];
const created: unknown[][] = [];

vi.mock('butterchurn', () => ({
  default: {
    createVisualizer: (...args: unknown[]) => {
      created.push(args);
      return {
        loadPreset: (p: { name: string }, blend: number) => loaded.push([p.name, blend]),
        setRendererSize: (w: number, h: number) => sizes.push([w, h]),
        render: (o: unknown) => rendered.push(o),
      };
    },
  },
}));
vi.mock('butterchurn-presets', () => ({
  default: { getPresets: () => ({ b: { name: 'b' }, a: { name: 'a' }, c: { name: 'c' } }) },
}));

describe('the MilkDrop renderer', () => {
  it('starts on the pack\'s first preset, then steps through the pack in order with a blend', async () => {
    const { createMilkdrop, hasWebgl2 } = await import('./milkdrop');
    const canvas = document.createElement('canvas');
    const m = await createMilkdrop(canvas, 640, 360);
    expect(created).toEqual([[null, canvas, { width: 640, height: 360, pixelRatio: 1 }]]);
    for (let i = 0; i < 3; i++) m.next();
    expect(loaded).toEqual([['b', 0], ['a', 2], ['c', 2], ['b', 2]]);
    m.resize(100, 50);
    expect(sizes).toEqual([[100, 50]]);
    const mono = new Uint8Array(1024);
    const left = new Uint8Array(1024);
    const right = new Uint8Array(1024);
    m.render(mono, left, right);
    expect(rendered).toEqual([{ audioLevels: { timeByteArray: mono, timeByteArrayL: left, timeByteArrayR: right } }]);
    // happy-dom has no WebGL: the view then shows its text instead.
    expect(hasWebgl2()).toBe(false);
  });
});
