import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell, type Handler } from '../../test/fake_shell';
import { deferred, settle } from '../../test/settle';
import type { Entry, ListView, PlaylistModel } from './playlist.svelte';

const ROW = 22;
let shell: FakeShell | undefined;

const entry = (id: number, extra: Partial<Entry> = {}): Entry => ({
  id,
  title: `Song ${id}`,
  artist: '',
  duration: 60,
  radio: false,
  missing: false,
  location: `/music/${id}.mp3`,
  ...extra,
});
const snap = (queueVersion: number, extra: Record<string, unknown> = {}) =>
  ({ queueVersion, index: null, id: 0, status: 'stopped', shuffle: false, repeat: 'off', ...extra }) as never;

function fakeList(count: () => number) {
  return {
    reveal: vi.fn(),
    edgeScroll: vi.fn(),
    focus: vi.fn(),
    pageSize: () => 3,
    gapAt: (y: number) => Math.min(count(), Math.max(0, Math.round(y / ROW))),
  } satisfies ListView;
}

async function load(handlers: Record<string, Handler> = {}, items = [1, 2, 3, 4].map((i) => entry(i))) {
  vi.resetModules();
  shell?.uninstall();
  shell = installFakeShell('playlist', { queue: () => items, ...handlers });
  const mod = await import('./playlist.svelte');
  const model: PlaylistModel = new mod.PlaylistModel();
  const list = fakeList(() => model.items.length);
  model.list = list;
  return { mod, model, list, shell };
}

async function loaded(handlers: Record<string, Handler> = {}, items?: Entry[]) {
  const t = await load(handlers, items);
  await t.model.onSnapshot(snap(1));
  await settle();
  t.shell.calls.length = 0;
  return t;
}

const sent = (s: FakeShell, name?: string) =>
  s.calls.filter((c) => !name || c.name === name).map((c) => [c.name, c.args]);

afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

describe('refresh on queue versions', () => {
  // Versions that arrive while the first fetch is held back, and how many fetches follow.
  it.each([
    ['nothing new', [], 1, 1],
    ['the same version again', [1], 1, 1],
    ['one newer version', [2], 2, 2],
    ['two quick changes fetch once more, with the newer', [2, 3], 2, 3],
    ['a burst of changes', [2, 3, 4, 5], 2, 5],
  ])('%s', async (_, during, fetches, last) => {
    const held = deferred<Entry[]>();
    let n = 0;
    const { model, shell } = await load({
      queue: () => (++n === 1 ? held.promise : [entry(9)]),
    });
    const first = model.onSnapshot(snap(1));
    await settle();
    for (const v of during) await model.onSnapshot(snap(v));
    held.resolve([entry(1)]);
    await first;
    await settle();
    expect(sent(shell, 'queue')).toHaveLength(fetches);
    expect(model.fetched).toBe(last);
  });

  it('the first fetch reveals the current entry, later ones do not', async () => {
    const { model, list } = await load();
    await model.onSnapshot(snap(1, { index: 2 }));
    expect(list.reveal).toHaveBeenCalledWith(2);
    await model.onSnapshot(snap(2, { index: 3 }));
    expect(list.reveal).toHaveBeenCalledTimes(1);
  });

  it('a failed fetch keeps the old list and shows the error until the next command', async () => {
    let fail = false;
    const { model } = await load({
      queue: () => {
        if (fail) throw new Error('queue is busy');
        return [entry(1), entry(2)];
      },
      play: () => null,
    });
    await model.onSnapshot(snap(1));
    fail = true;
    await model.onSnapshot(snap(2));
    expect(model.items.map((e) => e.id)).toEqual([1, 2]);
    expect(model.error).toBe('queue is busy');
    await model.space();
    expect(model.error).toBe('');
  });

  it("a refetch leaves the error of the listener's last command on screen", async () => {
    const { model } = await load({ queue_sort: () => { throw new Error('Sorting failed'); } });
    await model.onSnapshot(snap(1));
    await model.sort('title');
    await model.onSnapshot(snap(2));
    expect(model.error).toBe('Sorting failed');
  });

  it('drops selected ids that left the queue', async () => {
    let items = [entry(1), entry(2), entry(3)];
    const { model } = await load({ queue: () => items });
    await model.onSnapshot(snap(1));
    model.selection.click(0);
    model.selection.click(2, { ctrl: true });
    items = [entry(1), entry(2)];
    await model.onSnapshot(snap(2));
    expect(model.selection.chosen()).toEqual([1]);
    expect(model.selection.cursor).toBe(1);
  });

  it('mounting subscribes, then lists the queue of the snapshot and focuses the list', async () => {
    const { model, list, shell } = await load({ snapshot: () => snap(7) });
    const stop = model.mount();
    await settle();
    expect(sent(shell).map(([n]) => n)).toEqual(['snapshot', 'queue']);
    expect(list.focus).toHaveBeenCalled();
    shell.emit('engine', snap(8));
    await settle();
    expect(model.fetched).toBe(8);
    stop();
    shell.emit('engine', snap(9));
    await settle();
    expect(model.fetched).toBe(8);
  });
});

