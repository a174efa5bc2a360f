// Moving and folding a window from a page element: pointer drags become drag_start, drag_move
// and drag_end; a double-click asks the back end to fold the window to its bar.
import { appWindow, invoke, label } from './shell';

export type DragOptions = { bar?: number };

const quiet = (p: Promise<unknown>) => p.catch(() => {});

/** True when the event started on a button, an input or an element marked data-control. */
export function onControl(target: EventTarget | null): boolean {
  const el = target as Element | null;
  return !!el?.closest?.('button, input, select, textarea, [data-control]');
}

type Point = { x: number; y: number };

/** The pointer on the screen as the shell reads it from the root window, in logical pixels. */
export const rootPointer = () => invoke<Point>('shell:pointer');

/** Node action: the element is a drag handle for its window. */
export function windowDrag(node: HTMLElement, options: DragOptions = {}) {
  let opts = options;
  // The drag under way: the pointer at its start from the shell (null where the shell cannot
  // tell), and the event's own screen positions, used only then.
  let drag: { origin: Promise<Point | null>; down: Point; last: Point } | null = null;
  let pending = false;
  let inFlight = false;

  // A moving window's page has stale screen positions, so the offset comes from the root
  // window's pointer, read when the move is sent.
  async function offsetOf(d: NonNullable<typeof drag>) {
    const origin = await d.origin;
    const at = origin && (await rootPointer().catch(() => null));
    if (origin && at) return { dx: at.x - origin.x, dy: at.y - origin.y };
    return { dx: d.last.x - d.down.x, dy: d.last.y - d.down.y };
  }

  async function flush() {
    inFlight = true;
    while (pending && drag) {
      pending = false;
      const d = drag;
      const offset = await offsetOf(d);
      if (drag === d) await quiet(invoke('drag_move', offset));
    }
    inFlight = false;
  }

  function down(e: PointerEvent) {
    if (e.button !== 0 || onControl(e.target)) return;
    const at = { x: e.screenX, y: e.screenY };
    try {
      node.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer has nothing to capture.
    }
    const started = invoke('drag_start');
    const d = {
      origin: started.then(() => rootPointer()).catch(() => null),
      down: at,
      last: at,
    };
    drag = d;
    // Without the back end's drag (an older back end), the window manager moves the window.
    started.catch(() => {
      if (drag === d) drag = null;
      void quiet(appWindow.startDragging());
    });
  }

  function move(e: PointerEvent) {
    if (!drag) return;
    drag.last = { x: e.screenX, y: e.screenY };
    pending = true;
    if (!inFlight) void flush();
  }

  function up() {
    if (!drag) return;
    drag = null;
    pending = false;
    void quiet(invoke('drag_end'));
  }

  function dblclick(e: MouseEvent) {
    if (onControl(e.target) || label === 'main') return;
    const rect = node.getBoundingClientRect();
    // The drawn height: a zoomed frame draws its bar at twice its own pixels.
    const bar = opts.bar ?? rect.height;
    if (e.clientY - rect.top > bar) return;
    void quiet(invoke('window_shade', { bar: Math.ceil(rect.top + window.scrollY + bar) }));
  }

  node.addEventListener('pointerdown', down);
  node.addEventListener('pointermove', move);
  node.addEventListener('pointerup', up);
  node.addEventListener('pointercancel', up);
  node.addEventListener('dblclick', dblclick);
  return {
    update(next: DragOptions = {}) {
      opts = next;
    },
    destroy() {
      node.removeEventListener('pointerdown', down);
      node.removeEventListener('pointermove', move);
      node.removeEventListener('pointerup', up);
      node.removeEventListener('pointercancel', up);
      node.removeEventListener('dblclick', dblclick);
    },
  };
}
