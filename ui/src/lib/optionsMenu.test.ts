import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';
import type { MenuItem } from './shell';

let fake: FakeShell;
type Mod = typeof import('./optionsMenu');
let m: Mod;
const told: string[] = [];
const failed: string[] = [];
const saved: string[] = [];
const cb = { save: (s: string) => saved.push(s), told: (t: string) => told.push(t), failed: (t: string) => failed.push(t) };

beforeEach(async () => {
  vi.resetModules();
  told.length = failed.length = saved.length = 0;
  fake = installFakeShell('main', {});
  m = await import('./optionsMenu');
});
afterEach(() => {
  fake.uninstall();
  localStorage.clear();
});

const base = (): import('./optionsMenu').MenuState => ({
  skin: { look: 'original', current: null, installed: [] },
  layouts: { names: [], default: null },
  sleepLeft: null, onTop: false, autoUpdate: true, mode: 'spectrum', theme: '',
});

type Entry = MenuItem & { label?: string; items?: Entry[]; checked?: boolean; enabled?: boolean; id?: unknown };
const labels = (items: Entry[]) => items.map((i) => ('separator' in i ? '-' : i.label));
const sub = (items: Entry[], label: string) => items.find((i) => i.label === label)!.items!;
const find = (items: Entry[], label: string) => items.find((i) => i.label === label)!;