describe('drag to reorder', () => {
  type Step = ['press', number, number, { shift?: boolean; ctrl?: boolean }?] | ['move', number, boolean?];
  // Selected rows before, the press and moves (row id, y), then what queue_move receives.
  it.each<[string, number[], Step[], unknown]>([
    ['a press that moves 4 pixels is a click', [], [['press', 2, 30], ['move', 34]], null],
    ['5 pixels start the drag of the pressed row', [], [['press', 2, 30], ['move', 35], ['move', 88]], { ids: [2], to: 4 }],
    ['moving up counts too', [], [['press', 3, 60], ['move', 55], ['move', 2]], { ids: [3], to: 0 }],
    ['an unselected row drags alone', [1, 4], [['press', 2, 30], ['move', 80]], { ids: [2], to: 4 }],
    ['a selected row drags all selected, in list order', [4, 1], [['press', 4, 80], ['move', 40]], { ids: [1, 4], to: 2 }],
    ['ending outside the list sends nothing', [], [['press', 2, 30], ['move', 80], ['move', 500, false]], null],
    ['a shift press never drags', [], [['press', 2, 30, { shift: true }], ['move', 80]], null],
    ['a ctrl press never drags', [], [['press', 2, 30, { ctrl: true }], ['move', 80]], null],
  ])('%s', async (_, selected, steps, move) => {
    const { model, shell } = await loaded({ queue_move: () => null });
    for (const id of selected) model.selection.click(id - 1, { ctrl: true });
    for (const s of steps) {
      if (s[0] === 'press')
        model.press({ button: 0, shiftKey: !!s[3]?.shift, ctrlKey: !!s[3]?.ctrl, clientY: s[2] }, s[1]);
      else model.move(s[1], s[2] ?? true);
    }
    await model.release();
    await settle();
    expect(sent(shell, 'queue_move')).toEqual(move ? [['queue_move', move]] : []);
    expect(model.gap).toBeNull();
  });

  it('the gap follows the pointer and the list scrolls near its edges', async () => {
    const { model, list } = await loaded();
    model.press({ button: 0, shiftKey: false, ctrlKey: false, clientY: 10 }, 1);
    model.move(12);
    expect(model.gap).toBeNull();
    model.move(50);
    expect(model.gap).toBe(2);
    expect(list.edgeScroll).toHaveBeenCalledWith(50);
    model.cancel();
    expect(model.gap).toBeNull();
  });

  it('the click that ends a drag does not change the selection; the next one does', async () => {
    const { model } = await loaded({ queue_move: () => null });
    model.press({ button: 0, shiftKey: false, ctrlKey: false, clientY: 10 }, 1);
    model.move(60);
    await model.release();
    model.click(2, {});
    expect(model.selection.chosen()).toEqual([1]);
    model.press({ button: 0, shiftKey: false, ctrlKey: false, clientY: 50 }, 3);
    await model.release();
    model.click(2, {});
    expect(model.selection.chosen()).toEqual([3]);
  });
});

