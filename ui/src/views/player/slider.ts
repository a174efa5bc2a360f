// The classic sliders: the fraction under the pointer, measured in screen pixels after zoom.

/** (x − left − thumb ÷ 2) ÷ (width − thumb), with the thumb scaled like the slider, in 0..1. */
export function sliderFraction(x: number, left: number, width: number, spriteWidth: number, thumb: number): number {
  const scale = spriteWidth > 0 ? width / spriteWidth : 1;
  const span = width - thumb * scale;
  if (span <= 0) return 0;
  return Math.min(1, Math.max(0, (x - left - (thumb * scale) / 2) / span));
}

/** Pointer-capture dragging of a slider element; `at` gets each fraction, `done` the release. */
export function slide(
  node: HTMLElement,
  o: { spriteWidth: number; thumb: number; at: (f: number) => void; done?: () => void },
) {
  let opts = o;
  let held = false;
  const fraction = (e: PointerEvent) => {
    const r = node.getBoundingClientRect();
    return sliderFraction(e.clientX, r.left, r.width, opts.spriteWidth, opts.thumb);
  };
  const down = (e: PointerEvent) => {
    if (e.button !== 0) return;
    held = true;
    try {
      node.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer has nothing to capture.
    }
    opts.at(fraction(e));
  };
  const move = (e: PointerEvent) => held && opts.at(fraction(e));
  const up = () => {
    if (!held) return;
    held = false;
    opts.done?.();
  };
  node.addEventListener('pointerdown', down);
  node.addEventListener('pointermove', move);
  node.addEventListener('pointerup', up);
  node.addEventListener('pointercancel', up);
  return {
    update(next: typeof o) {
      opts = next;
    },
    destroy() {
      node.removeEventListener('pointerdown', down);
      node.removeEventListener('pointermove', move);
      node.removeEventListener('pointerup', up);
      node.removeEventListener('pointercancel', up);
    },
  };
}
