// Animation frames that stop while the document is hidden, or while there is nothing to draw.

export type FrameLoop = (() => void) & { wake(): void };

/** Calls `draw(t, resumed)` on every animation frame while the document can be seen; `resumed`
 * is true on the first frame after a hidden or idle spell. A draw that answers `false` has nothing
 * more to draw: the frames stop until `wake()`. Calling the result stops. */
export function visibleFrames(draw: (t: number, resumed: boolean) => boolean | void): FrameLoop {
  let frame = 0;
  let resumed = true;
  let stopped = false;
  let idle = false;
  const step = (t: number) => {
    frame = 0;
    const first = resumed;
    resumed = false;
    if (draw(t, first) === false) {
      idle = resumed = true;
      return;
    }
    schedule();
  };
  const schedule = () => {
    if (stopped || idle || frame !== 0 || document.visibilityState === 'hidden') return;
    frame = requestAnimationFrame(step);
  };
  const visibility = () => {
    if (document.visibilityState === 'hidden') {
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
      resumed = true;
    } else {
      schedule();
    }
  };
  document.addEventListener('visibilitychange', visibility);
  schedule();
  const stop = () => {
    stopped = true;
    document.removeEventListener('visibilitychange', visibility);
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
  };
  return Object.assign(stop, {
    wake() {
      idle = false;
      schedule();
    },
  });
}
