import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell, type Handler } from '../../test/fake_shell';
import { deferred, settle } from '../../test/settle';
import type { LibraryTrack } from './data';
import type { LibraryModel, LibraryStatus } from './library.svelte';

let shell: FakeShell | undefined;
const models: LibraryModel[] = [];

const track = (id: number, extra: Partial<LibraryTrack> = {}): LibraryTrack => ({
  id,
  path: `/m/${id}.mp3`,
  title: `Song ${id}`,
  artist: `Artist ${Math.floor((id - 1) / 3)}`,
  albumArtist: '',
  album: 'Album',
  genre: '',
  track: id,
  disc: null,
  year: 2000 + id,
  duration: 60,
  art: null,
  ...extra,
});
const status = (version: number, extra: Partial<LibraryStatus> = {}): LibraryStatus => ({
  scanning: false,
  done: 0,
  total: 0,
  folders: [{ path: '/m', online: true }],
  notes: [],
  error: '',
  version,
  lists: 0,
  ...extra,
});
const TRACKS = [1, 2, 3, 4, 5, 6].map((i) => track(i));

async function load(handlers: Record<string, Handler> = {}) {
  vi.resetModules();
  shell?.uninstall();
  shell = installFakeShell('library', {
    library_tracks: () => TRACKS,
    lists: () => ({ saved: [{ id: 7, name: 'Mix', count: 2 }], found: ['/m/a.m3u'] }),
    ...handlers,
  });
  const mod = await import('./library.svelte');
  const model: LibraryModel = new mod.LibraryModel();
  models.push(model);
  const list = { reveal: vi.fn(), pageSize: () => 3, toTop: vi.fn(), focus: vi.fn() };
  model.list = list;
  return { mod, model, list, shell };
}

async function loaded(handlers: Record<string, Handler> = {}) {
  const t = await load(handlers);
  await t.model.onStatus(status(1));
  await settle();
  t.shell.calls.length = 0;
  return t;
}

const sent = (s: FakeShell, name?: string) =>
  s.calls.filter((c) => !name || c.name === name).map((c) => [c.name, c.args]);

afterEach(() => {
  // A layout write left waiting must not reach the next test's shell.
  models.splice(0).forEach((m) => m.dispose());
  vi.useRealTimers();
  shell?.uninstall();
  shell = undefined;
});

describe('loading on status versions', () => {
  it('loads twice, not three times, when a rescan bumps the version twice during one load', async () => {
    const held = deferred<LibraryTrack[]>();
    let calls = 0;
    const { model, shell } = await load({
      library_tracks: () => (++calls === 1 ? held.promise : TRACKS),
    });
    const first = model.onStatus(status(1));
    await settle();
    void model.onStatus(status(2));
    void model.onStatus(status(3));
    held.resolve(TRACKS.slice(0, 2));
    await first;
    await settle();
    expect(sent(shell, 'library_tracks')).toHaveLength(2);
    expect(model.tracks).toHaveLength(6);
    expect(model.loaded).toBe(true);
    await model.onStatus(status(3));
    expect(sent(shell, 'library_tracks')).toHaveLength(2);
  });

  it('keeps the old tracks and shows the error when a load fails; lists reload on their counter only', async () => {
    let fail = false;
    const { model, shell } = await loaded({
      library_tracks: () => {
        if (fail) throw new Error('database is locked');
        return TRACKS;
      },
    });
    fail = true;
    await model.onStatus(status(2));
    expect(model.tracks).toHaveLength(6);
    expect(model.errorText).toBe('database is locked');
    await model.onStatus(status(2, { lists: 0 }));
    await settle();
    expect(sent(shell, 'lists')).toHaveLength(0);
    await model.onStatus(status(2, { lists: 1 }));
    await settle();
    expect(sent(shell, 'lists')).toHaveLength(1);
  });

  it('drops vanished ids from the selection and a group filter whose entry is gone', async () => {
    let tracks = TRACKS;
    const { model } = await loaded({ library_tracks: () => tracks });
    model.selection.set([1, 2, 6]);
    const entry = model.groups.find((g) => g.label === 'Artist 0')!;
    model.chooseGroup('artist', entry);
    expect(model.visible.map((r) => r.id)).toEqual([1, 2, 3]);
    model.selection.set([1, 2, 6]);
    tracks = TRACKS.filter((t) => t.id > 3);
    await model.onStatus(status(2));
    expect(model.filter).toBeNull();
    expect([...model.selection.ids]).toEqual([6]);
  });

  it('an empty library only once loaded with no folders and no tracks; a scan in the status', async () => {
    const { model } = await load({ library_tracks: () => [] });
    expect(model.emptyLibrary).toBe(false);
    await model.onStatus(status(1, { folders: [], error: 'disk full' }));
    expect(model.emptyLibrary).toBe(true);
    expect(model.errorText).toBe('disk full');
    await model.onStatus(status(1, { scanning: true, done: 3, total: 9 }));
    expect([model.emptyLibrary, model.scanning]).toEqual([false, true]);
  });

  it('follows the now-playing path of the engine', async () => {
    const { model } = await loaded();
    model.onEngine({ status: 'playing', path: '/m/2.mp3' } as never);
    expect(model.nowPlaying).toBe('/m/2.mp3');
    model.onEngine({ status: 'stopped', path: '/m/2.mp3' } as never);
    expect(model.nowPlaying).toBeNull();
  });
});

