// The selection of a list: a set of ids, a cursor and an anchor for ranges, driven by clicks and
// the list keys. The items come from a function, so the selection always sees the current list.

export type Id = number | string;
export type Mods = { shift?: boolean; ctrl?: boolean };

/** What `Selection.key` needs of the list it steers. */
export interface ListKeys {
  pageSize(): number;
  reveal(index: number): void;
}

/** The command key of shortcuts (Ctrl on this platform). */
export function isCommandKey(e: { ctrlKey: boolean }): boolean {
  return e.ctrlKey;
}

/** How a shortcut is written in menus and tooltips. */
export function shortcutLabel(key: string): string {
  return 'Ctrl+' + key;
}

/** The label of the action that shows a file in the system's file browser. */
export const REVEAL_LABEL = 'Show in File Manager';

const STEPS: Record<string, number> = { ArrowDown: 1, ArrowUp: -1 };

export class Selection<T extends { id: Id }> {
  ids = $state.raw(new Set<Id>());
  cursor = $state(-1);
  anchor = -1;
  #items: () => readonly T[];

  constructor(items: () => readonly T[]) {
    this.#items = items;
  }

  has(id: Id): boolean {
    return this.ids.has(id);
  }

  get size(): number {
    return this.ids.size;
  }

  clear(): void {
    this.ids = new Set();
    this.cursor = -1;
    this.anchor = -1;
  }

  all(): void {
    this.ids = new Set(this.#items().map((item) => item.id));
  }

  /** Makes exactly these ids selected. */
  set(ids: Iterable<Id>): void {
    this.ids = new Set(ids);
  }

  /** The selected ids in list order. */
  chosen(): Id[] {
    return this.#items()
      .filter((item) => this.ids.has(item.id))
      .map((item) => item.id);
  }

  /** Drops ids that left the list and pulls the cursor back inside it. */
  prune(): void {
    const items = this.#items();
    const present = new Set(items.map((item) => item.id));
    const kept = [...this.ids].filter((id) => present.has(id));
    if (kept.length !== this.ids.size) this.ids = new Set(kept);
    if (this.cursor > items.length - 1) this.cursor = items.length - 1;
    if (this.anchor > items.length - 1) this.anchor = items.length - 1;
  }

  click(index: number, mods: Mods = {}): void {
    const items = this.#items();
    const item = items[index];
    if (!item) return;
    if (mods.shift && this.anchor >= 0) {
      const lo = Math.min(this.anchor, index);
      const hi = Math.max(this.anchor, index);
      this.ids = new Set(items.slice(lo, hi + 1).map((i) => i.id));
    } else if (mods.ctrl) {
      const next = new Set(this.ids);
      if (next.has(item.id)) next.delete(item.id);
      else next.add(item.id);
      this.ids = next;
      this.anchor = index;
    } else {
      this.ids = new Set([item.id]);
      this.anchor = index;
    }
    this.cursor = index;
  }

  /** The list keys; answers whether the key was handled (its default action then prevented). */
  key(e: KeyboardEvent, list: ListKeys): boolean {
    const count = this.#items().length;
    if (isCommandKey(e) && !e.altKey && (e.key === 'a' || e.key === 'A')) {
      this.all();
      e.preventDefault();
      return true;
    }
    if (e.altKey || isCommandKey(e)) return false;
    let target: number;
    if (e.key in STEPS || e.key === 'PageDown' || e.key === 'PageUp') {
      const step =
        STEPS[e.key] ?? (e.key === 'PageDown' ? list.pageSize() : -list.pageSize());
      const base = e.key === 'ArrowDown' ? Math.max(this.cursor, -1) : Math.max(this.cursor, 0);
      target = base + step;
    } else if (e.key === 'Home') {
      target = 0;
    } else if (e.key === 'End') {
      target = count - 1;
    } else {
      return false;
    }
    e.preventDefault();
    if (count === 0) return true;
    target = Math.min(count - 1, Math.max(0, target));
    if (e.shiftKey && this.anchor < 0) this.anchor = target;
    this.click(target, { shift: e.shiftKey });
    list.reveal(target);
    return true;
  }
}