describe('drops from the system', () => {
  it.each([
    ['below the last row appends', 4 * ROW + 8, 4],
    ['between rows 2 and 3 inserts at 2', 2 * ROW + 3, 2],
    ['above the first row inserts first', -5, 0],
  ])('%s', async (_, y, at) => {
    const { model, shell } = await loaded({ queue_add: () => null });
    model.dragOver(y);
    expect(model.gap).toBe(at);
    await model.drop(['/music/new.mp3'], y);
    expect(sent(shell, 'queue_add')).toEqual([['queue_add', { paths: ['/music/new.mp3'], at }]]);
    expect(model.gap).toBeNull();
  });

  it('without a list the drop appends (no gap)', async () => {
    const { model, shell } = await loaded({ queue_add: () => null });
    model.list = null;
    await model.drop(['/a.mp3'], 10);
    expect(sent(shell, 'queue_add')).toEqual([['queue_add', { paths: ['/a.mp3'], at: null }]]);
  });

  it('leaving clears the gap', async () => {
    const { model } = await loaded();
    model.dragOver(30);
    model.dragLeave();
    expect(model.gap).toBeNull();
  });

  it('a list box made a drop target shows the gap and keeps the page from opening the file', async () => {
    const { model } = await loaded();
    const { dropTarget } = await import('./playlist.svelte');
    const box = document.createElement('div');
    const target = dropTarget(box, model);
    const drag = (type: string, clientY = 0) => {
      const e = new MouseEvent(type, { clientY, cancelable: true });
      box.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(drag('dragover', 2 * ROW + 3)).toBe(true);
    expect(model.gap).toBe(2);
    drag('dragleave');
    expect(model.gap).toBeNull();
    expect(drag('drop')).toBe(true);
    target.destroy();
    expect(drag('dragover', ROW)).toBe(false);
    expect(model.gap).toBeNull();
  });
});

describe('keys of the list', () => {
  const key = (k: string, mods: { alt?: boolean; shift?: boolean } = {}) =>
    new KeyboardEvent('keydown', { key: k, altKey: !!mods.alt, shiftKey: !!mods.shift, cancelable: true });
  // Selected rows (the last is the cursor), the key, the status, and the command it sends.
  it.each<[string, number[], KeyboardEvent, string, unknown[] | null]>([
    ['Enter plays the cursor row', [3], key('Enter'), 'stopped', ['queue_play', { id: 3 }]],
    ['Delete removes the selected', [1, 3], key('Delete'), 'stopped', ['queue_remove', { ids: [1, 3] }]],
    ['Backspace removes the selected', [2], key('Backspace'), 'stopped', ['queue_remove', { ids: [2] }]],
    ['Delete without a selection sends nothing', [], key('Delete'), 'stopped', null],
    ['Space while playing pauses', [], key(' '), 'playing', ['pause', {}]],
    ['Space while paused resumes with pause', [], key(' '), 'paused', ['pause', {}]],
    ['Space while stopped plays', [], key(' '), 'stopped', ['play', {}]],
    ['Space after an error plays', [], key(' '), 'error', ['play', {}]],
    ['Alt+ArrowUp moves the selection up a row', [2, 3], key('ArrowUp', { alt: true }), 'stopped', ['queue_move', { ids: [2, 3], to: 0 }]],
    ['Alt+ArrowDown moves it down a row', [2, 3], key('ArrowDown', { alt: true }), 'stopped', ['queue_move', { ids: [2, 3], to: 4 }]],
    ['Alt+ArrowDown at the end stays', [4], key('ArrowDown', { alt: true }), 'stopped', ['queue_move', { ids: [4], to: 4 }]],
    ['ArrowDown only moves the selection', [1], key('ArrowDown'), 'stopped', null],
  ])('%s', async (_, selected, e, status, command) => {
    const handlers = Object.fromEntries(
      ['queue_play', 'queue_remove', 'queue_move', 'pause', 'play'].map((n) => [n, () => null]),
    );
    const { model, shell } = await loaded(handlers);
    model.snapshot = snap(1, { status });
    for (const id of selected) model.selection.click(id - 1, { ctrl: true });
    expect(model.keydown(e)).toBe(true);
    await settle();
    expect(sent(shell)).toEqual(command ? [command] : []);
  });

  it('leaves other keys to the page', async () => {
    const { model } = await loaded();
    expect(model.keydown(key('Escape'))).toBe(false);
    expect(model.keydown(key('x'))).toBe(false);
  });
});

describe('commands of the menus and buttons', () => {
  it.each([
    ['off', 'all'],
    ['all', 'one'],
    ['one', 'off'],
  ])('repeat %s turns to %s', async (now, next) => {
    const { model, shell } = await loaded({ set_repeat: () => null });
    model.snapshot = snap(1, { repeat: now });
    await model.cycleRepeat();
    expect(sent(shell)).toEqual([['set_repeat', { repeat: next }]]);
  });

  it.each([[false], [true]])('shuffle %s turns to the opposite', async (on) => {
    const { model, shell } = await loaded({ set_shuffle: () => null });
    model.snapshot = snap(1, { shuffle: on });
    await model.toggleShuffle();
    expect(sent(shell)).toEqual([['set_shuffle', { on: !on }]]);
  });

  it.each([
    ['remove selected', (m: PlaylistModel) => m.removeSelected(), ['queue_remove', { ids: [2, 3] }]],
    ['keep only selected', (m: PlaylistModel) => m.crop(), ['queue_crop', { ids: [2, 3] }]],
    ['remove duplicates', (m: PlaylistModel) => m.removeDuplicates(), ['queue_remove_duplicates', {}]],
    ['clear', (m: PlaylistModel) => m.clear(), ['queue_clear', {}]],
    ['sort by folder and file', (m: PlaylistModel) => m.sort('path'), ['queue_sort', { by: 'path' }]],
    ['reverse', (m: PlaylistModel) => m.sort('reverse'), ['queue_sort', { by: 'reverse' }]],
    ['play a saved list', (m: PlaylistModel) => m.playSaved({ id: 7, name: 'Road' }), ['list_play', { list: 7, start: 0 }]],
    ['save as', (m: PlaylistModel) => m.saveAs('Road'), ['list_save', { name: 'Road' }]],
  ])('%s', async (_, action, command) => {
    const name = command[0] as string;
    const { model, shell } = await loaded({ [name]: () => null });
    model.selection.click(1);
    model.selection.click(2, { ctrl: true });
    await action(model);
    expect(sent(shell)).toEqual([command]);
  });

  // Dialogs: what the shell is asked, what it answers, and the command that follows.
  it.each<[string, (m: PlaylistModel) => Promise<void>, string, unknown, unknown[] | null]>([
    ['add files', (m) => m.addFiles(), 'shell:open', ['/a.mp3', '/b.pls'], ['queue_add', { paths: ['/a.mp3', '/b.pls'], at: null }]],
    ['add files, cancelled', (m) => m.addFiles(), 'shell:open', null, null],
    ['add folders', (m) => m.addFolders(), 'shell:open', ['/music'], ['queue_add', { paths: ['/music'], at: null }]],
    ['open a playlist file', (m) => m.openPlaylistFile(), 'shell:open', '/list.m3u', ['play_files', { paths: ['/list.m3u'] }]],
    ['export', (m) => m.exportList(false), 'shell:save', '/out.m3u8', ['queue_export', { path: '/out.m3u8', relative: false }]],
    ['export relative', (m) => m.exportList(true), 'shell:save', '/out.m3u8', ['queue_export', { path: '/out.m3u8', relative: true }]],
    ['export, cancelled', (m) => m.exportList(true), 'shell:save', null, null],
  ])('%s', async (_, action, dialog, answer, command) => {
    const { model, shell } = await loaded({
      [dialog]: () => answer,
      queue_add: () => null,
      play_files: () => null,
      queue_export: () => null,
    });
    await action(model);
    const calls = sent(shell);
    expect(calls[0][0]).toBe(dialog);
    expect(calls.slice(1)).toEqual(command ? [command] : []);
  });

  it('the dialogs ask with their titles and case-free filters', async () => {
    const { model, shell } = await loaded({ 'shell:open': () => null, 'shell:save': () => null });
    await model.addFiles();
    await model.addFolders();
    await model.openPlaylistFile();
    await model.exportList(false);
    const args = shell.calls.map((c) => c.args as Record<string, unknown>);
    expect(args[0]).toMatchObject({ title: 'Add songs or playlists', multiple: true });
    expect((args[0].filters as { extensions: string[] }[])[0].extensions).toEqual([
      'mp3', 'flac', 'wav', 'm4a', 'm4b', 'aac', 'ogg', 'oga', 'opus', 'aiff', 'aif', 'm3u', 'm3u8', 'pls',
    ]);
    expect(args[1]).toMatchObject({ title: 'Add folders', multiple: true, directory: true });
    expect(args[2]).toMatchObject({ title: 'Open playlist', filters: [{ name: 'Playlist', extensions: ['m3u', 'm3u8', 'pls'] }] });
    expect(args[3]).toMatchObject({ title: 'Export playlist', defaultName: 'playlist.m3u8', filters: [{ name: 'Playlist', extensions: ['m3u8'] }] });
  });

  it('locate asks for the one missing entry and sets its path', async () => {
    const items = [entry(1), entry(2, { missing: true, artist: 'Ann' })];
    const { model, shell } = await loaded({ 'shell:open': () => '/found.mp3', queue_locate: () => null }, items);
    model.selection.click(1);
    await model.locate();
    expect(shell.calls[0].args).toMatchObject({ title: 'Locate Ann - Song 2' });
    expect(sent(shell, 'queue_locate')).toEqual([['queue_locate', { id: 2, path: '/found.mp3' }]]);
  });

  it.each([
    ['a file', entry(1), true],
    ['a missing file', entry(1, { missing: true }), false],
    ['a stream', entry(1, { radio: true }), false],
  ])('reveal is offered for %s: %s', async (_, item, offered) => {
    const { model, shell } = await loaded({ queue_reveal: () => null }, [item, entry(2)]);
    model.selection.click(0);
    expect(model.revealable !== null).toBe(offered);
    await model.reveal();
    expect(sent(shell, 'queue_reveal')).toHaveLength(offered ? 1 : 0);
  });

  it('a failing dialog or command shows its text', async () => {
    const { model } = await loaded({
      'shell:open': () => {
        throw new Error('no dialog');
      },
    });
    await model.addFiles();
    expect(model.error).toBe('no dialog');
    await model.loadLists();
    expect(model.error).toBe('Command lists not found');
    expect(model.lists).toEqual({ saved: [], found: [] });
  });

  it('opening the List menu fetches the saved lists; Save fetches them then names', async () => {
    const saved = [{ id: 3, name: 'Road', count: 2 }];
    const { model, shell } = await loaded({ lists: () => ({ saved, found: [] }) });
    model.toggleMenu('list');
    await settle();
    expect(model.lists.saved).toEqual(saved);
    model.toggleMenu('list');
    expect(model.menu).toBeNull();
    await model.startSave();
    expect(model.naming).toBe(true);
    expect(sent(shell, 'lists')).toHaveLength(2);
  });
});

describe('context menu', () => {
  it.each([
    // row, selected before, pointer, selected after, menu position
    ['an unselected row becomes the only selection', 2, [0, 1], [10, 20], [3], { x: 10, y: 20 }],
    ['a selected row keeps the selection', 1, [0, 1], [10, 20], [1, 2], { x: 10, y: 20 }],
    ['near the right and bottom edges', 0, [], [590, 390], [1], { x: 395, y: 220 }],
  ])('%s', async (_, row, before, [x, y], after, at) => {
    const { model } = await loaded();
    for (const i of before) model.selection.click(i, { ctrl: true });
    model.openContext(row, x, y, 600, 400);
    expect(model.selection.chosen()).toEqual(after);
    expect(model.context).toEqual(at);
  });
});

describe('texts', () => {
  it.each([
    [entry(1, { artist: 'Ann', title: 'Blue' }), 0, '1. Ann - Blue', 'Ann - Blue'],
    [entry(1, { title: 'Blue' }), 9, '10. Blue', 'Blue'],
    [entry(1, { title: 'Gone', missing: true, location: '/m/gone.mp3' }), 1, '2. Gone', "Can't find /m/gone.mp3"],
  ])('row %#', async (e, i, text, tip) => {
    const { mod } = await load();
    expect(mod.rowText(e, i)).toBe(text);
    expect(mod.rowTip(e)).toBe(tip);
  });

  it.each([
    [entry(1, { duration: 7507 }), '125:07'],
    [entry(1, { duration: 59.99 }), '0:59'],
    [entry(1, { duration: null }), ''],
    [entry(1, { radio: true, duration: null }), '∞ LIVE'],
  ])('row time %#', async (e, text) => {
    const { mod } = await load();
    expect(mod.rowTime(e)).toBe(text);
  });

  it.each([
    [[], '0 · 0 min'],
    [[entry(1, { duration: 3000 }), entry(2, { duration: 900 })], '2 · 1 h 5 min'],
    [[entry(1, { duration: null }), entry(2, { radio: true, duration: null })], '2 · 0 min'],
    [Array.from({ length: 1234 }, (_, i) => entry(i, { duration: 100 })), '1,234 · 1 d 10 h'],
  ])('facts %#', async (items, text) => {
    const { mod } = await load();
    expect(mod.factsText(items)).toBe(text);
  });
});