describe('open lists', () => {
  const songs = [
    { id: 0, location: '/m/2.mp3', title: 'Own title', artist: 'Own', duration: 61, radio: false, missing: false },
    { id: 1, location: '/gone.mp3', title: 'Gone', artist: '', duration: null, radio: false, missing: true },
  ];

  it('overlays entries on library tracks of the same path and filters by search only', async () => {
    const { model, shell } = await loaded({ list_songs: () => songs });
    model.openList({ kind: 'saved', ref: 7, name: 'Mix' });
    await settle();
    expect(sent(shell, 'list_songs')).toEqual([['list_songs', { list: 7 }]]);
    expect(model.visible.map((r) => [r.id, r.title, r.album, r.year, r.missing])).toEqual([
      [0, 'Own title', 'Album', 2002, false],
      [1, 'Gone', '', null, true],
    ]);
    model.setSearch('gone');
    expect(model.visible.map((r) => r.id)).toEqual([1]);
  });

  it('drops the answer for a list that is no longer open', async () => {
    const held = deferred<unknown>();
    const { model } = await loaded({ list_songs: (a) => (a.list === 7 ? held.promise : songs.slice(1)) });
    model.openList({ kind: 'saved', ref: 7, name: 'Mix' });
    model.openList({ kind: 'found', ref: '/m/a.m3u', name: 'a.m3u' });
    await settle();
    held.resolve(songs);
    await settle();
    expect(model.visible.map((r) => r.title)).toEqual(['Gone']);
  });

  it('closes an open saved list deleted elsewhere on the next lists change, else reloads its rows', async () => {
    let saved = [{ id: 7, name: 'Mix', count: 2 }];
    const { model, shell } = await loaded({
      list_songs: () => songs,
      lists: () => ({ saved, found: [] }),
    });
    model.openList({ kind: 'saved', ref: 7, name: 'Mix' });
    await settle();
    await model.onStatus(status(1, { lists: 1 }));
    await settle();
    expect(sent(shell, 'list_songs')).toHaveLength(2);
    saved = [];
    await model.onStatus(status(1, { lists: 2 }));
    await settle();
    expect(model.open).toBeNull();
    expect(model.visible).toHaveLength(6);
  });

  it('lists radio favorites as live rows and plays, queues and removes them', async () => {
    const stations = [
      { name: 'Jazz FM', url: 'http://a/1', url_resolved: '', tags: 'jazz, smooth,lounge' },
      { name: 'Rock', url: 'http://b/2', url_resolved: 'http://b/3', tags: '' },
    ];
    const { model, shell } = await loaded({ durav_favorites: () => stations, durav_favorite: () => null });
    model.toggleGroup('radio');
    await settle();
    expect(model.visible.map((r) => [r.path, r.title, r.genre, r.radio])).toEqual([
      ['http://a/1', 'Jazz FM', 'jazz, smooth', true],
      ['http://b/3', 'Rock', '', true],
    ]);
    model.click(1);
    await model.play();
    model.selection.all();
    await model.enqueue();
    expect(model.revealable).toBeNull();
    expect(model.removeLabel).toBe('Remove from favorites');
    await model.remove();
    await settle();
    expect(sent(shell).filter(([n]) => n !== 'durav_favorites')).toEqual([
      ['play_station', { station: stations[1] }],
      ['enqueue_stations', { stations }],
      ['durav_favorite', { station: stations[0], on: false }],
      ['durav_favorite', { station: stations[1], on: false }],
    ]);
  });
});

