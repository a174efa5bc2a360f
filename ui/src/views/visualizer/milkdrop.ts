// The MilkDrop entry: butterchurn drawing the presets of its pack, in the pack's order, on the
// view's canvas, fed with our own sample frames (no audio context).

export const PRESET_MS = 15000;
const BLEND_S = 2;

export const SILENCE = new Uint8Array(1024).fill(128);

/** What the view uses of the renderer. */
export type Milkdrop = {
  /** Loads the next preset of the pack (cyclically) with a blend. */
  next(): void;
  resize(width: number, height: number): void;
  render(mono: Uint8Array, left: Uint8Array, right: Uint8Array): void;
};

type Visualizer = {
  loadPreset(preset: unknown, blendSeconds: number): void;
  setRendererSize(width: number, height: number): void;
  render(o: { audioLevels: { timeByteArray: Uint8Array; timeByteArrayL: Uint8Array; timeByteArrayR: Uint8Array } }): void;
};

/** True when the web view offers WebGL 2, which butterchurn draws with. */
export function hasWebgl2(): boolean {
  try {
    return !!document.createElement('canvas').getContext('webgl2');
  } catch {
    return false;
  }
}

/** Creates the renderer on `canvas` and loads the pack's first preset without a blend. */
export async function createMilkdrop(
  canvas: HTMLCanvasElement,
  width: number,
  height: number,
): Promise<Milkdrop> {
  const [{ default: butterchurn }, { default: pack }] = await Promise.all([
    import('butterchurn'),
    import('butterchurn-presets'),
  ]);
  const presets = Object.values((pack as { getPresets(): Record<string, unknown> }).getPresets());
  if (presets.length === 0) throw new Error('the preset pack is empty');
  const vis = (
    butterchurn as { createVisualizer(c: null, el: HTMLCanvasElement, o: object): Visualizer }
  ).createVisualizer(null, canvas, { width, height, pixelRatio: 1 });
  let at = 0;
  vis.loadPreset(presets[at], 0);
  return {
    next() {
      at = (at + 1) % presets.length;
      vis.loadPreset(presets[at], BLEND_S);
    },
    resize: (w, h) => vis.setRendererSize(w, h),
    render: (mono, left, right) =>
      vis.render({ audioLevels: { timeByteArray: mono, timeByteArrayL: left, timeByteArrayR: right } }),
  };
}
