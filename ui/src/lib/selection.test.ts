import { describe, expect, it } from 'vitest';
import { Selection, isCommandKey, shortcutLabel } from './selection.svelte';

type Item = { id: number };
const make = (n: number) => Array.from({ length: n }, (_, i) => ({ id: 100 + i }));

function setup(n = 6) {
  let items: Item[] = make(n);
  const sel = new Selection(() => items);
  const revealed: number[] = [];
  const list = { pageSize: () => 3, reveal: (i: number) => revealed.push(i) };
  const key = (k: string, mods: { shift?: boolean; ctrl?: boolean; alt?: boolean } = {}) => {
    const e = new KeyboardEvent('keydown', {
      key: k,
      shiftKey: !!mods.shift,
      ctrlKey: !!mods.ctrl,
      altKey: !!mods.alt,
      cancelable: true,
    });
    const handled = sel.key(e, list);
    return { handled, prevented: e.defaultPrevented };
  };
  return { sel, key, revealed, setItems: (next: Item[]) => (items = next) };
}

describe('Selection.click', () => {
  // Each case: a series of clicks (index, modifiers), then the selected ids, the cursor, the anchor.
  it.each([
    ['plain click selects one', [[2, {}]], [102], 2, 2],
    ['plain click replaces', [[2, {}], [4, {}]], [104], 4, 4],
    ['ctrl toggles on', [[1, {}], [3, { ctrl: true }]], [101, 103], 3, 3],
    ['ctrl toggles off', [[1, {}], [1, { ctrl: true }]], [], 1, 1],
    ['shift makes a range, anchor stays', [[1, {}], [4, { shift: true }]], [101, 102, 103, 104], 4, 1],
    ['shift range upward', [[4, {}], [1, { shift: true }]], [101, 102, 103, 104], 1, 4],
    ['shift again shrinks the range', [[1, {}], [4, { shift: true }], [2, { shift: true }]], [101, 102], 2, 1],
    ['shift without an anchor acts as a plain click', [[3, { shift: true }]], [103], 3, 3],
    ['ctrl then shift ranges from the toggled row', [[0, {}], [3, { ctrl: true }], [5, { shift: true }]], [103, 104, 105], 5, 3],
    ['an index outside the list is ignored', [[1, {}], [9, {}]], [101], 1, 1],
  ] as const)('%s', (_, clicks, ids, cursor, anchor) => {
    const { sel } = setup();
    for (const [i, m] of clicks) sel.click(i, m);
    expect(sel.chosen()).toEqual(ids);
    expect(sel.cursor).toBe(cursor);
    expect(sel.anchor).toBe(anchor);
  });
});

describe('Selection.key', () => {
  // Each case: keys pressed from no selection, then the selected ids and the cursor.
  it.each([
    ['ArrowDown from nothing selects the first', [['ArrowDown', {}]], [100], 0],
    ['ArrowUp from nothing selects the first', [['ArrowUp', {}]], [100], 0],
    ['ArrowDown twice', [['ArrowDown', {}], ['ArrowDown', {}]], [101], 1],
    ['Shift+ArrowDown anchors the first, then extends', [['ArrowDown', { shift: true }], ['ArrowDown', { shift: true }], ['ArrowDown', { shift: true }]], [100, 101, 102], 2],
    ['End selects the last', [['End', {}]], [105], 5],
    ['Home after End', [['End', {}], ['Home', {}]], [100], 0],
    ['Shift+End from the first', [['Home', {}], ['End', { shift: true }]], [100, 101, 102, 103, 104, 105], 5],
    ['PageDown moves a page', [['Home', {}], ['PageDown', {}]], [103], 3],
    ['PageDown stops at the end', [['End', {}], ['PageDown', {}]], [105], 5],
    ['PageUp stops at the start', [['ArrowDown', {}], ['PageUp', {}]], [100], 0],
    ['ArrowUp at the first stays', [['Home', {}], ['ArrowUp', {}]], [100], 0],
    ['Ctrl+A selects all', [['ArrowDown', {}], ['a', { ctrl: true }]], [100, 101, 102, 103, 104, 105], 0],
  ] as const)('%s', (_, keys, ids, cursor) => {
    const { sel, key } = setup();
    for (const [k, m] of keys) expect(key(k, m)).toEqual({ handled: true, prevented: true });
    expect(sel.chosen()).toEqual(ids);
    expect(sel.cursor).toBe(cursor);
  });

  it('reveals the row it moves to', () => {
    const { key, revealed } = setup();
    key('End');
    key('ArrowUp');
    expect(revealed).toEqual([5, 4]);
  });

  it.each<[string, { alt?: boolean; ctrl?: boolean }?]>([['Enter'], ['Delete'], [' '], ['x'], ['ArrowDown', { alt: true }], ['ArrowUp', { ctrl: true }]])(
    'leaves %s to the view',
    (k, mods = {}) => {
      const { sel, key } = setup();
      expect(key(k, mods)).toEqual({ handled: false, prevented: false });
      expect(sel.chosen()).toEqual([]);
    },
  );

  it('an empty list swallows the movement keys and selects nothing', () => {
    const { sel, key } = setup(0);
    expect(key('ArrowDown').handled).toBe(true);
    expect(sel.cursor).toBe(-1);
  });
});

describe('Selection upkeep', () => {
  it('prune drops ids that left and pulls the cursor back', () => {
    const { sel, setItems } = setup();
    sel.click(1);
    sel.click(5, { ctrl: true });
    setItems(make(3));
    sel.prune();
    expect([...sel.ids]).toEqual([101]);
    expect(sel.cursor).toBe(2);
  });

  it('chosen follows list order, not click order', () => {
    const { sel } = setup();
    sel.click(4);
    sel.click(0, { ctrl: true });
    sel.click(2, { ctrl: true });
    expect(sel.chosen()).toEqual([100, 102, 104]);
  });

  it('clear empties everything; a shift click after it is plain', () => {
    const { sel } = setup();
    sel.click(2);
    sel.clear();
    expect(sel.size).toBe(0);
    expect(sel.cursor).toBe(-1);
    sel.click(4, { shift: true });
    expect(sel.chosen()).toEqual([104]);
  });

  it('the command key is Ctrl', () => {
    expect(isCommandKey({ ctrlKey: true })).toBe(true);
    expect(isCommandKey({ ctrlKey: false })).toBe(false);
    expect(shortcutLabel('A')).toBe('Ctrl+A');
  });
});