describe('actions', () => {
  it('a double-click on the fifth visible song plays all visible songs from the fifth', async () => {
    const { model, shell } = await loaded({ play_tracks: () => null });
    model.sortBy('title');
    model.sortBy('title');
    const ids = model.visible.map((r) => r.id);
    expect(ids).toEqual([6, 5, 4, 3, 2, 1]);
    await model.playRow(4);
    expect(sent(shell, 'play_tracks')).toEqual([['play_tracks', { ids, start: 4 }]]);
  });

  it('plays several selected songs in view order from the first; list rows from their position', async () => {
    const { model, shell } = await loaded({ list_songs: () => [{ id: 0, location: '/x', title: 'x', artist: '', duration: 1, radio: false, missing: false }, { id: 1, location: '/y', title: 'y', artist: '', duration: 1, radio: false, missing: false }] });
    model.click(3);
    model.click(1, { ctrl: true });
    await model.play();
    model.openList({ kind: 'found', ref: '/m/a.m3u', name: 'a.m3u' });
    await settle();
    model.click(1);
    await model.play();
    model.selection.all();
    await model.play();
    await model.enqueue();
    expect(model.removeLabel).toBeNull();
    expect(sent(shell).filter(([n]) => n !== 'list_songs')).toEqual([
      ['play_tracks', { ids: [2, 4], start: 0 }],
      ['list_play', { list: '/m/a.m3u', start: 1 }],
      ['list_play', { list: '/m/a.m3u', start: 0 }],
      ['list_enqueue', { list: '/m/a.m3u', positions: [0, 1] }],
    ]);
  });

  it('removes by mode and clears the selection first; reveals exactly one row', async () => {
    const { model, shell } = await loaded({ list_songs: () => [{ id: 0, location: '/x', title: 'x', artist: '', duration: 1, radio: false, missing: false }] });
    model.click(0);
    model.click(2, { shift: true });
    expect(model.revealable).toBeNull();
    await model.remove();
    expect(model.selection.size).toBe(0);
    model.click(0);
    await model.reveal();
    model.openList({ kind: 'saved', ref: 7, name: 'Mix' });
    await settle();
    model.click(0);
    expect(model.removeLabel).toBe('Remove from playlist');
    await model.remove();
    expect(sent(shell).filter(([n]) => n !== 'list_songs')).toEqual([
      ['library_hide', { ids: [1, 2, 3] }],
      ['reveal_file', { path: '/m/1.mp3' }],
      ['list_remove', { id: 7, positions: [0] }],
    ]);
  });

  it('adds to a new or saved playlist, renames the open list and deletes after asking', async () => {
    let answer = false;
    const { model, shell } = await loaded({
      list_add: () => 7,
      list_rename: () => null,
      list_delete: () => null,
      list_songs: () => [],
      'shell:ask': () => answer,
    });
    model.selection.set([2, 5]);
    model.newPlaylist();
    expect(model.naming?.button).toBe('Create playlist');
    model.naming!.done('Road');
    await model.addTo({ id: 7, name: 'Mix', count: 2 });
    const mix = { kind: 'saved', ref: 7, name: 'Mix' } as const;
    model.listMenu(mix, 10, 10, 800, 600);
    model.rename(mix);
    expect(model.naming?.text).toBe('Mix');
    model.naming!.done('Mix 2');
    await settle();
    expect(model.open?.name).toBe('Mix 2');
    await model.deleteList(mix);
    answer = true;
    await model.deleteList(mix);
    expect(sent(shell).filter(([n]) => n !== 'list_songs')).toEqual([
      ['list_add', { id: null, name: 'Road', tracks: [2, 5] }],
      ['list_add', { id: 7, name: '', tracks: [2, 5] }],
      ['list_rename', { id: 7, name: 'Mix 2' }],
      ['shell:ask', { text: 'Delete the playlist "Mix"? Your music files stay where they are.', title: 'Varno Durav', kind: 'warning', yes: 'Delete', no: 'Cancel' }],
      ['shell:ask', expect.anything()],
      ['list_delete', { id: 7 }],
    ]);
  });

  it('a failing list command shows its text and keeps the view', async () => {
    const { model } = await loaded();
    model.selection.set([1]);
    await model.addTo({ id: 7, name: 'Mix', count: 2 });
    expect(model.errorText).toBe('Command list_add not found');
    expect(model.visible).toHaveLength(6);
    await model.rescan();
    expect(model.error).toBe('Command library_rescan not found');
  });

  it('adds the chosen folders; a cancelled dialog does nothing', async () => {
    let chosen: unknown = ['/a', '/b'];
    const { model, shell } = await loaded({ 'shell:open': () => chosen, library_add: () => null });
    await model.addFolder();
    chosen = null;
    await model.addFolder();
    expect(sent(shell).map(([n]) => n)).toEqual(['shell:open', 'library_add', 'shell:open']);
    expect(sent(shell, 'library_add')[0][1]).toEqual({ folders: ['/a', '/b'] });
    expect(sent(shell, 'shell:open')[0][1]).toEqual({ title: 'Choose music folders', directory: true, multiple: true });
  });
});

