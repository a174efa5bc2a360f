// Animation frames that stop while the document is hidden.

/** Calls `draw(t, resumed)` on every animation frame while the document can be seen; `resumed`
 * is true on the first frame after a hidden spell. Returns the function that stops. */
export function visibleFrames(draw: (t: number, resumed: boolean) => void): () => void {
  let frame = 0;
  let resumed = true;
  let stopped = false;
  const step = (t: number) => {
    frame = 0;
    const first = resumed;
    resumed = false;
    draw(t, first);
    schedule();
  };
  const schedule = () => {
    if (stopped || frame !== 0 || document.visibilityState === 'hidden') return;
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
  return () => {
    stopped = true;
    document.removeEventListener('visibilitychange', visibility);
    if (frame !== 0) cancelAnimationFrame(frame);
    frame = 0;
  };
}
