// The arithmetic of the virtual list: which rows to draw, where a drop lands, how to scroll.
// Kept apart from VList.svelte so it can be tested without a layout engine.

/** Rows drawn above and below the visible ones. */
export const OVERSCAN = 8;
/** Viewport height assumed until the box has been measured. */
export const UNMEASURED_HEIGHT = 600;
/** Distance from the box's edges within which a drag scrolls the list. */
export const EDGE_ZONE = 30;

/** The rows to render, `last` excluded. */
export function visibleRange(
  scrollTop: number,
  viewport: number,
  height: number,
  count: number,
): { first: number; last: number } {
  const first = Math.max(0, Math.min(Math.floor(scrollTop / height), count) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / height) + OVERSCAN);
  return { first, last: Math.max(first, last) };
}

export function headerOffset(height: number, hasHeader: boolean): number {
  return hasHeader ? height + 4 : 0;
}

/** The row boundary (0 .. count) at `y` pixels below the top of the rows' content. */
export function gapIndex(y: number, height: number, count: number): number {
  return Math.min(count, Math.max(0, Math.round(y / height)));
}

/** The scroll position that shows row `index`, or null when it is visible already. */
export function revealScroll(
  index: number,
  height: number,
  scrollTop: number,
  viewport: number,
  offset: number,
): number | null {
  const top = index * height;
  if (top < scrollTop) return top;
  if (top + height + offset > scrollTop + viewport) return top + height + offset - viewport;
  return null;
}

/** Half a row up or down when `clientY` lies near the box's top or bottom edge, else 0. */
export function edgeStep(clientY: number, boxTop: number, boxBottom: number, height: number): number {
  if (clientY < boxTop + EDGE_ZONE) return -height / 2;
  if (clientY > boxBottom - EDGE_ZONE) return height / 2;
  return 0;
}

/** Rows a Page Up or Page Down moves. */
export function pageRows(viewport: number, height: number): number {
  return Math.max(1, Math.floor(viewport / height) - 2);
}

/** The position of a scroll bar: how far down, and how much of the whole is visible. */
export function scrollFractions(
  scrollTop: number,
  viewport: number,
  total: number,
): { fraction: number; visible: number } {
  const fraction = total <= viewport ? 0 : scrollTop / Math.max(1, total - viewport);
  return { fraction, visible: Math.min(1, viewport / Math.max(1, total)) };
}

/** The scroll position of a fraction of the scrollable range. */
export function fractionScroll(f: number, content: number, viewport: number): number {
  return Math.min(1, Math.max(0, f)) * Math.max(0, content - viewport);
}
