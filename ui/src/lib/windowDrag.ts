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

/** Node action: the element is a drag handle for its window. */
export function windowDrag(node: HTMLElement, options: DragOptions = {}) {
  let opts = options;
  let start: { x: number; y: number } | null = null;
  let pending: { dx: number; dy: number } | null = null;
  let inFlight = false;

  async function flush() {
    inFlight = true;
    while (pending) {
      const offset = pending;
      pending = null;
      await quiet(invoke('drag_move', offset));
    }
    inFlight = false;
  }

  function down(e: PointerEvent) {
    if (e.button !== 0 || onControl(e.target)) return;
    start = { x: e.screenX, y: e.screenY };
    try {
      node.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer has nothing to capture.
    }
    // Without the back end's drag (an older back end), the window manager moves the window.
    invoke('drag_start').catch(() => {
      start = null;
      void quiet(appWindow.startDragging());
    });
  }

  function move(e: PointerEvent) {
    if (!start) return;
    pending = { dx: e.screenX - start.x, dy: e.screenY - start.y };
    if (!inFlight) void flush();
  }

  function up() {
    if (!start) return;
    start = null;
    void quiet(invoke('drag_end'));
  }

  function dblclick(e: MouseEvent) {
    if (onControl(e.target) || label === 'main') return;
    const rect = node.getBoundingClientRect();
    const bar = opts.bar ?? node.offsetHeight;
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
