// What the page shows of the playing position, told to the engine. A position that only moved
// reaches the page when it crosses into another cell of one of these grids: a clock of whole
// seconds costs one event a second, not ten.
import { invoke } from './shell';

/** The cells [offset + k * step, offset + (k + 1) * step), in seconds. */
export type Grid = [step: number, offset: number];

/** The engine's smallest step. */
const MIN_STEP = 0.001;

const parts = new Map<symbol, Grid[]>();
let sent: string | null = null;
let queued = false;

function flush(): void {
  queued = false;
  const texts = new Set<string>();
  const grids: Grid[] = [];
  for (const g of [...parts.values()].flat()) {
    const text = JSON.stringify(g);
    if (texts.has(text)) continue;
    texts.add(text);
    grids.push(g);
  }
  const text = JSON.stringify(grids);
  if (text === sent) return;
  sent = text;
  invoke('watch_position', { grids }).catch(() => {
    if (sent === text) sent = null; // told again with the next change
  });
}

function schedule(): void {
  if (queued) return;
  queued = true;
  queueMicrotask(flush);
}

/** One part of the page that shows the position: `set` replaces its grids, `clear` drops them.
 * The parts' grids go to the engine together, once per change. */
export function watchPosition(): { set(grids: Grid[]): void; clear(): void } {
  const key = Symbol('position');
  return {
    set(grids) {
      parts.set(key, grids.filter(([step, offset]) => step >= MIN_STEP && Number.isFinite(step) && Number.isFinite(offset)));
      schedule();
    },
    clear() {
      parts.delete(key);
      schedule();
    },
  };
}

/** The grid of a value shown rounded to the nearest `step`: it changes halfway between steps. */
export function roundedGrid(step: number): Grid {
  return [step, step / 2];
}