describe('options menu', () => {
  it('lists its entries in order', () => {
    const { items } = m.buildOptionsMenu(base(), cb);
    expect(labels(items as Entry[])).toEqual([
      'Open Files…', '-', 'Playlist', 'Equalizer', 'Library', 'Durav', 'Visualizer', '-', 'Skins',
      'Window Layouts', 'Player Visualizer', 'Sleep Timer', 'Always on Top', '-',
      'Check for Updates…', 'Check for Updates Automatically', '-', 'Quit Varno Durav',
    ]);
  });

  it.each([
    [[], 'Layout 1'], [['Layout 1', 'layout 2'], 'Layout 3'], [['LAYOUT 2'], 'Layout 1'],
    [['Layout 1', 'Layout 3'], 'Layout 2'],
  ])('suggests a layout name after %j: %s', (names, name) => expect(m.suggestLayoutName(names)).toBe(name));

  it.each([
    [null, 'Sleep Timer', ['Off', 'In 15 minutes', 'In 30 minutes', 'In 45 minutes', 'In 60 minutes', 'In 90 minutes'], true],
    [130, 'Sleep Timer (3 min)', ['Off (3 min left)'], false],
    [0, 'Sleep Timer (0 min)', ['Off (0 min left)'], false],
  ])('sleep timer with %s s left', (left, label, first, offChecked) => {
    const { items } = m.buildOptionsMenu({ ...base(), sleepLeft: left }, cb);
    const entry = (items as Entry[])[11];
    expect(entry.label).toBe(label);
    expect(labels(entry.items!).slice(0, first.length)).toEqual(first);
    expect(entry.items![0].checked).toBe(offChecked);
  });

  it('marks the theme, the look and added skins', () => {
    const state = { ...base(), skin: { look: 'classic', current: 'Blue', installed: ['Blue', 'Red'] } };
    const skins = sub(m.buildOptionsMenu(state, cb).items as Entry[], 'Skins');
    expect(labels(skins)).toEqual([
      'Varno Original', 'Varno Midnight', 'Varno Amber', 'Varno Dusk', 'Varno Graphite', 'Museum', '-',
      'Blue', 'Red', '-', 'Load Skin File (.wsz)…', 'Remove',
    ]);
    expect(skins.map((s) => s.checked)).toEqual([false, false, false, false, false, false, undefined, true, false, undefined, undefined, undefined]);
    const original = sub(m.buildOptionsMenu({ ...base(), theme: 'dusk' }, cb).items as Entry[], 'Skins');
    expect(original.filter((s) => s.checked).map((s) => s.label)).toEqual(['Varno Dusk']);
  });

  it('builds the layouts submenu with the default marked', () => {
    const state = { ...base(), layouts: { names: ['Work', 'Evening'], default: 'Evening' } };
    const layouts = sub(m.buildOptionsMenu(state, cb).items as Entry[], 'Window Layouts');
    expect(labels(layouts)).toEqual([
      'Work', 'Evening   (opens at launch)', '-', 'Save Current Layout…', 'Update with Current Windows',
      'Open at Launch', 'Delete',
    ]);
    const launch = find(layouts, 'Open at Launch').items!;
    expect(launch.map((i) => ('separator' in i ? '-' : [i.label, i.checked]))).toEqual([
      ['None', false], '-', ['Work', false], ['Evening', true],
    ]);
    const empty = sub(m.buildOptionsMenu(base(), cb).items as Entry[], 'Window Layouts');
    expect(labels(empty)).toEqual(['No saved layouts yet', '-', 'Save Current Layout…']);
    expect(empty[0].enabled).toBe(false);
  });

  it('runs the chosen action and reports its failure', async () => {
    fake.handlers['shell:menu'] = (args) => {
      const items = args.items as Entry[];
      return find(items, 'Equalizer').id as number;
    };
    fake.handlers.skin_state = () => ({ look: 'original', current: null, installed: [] });
    fake.handlers.layouts = () => ({ names: ['A'], default: null });
    fake.handlers.timers_state = () => ({ sleep_left: null, alarm: {} });
    fake.handlers.update_check = () => ({ update: null, auto: false, current: '1.0.9' });
    fake.handlers['shell:is_always_on_top'] = () => true;
    await m.openOptionsMenu(cb, { x: 5, y: 6 });
    expect(failed).toEqual(['Command open_eq not found']);
    const menu = fake.calls.find((c) => c.name === 'shell:menu')!.args as { items: Entry[]; x: number };
    expect(find(menu.items, 'Always on Top').checked).toBe(true);
    expect(find(menu.items, 'Check for Updates Automatically').checked).toBe(false);
    expect(menu.x).toBe(5);
  });

  it('opens without waiting for the update check, showing automatic checks as last known', async () => {
    let answer: (v: unknown) => void = () => {};
    fake.handlers.update_check = () => new Promise((r) => (answer = r));
    fake.handlers['shell:menu'] = () => null;
    const shown = async () => {
      await m.openOptionsMenu(cb, { x: 0, y: 0 });
      const menus = fake.calls.filter((c) => c.name === 'shell:menu');
      const items = (menus[menus.length - 1].args as { items: Entry[] }).items;
      return [find(items, 'Check for Updates Automatically').checked, fake.calls.filter((c) => c.name === 'update_check').length];
    };
    // A hanging check: the menu opens at once, and a second opening starts no second check.
    expect(await shown()).toEqual([true, 1]);
    expect(await shown()).toEqual([true, 1]);
    answer({ update: null, auto: false, current: '1.0.9' });
    for (let i = 0; i < 8; i++) await Promise.resolve();
    fake.handlers.update_check = () => {
      throw new Error("Couldn't reach the update server. Check your internet connection.");
    };
    // The late answer counts from the next opening; a failed check changes nothing.
    expect(await shown()).toEqual([false, 2]);
    expect(await shown()).toEqual([false, 3]);
    fake.handlers.update_auto = () => null;
    const { items, actions } = m.buildOptionsMenu({ ...base(), autoUpdate: false }, cb);
    await actions.get(find(items as Entry[], 'Check for Updates Automatically').id as number)!();
    expect(await shown()).toEqual([true, 4]);
    expect(failed).toEqual([]);
  });

  it('reads failing answers as the defaults, and layouts failing as their error', async () => {
    const state = await m.menuState();
    expect(state).toMatchObject({
      skin: { look: 'original', installed: [] }, layouts: 'Command layouts not found', sleepLeft: null,
      onTop: false, autoUpdate: true,
    });
  });

  it.each([
    ['Update with Current Windows', 'layout_save', 'Updated A'],
    ['Open at Launch', 'layout_default', 'A opens at launch'],
  ])('%s then tells %s', async (menu, command, text) => {
    fake.handlers[command] = () => null;
    const { items, actions } = m.buildOptionsMenu({ ...base(), layouts: { names: ['A'], default: null } }, cb);
    const entry = find(sub(items as Entry[], 'Window Layouts'), menu).items!.find((i) => i.label === 'A')!;
    await actions.get(entry.id as number)!();
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([[command, { name: 'A' }]]);
    expect(told).toEqual([text]);
  });

  it('asks before deleting a layout, and deletes only on yes', async () => {
    let yes = false;
    fake.handlers['shell:confirm'] = () => yes;
    fake.handlers.layout_delete = () => null;
    const { items, actions } = m.buildOptionsMenu({ ...base(), layouts: { names: ['A'], default: null } }, cb);
    const entry = find(sub(items as Entry[], 'Window Layouts'), 'Delete').items![0];
    await actions.get(entry.id as number)!();
    yes = true;
    await actions.get(entry.id as number)!();
    expect(fake.calls.map((c) => c.name)).toEqual(['shell:confirm', 'shell:confirm', 'layout_delete']);
    expect(fake.calls[0].args).toMatchObject({
      text: 'Delete the layout "A"? Your windows stay where they are.', title: 'Delete layout', kind: 'warning', yes: 'Delete',
    });
    expect(told).toEqual(['Deleted A']);
  });

  it('a theme choice stores the theme and switches to the original look', async () => {
    fake.handlers.skin_original = () => null;
    const { items, actions } = m.buildOptionsMenu(base(), cb);
    const amber = find(sub(items as Entry[], 'Skins'), 'Varno Amber');
    await actions.get(amber.id as number)!();
    expect(localStorage.getItem('dorv.theme')).toBe('amber');
    expect(fake.calls.map((c) => c.name)).toEqual(['skin_original']);
  });

  it('asks the back end for the self-test once per page', async () => {
    fake.handlers.selftest = () => null;
    expect(await m.runSelftest()).toBeNull();
    expect(await m.runSelftest()).toBeNull();
    expect(fake.calls.map((c) => c.name)).toEqual(['selftest']);
  });
});