describe('layout, search and keys', () => {
  it('writes the whole layout 400 ms after the last change', async () => {
    const { model, shell } = await loaded({ set_setting: () => null });
    vi.useFakeTimers();
    model.sortBy('year');
    vi.advanceTimersByTime(300);
    model.resize('title', 2000, true);
    model.toggleColumn('title');
    model.toggleColumn('genre');
    vi.advanceTimersByTime(399);
    expect(sent(shell, 'set_setting')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(sent(shell, 'set_setting')).toEqual([
      [
        'set_setting',
        {
          key: 'libraryView',
          value: { sort: { key: 'year', descending: false }, widths: { title: 800 }, hidden: ['genre'], expanded: 'artist' },
        },
      ],
    ]);
  });

  it('reads the layout at start; a failed read leaves the defaults', async () => {
    const a = await load({
      get_setting: () => ({ sort: { key: 'album', descending: true }, expanded: 'year' }),
      library_status: () => status(1),
    });
    a.model.mount();
    await settle();
    expect(a.model.layout.sort).toEqual({ key: 'album', descending: true });
    expect(a.model.layout.expanded).toBe('year');
    expect(sent(a.shell).map(([n]) => n)).toEqual(['get_setting', 'library_status', 'lists', 'library_tracks']);
    const b = await load({ library_status: () => status(1) });
    b.model.mount();
    await settle();
    expect(b.model.layout.expanded).toBe('artist');
    expect(b.model.tracks).toHaveLength(6);
  });

  it('sorting only in library mode; search, sort and groups clear the selection and scroll up', async () => {
    const { model, list } = await loaded({ list_songs: () => [] });
    model.selection.set([1]);
    model.sortBy('year');
    expect(model.selection.size).toBe(0);
    model.selection.set([1]);
    model.setSearch('song 5');
    expect(model.selection.size).toBe(0);
    expect(model.visible.map((r) => r.id)).toEqual([5]);
    expect(list.toTop).toHaveBeenCalledTimes(2);
    model.openList({ kind: 'saved', ref: 7, name: 'Mix' });
    model.sortBy('title');
    expect(model.layout.sort).toEqual({ key: 'year', descending: false });
  });

  it('Escape closes a menu first, then clears the search; Ctrl+F focuses the search; Enter plays', async () => {
    const { model, shell } = await loaded({ play_tracks: () => null });
    const focus = vi.fn();
    const key = (k: string, ctrl = false) => new KeyboardEvent('keydown', { key: k, ctrlKey: ctrl, cancelable: true });
    model.setSearch('song');
    model.songMenu(0, 999, 999, 800, 600);
    expect(model.menu).toEqual({ kind: 'song', x: 590, y: 410 });
    expect(model.windowKey(key('Escape'), focus)).toBe(true);
    expect(model.menu).toBeNull();
    expect(model.search).toBe('song');
    expect(model.windowKey(key('Escape'), focus)).toBe(true);
    expect(model.search).toBe('');
    expect(model.windowKey(key('Escape'), focus)).toBe(false);
    const f = key('f', true);
    expect(model.windowKey(f, focus)).toBe(true);
    expect(f.defaultPrevented).toBe(true);
    expect(focus).toHaveBeenCalled();
    model.keydown(key('End'));
    model.keydown(key('Enter'));
    await settle();
    expect(sent(shell, 'play_tracks')).toEqual([['play_tracks', { ids: [1, 2, 3, 4, 5, 6], start: 5 }]]);
  });

  it('a right-click on an unselected row selects it; on a selected one keeps the selection', async () => {
    const { model } = await loaded();
    model.selection.set([1, 2]);
    model.songMenu(1, 5, 5, 800, 600);
    expect([...model.selection.ids]).toEqual([1, 2]);
    model.songMenu(4, 5, 5, 800, 600);
    expect([...model.selection.ids]).toEqual([5]);
  });
});
