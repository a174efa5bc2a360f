import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell, type Handler } from '../../test/fake_shell';
import { deferred, settle } from '../../test/settle';
import { EMPTY_STATION, type Station } from './durav';
import type { StationsModel } from './stations.svelte';

let shell: FakeShell | undefined;
let stopModel: (() => void) | undefined;

const station = (n: number, extra: Partial<Station> = {}): Station => ({
  ...EMPTY_STATION,
  stationuuid: `uuid-${n}`,
  name: `Station ${n}`,
  url: `http://radio/${n}`,
  clickcount: n,
  ...extra,
});
const FAVORITES_NODE = { by: 'favorites', value: '', label: 'Favorites' };
const range = (from: number, count: number) => Array.from({ length: count }, (_, i) => station(from + i));

async function start(handlers: Record<string, Handler> = {}) {
  vi.resetModules();
  shell?.uninstall();
  shell = installFakeShell('durav', {
    durav_favorites: () => [],
    durav_heard: () => [],
    durav_dead: () => [],
    snapshot: () => null,
    timers_state: () => ({ sleep_left: null, alarm: { on: false, time: '', daily: false, station: null } }),
    durav_stations: () => ({ stations: [], fetched: 0 }),
    ...handlers,
  });
  const mod = await import('./stations.svelte');
  const model: StationsModel = new mod.StationsModel();
  model.list = { pageSize: () => 5, reveal: vi.fn(), toTop: vi.fn(), focus: vi.fn() };
  const stop = model.mount();
  stopModel = stop;
  await settle();
  return { mod, model, shell, stop };
}

const calls = (s: FakeShell, name: string) => s.calls.filter((c) => c.name === name).map((c) => c.args);

afterEach(() => {
  stopModel?.();
  stopModel = undefined;
  vi.useRealTimers();
  shell?.uninstall();
  shell = undefined;
});

describe('start', () => {
  it('opens Most played without favorites, Favorites with them', async () => {
    const none = await start();
    expect(none.model.node.by).toBe('topclick');
    expect(calls(none.shell, 'durav_stations')).toEqual([
      { by: 'topclick', value: '', offset: 0, withCount: true },
    ]);
    none.stop();

    const some = await start({ durav_favorites: () => [station(1)] });
    expect(some.model.node.by).toBe('favorites');
    expect(some.model.rows.map((r) => r.stationuuid)).toEqual(['uuid-1']);
    expect(some.model.isFavorite(station(1))).toBe(true);
    for (const name of ['snapshot', 'durav_heard', 'durav_dead', 'timers_state'])
      expect(calls(some.shell, name).length).toBeGreaterThan(0);
    some.stop();
  });
});

describe('paging', () => {
  // What the directory sent and what survived its filter, and whether "Show more" appears.
  it.each([
    ['a full page', 200, 200, true],
    ['a page of 199', 199, 199, false],
    ['a full page thinned by the filter', 200, 185, true],
  ])('%s', async (_what, fetched, kept, more) => {
    const t = await start({ durav_stations: () => ({ stations: range(0, kept), fetched }) });
    await t.model.load({ by: 'tag', value: 'jazz', label: 'jazz' });
    expect(t.model.rows).toHaveLength(kept);
    expect(t.model.more).toBe(more);
    t.stop();
  });

  it('asks the next page at the count the directory sent, ids running on', async () => {
    const pages: Record<number, { stations: Station[]; fetched: number }> = {
      0: { stations: range(0, 190), fetched: 200 },
      200: { stations: range(200, 30), fetched: 30 },
    };
    const t = await start({ durav_stations: (a) => pages[a.offset as number] });
    const jazz = { by: 'tag', value: 'jazz', label: 'jazz' };
    await t.model.load(jazz);
    await t.model.showMore();
    expect(calls(t.shell, 'durav_stations').slice(-2)).toEqual([
      { by: 'tag', value: 'jazz', offset: 0, withCount: true },
      { by: 'tag', value: 'jazz', offset: 200, withCount: true },
    ]);
    expect(t.model.rows).toHaveLength(220);
    expect(t.model.rows.map((r) => r.id)).toEqual([...Array(220).keys()]);
    expect(t.model.rows[190].stationuuid).toBe('uuid-200');
    expect(t.model.more).toBe(false);
    t.stop();
  });

  it('never offers more for Favorites or a search', async () => {
    const t = await start({
      durav_favorites: () => range(0, 200),
      durav_stations: () => range(0, 200),
    });
    expect(t.model.node.by).toBe('favorites');
    expect(t.model.more).toBe(false);
    t.model.search = 'jazz';
    t.model.enter();
    await settle();
    expect(t.model.node.by).toBe('search');
    expect(t.model.rows).toHaveLength(200);
    expect(t.model.more).toBe(false);
    t.stop();
  });
});

describe('stale answers', () => {
  it('drops a late answer once another node is chosen', async () => {
    const late = deferred<unknown>();
    const t = await start({
      durav_stations: (a) => (a.by === 'tag' ? late.promise : { stations: [station(7)], fetched: 1 }),
    });
    const slow = t.model.load({ by: 'tag', value: 'jazz', label: 'jazz' });
    await settle();
    expect(t.model.loading).toBe(true);
    await t.model.load({ by: 'topvote', value: '', label: 'Top voted' });
    late.resolve({ stations: range(0, 5), fetched: 5 });
    await slow;
    expect(t.model.node.by).toBe('topvote');
    expect(t.model.rows.map((r) => r.stationuuid)).toEqual(['uuid-7']);
    expect(t.model.loading).toBe(false);
    t.stop();
  });

  it('keeps loading on for the newer load when an older one answers first', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const t = await start({
      durav_stations: (a) =>
        a.value === 'a' ? first.promise : a.value === 'b' ? second.promise : { stations: [], fetched: 0 },
    });
    const a = t.model.load({ by: 'tag', value: 'a', label: 'a' });
    const b = t.model.load({ by: 'tag', value: 'b', label: 'b' });
    first.resolve({ stations: [station(1)], fetched: 1 });
    await a;
    expect(t.model.loading).toBe(true);
    expect(t.model.rows).toEqual([]);
    second.resolve({ stations: [station(2)], fetched: 1 });
    await b;
    expect(t.model.rows.map((r) => r.stationuuid)).toEqual(['uuid-2']);
    t.stop();
  });

  it('shows a failure in the footer and keeps it in the empty list until the node loads again', async () => {
    const down = () => {
      throw new Error('station directory not reachable');
    };
    const t = await start({ durav_stations: down, play_station: () => null });
    const top = { by: 'topvote', value: '', label: 'Top voted' };
    await t.model.load(top);
    expect([t.model.error, t.model.emptyText, t.model.footer]).toEqual([
      'station directory not reachable', 'station directory not reachable', 'Top voted: 0 stations',
    ]);
    // Another command empties the footer's error; the list still says why it is empty.
    await t.model.play(station(1));
    expect([t.model.error, t.model.emptyText]).toEqual(['', 'station directory not reachable']);
    t.shell.handlers.durav_stations = () => ({ stations: [], fetched: 0 });
    await t.model.load(top);
    expect([t.model.error, t.model.emptyText]).toEqual(['', 'No stations found']);
    t.shell.handlers.durav_stations = down;
    await t.model.load(top);
    await t.model.load(FAVORITES_NODE);
    expect(t.model.emptyText).toBe('No favorites yet. Click ☆ next to a station to keep it here.');
    t.stop();
  });
});

describe('category groups', () => {
  it('show a failed load in the group until it opens again and loads', async () => {
    const OFFLINE = "The station directory isn't answering.";
    let answer: () => unknown = () => {
      throw new Error(OFFLINE);
    };
    const t = await start({ durav_categories: () => answer(), play_station: () => null });
    await t.model.toggleGroup('tags');
    expect([t.model.categories.tags, t.model.categoryErrors.tags, t.model.error]).toEqual([undefined, OFFLINE, OFFLINE]);
    // Another command empties the footer; the group still says why it is empty.
    await t.model.play(station(1));
    expect([t.model.categoryErrors.tags, t.model.error]).toEqual([OFFLINE, '']);
    await t.model.toggleGroup('countries');
    expect(t.model.openGroup).toBe('countries');
    answer = () => [{ name: 'jazz', stationcount: 3 }];
    await t.model.toggleGroup('tags');
    expect([t.model.categories.tags, t.model.categoryErrors.tags]).toEqual([[{ name: 'jazz', stationcount: 3 }], '']);
    expect(calls(t.shell, 'durav_categories')).toEqual([{ kind: 'tags' }, { kind: 'countries' }, { kind: 'tags' }]);
    t.stop();
  });
});

describe('footer', () => {
  it.each([
    [{ by: 'topvote', value: '', label: 'Top voted' }, 1, false, 'Top voted: 1 station'],
    [{ by: 'topvote', value: '', label: 'Top voted' }, 0, false, 'Top voted: 0 stations'],
    [{ by: 'tag', value: 'jazz', label: '' }, 1200, false, 'jazz: 1,200 stations'],
    [{ by: 'tag', value: 'jazz', label: 'Jazz' }, 1, true, 'Jazz: loading…'],
    [{ by: 'saved', value: '', label: 'Saved songs' }, 1, false, 'Saved songs: 1 song'],
    [{ by: 'history', value: '', label: 'History' }, 2, true, 'History: 2 songs'],
  ])('%j with %i rows (loading %s) reads %j', async (node, count, loading, text) => {
    const mod = await import('./stations.svelte');
    expect(mod.footerText(node as never, count, loading)).toBe(text);
  });
});

describe('search field', () => {
  it('waits 450 ms, ignores one character, searches one on Enter', async () => {
    vi.useFakeTimers();
    const t = await start({ durav_stations: (a) => (a.by === 'filter' ? [station(3)] : { stations: [], fetched: 0 }) });
    const filters = () => calls(t.shell, 'durav_stations').filter((a) => (a as { by: string }).by === 'filter');
    t.model.typed('j');
    await vi.advanceTimersByTimeAsync(1000);
    expect(filters()).toHaveLength(0);
    t.model.typed('ja');
    await vi.advanceTimersByTimeAsync(300);
    t.model.typed('jaz');
    await vi.advanceTimersByTimeAsync(449);
    expect(filters()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(filters().map((a) => JSON.parse((a as { value: string }).value))).toEqual([
      { name: 'jaz' },
      { tag: 'jaz' },
    ]);
    expect(t.model.node).toEqual({ by: 'search', value: 'jaz', label: '“jaz”' });
    expect(t.model.rows.map((r) => r.stationuuid)).toEqual(['uuid-3']);

    t.model.typed('x');
    t.model.enter();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.model.node.value).toBe('x');
    t.stop();
  });

  it('narrows by the browsed category and returns to it when emptied', async () => {
    const t = await start({ durav_stations: (a) => (a.by === 'filter' ? [] : { stations: [], fetched: 0 }) });
    const rock = { by: 'tag', value: 'rock', label: 'rock' };
    await t.model.load(rock);
    t.model.search = 'classic';
    t.model.enter();
    await settle();
    expect(t.model.node.label).toBe('“classic” · rock');
    expect(t.model.emptyText).toBe('No stations found');
    const last = calls(t.shell, 'durav_stations').slice(-2);
    expect(last.map((a) => JSON.parse((a as { value: string }).value))).toEqual([
      { tag: 'rock', tagExact: 'true', name: 'classic' },
      { tag: 'rock', tagExact: 'true', name: 'classic' },
    ]);
    t.model.typed('');
    await settle();
    expect(t.model.node).toEqual(rock);

    // Without a category (a top node cleared it) an emptied search goes to Favorites.
    await t.model.load({ by: 'topvote', value: '', label: 'Top voted' });
    t.model.search = 'news';
    t.model.enter();
    await settle();
    t.model.typed('');
    await settle();
    expect(t.model.node.by).toBe('favorites');
    t.stop();
  });

  it('shows no error for failing queries', async () => {
    const t = await start({
      durav_stations: (a) => {
        if (a.by === 'filter') throw new Error('down');
        return { stations: [], fetched: 0 };
      },
    });
    t.model.search = 'jazz';
    t.model.enter();
    await settle();
    expect(t.model.error).toBe('');
    expect(t.model.emptyText).toBe('No stations found');
    t.stop();
  });
});

describe('favorites, selection and songs', () => {
  it('toggles a star without touching the selection and sends the station without its id', async () => {
    let favs: Station[] = [];
    const t = await start({
      durav_favorites: () => favs,
      durav_favorite: (a) => {
        const s = a.station as Station;
        favs = a.on ? [...favs, s] : favs.filter((f) => f.stationuuid !== s.stationuuid);
        return null;
      },
      durav_stations: () => ({ stations: range(1, 3), fetched: 3 }),
    });
    t.model.click(2, {});
    await t.model.toggleFavorite(t.model.rows[0]);
    expect(calls(t.shell, 'durav_favorite')).toEqual([{ station: station(1), on: true }]);
    expect(t.model.isFavorite(t.model.rows[0])).toBe(true);
    expect([...t.model.selection.ids]).toEqual([2]);
    await t.model.toggleFavorite(t.model.rows[0]);
    expect(t.model.isFavorite(t.model.rows[0])).toBe(false);
    t.stop();
  });

  it('menu: one station plays, two queue in list order; right-click selects an unselected row', async () => {
    const t = await start({ durav_stations: () => ({ stations: range(1, 4), fetched: 4 }), enqueue_stations: () => null });
    t.model.click(2, {});
    t.model.click(0, { ctrl: true });
    t.model.openMenu(2, 900, 590, 1000, 600);
    expect(t.model.menu).toEqual({ x: 790, y: 460 });
    expect(t.model.single).toBe(null);
    await t.model.queueSelected();
    expect(calls(t.shell, 'enqueue_stations')).toEqual([{ stations: [station(1), station(3)] }]);
    t.model.openMenu(3, 10, 10, 1000, 600);
    expect(t.model.single?.stationuuid).toBe('uuid-4');
    t.stop();
  });

  it('loads songs nodes and counts saved songs; replays a heard station by its address', async () => {
    const heard = [
      { id: 1, at: 100, song: 'A - B', station: 'Night FM', url: 'http://night/fm', saved: true },
      { id: 2, at: 200, song: 'C - D', station: 'Day FM', url: 'http://day/fm', saved: false },
    ];
    const t = await start({
      durav_heard: (a) => (a.saved ? heard.filter((h) => h.saved) : heard),
      play_station: () => null,
    });
    expect(t.model.savedCount).toBe(1);
    await t.model.load({ by: 'history', value: '', label: 'History' });
    expect(t.model.songs).toHaveLength(2);
    expect(t.model.canClearHistory).toBe(true);
    expect(t.model.footer).toBe('History: 2 songs');
    await t.model.replay(heard[1]);
    expect(calls(t.shell, 'play_station')).toEqual([
      { station: { ...EMPTY_STATION, stationuuid: 'manual-heard', name: 'Day FM', url: 'http://day/fm', url_resolved: 'http://day/fm' } },
    ]);
    await t.model.load({ by: 'saved', value: '', label: 'Saved songs' });
    expect(t.model.songs.map((s) => s.id)).toEqual([1]);
    expect(t.model.canClearHistory).toBe(false);
    t.stop();
  });

  it('reloads Favorites when the lists counter moves, the set otherwise', async () => {
    const t = await start();
    const before = calls(t.shell, 'durav_favorites').length;
    t.shell.emit('library', { lists: 0, version: 1 });
    await settle();
    t.shell.emit('library', { lists: 0, version: 2 });
    await settle();
    expect(calls(t.shell, 'durav_favorites').length).toBe(before + 1);
    expect(t.model.node.by).toBe('topclick');
    t.stop();
  });

  it('flashes the saved song for 2.5 s, a later flash not cut short', async () => {
    vi.useFakeTimers();
    let n = 0;
    const t = await start({ durav_save_song: () => `Song ${++n}` });
    await t.model.saveNowPlaying();
    expect(t.model.flash).toBe('Saved “Song 1”');
    await vi.advanceTimersByTimeAsync(2000);
    await t.model.saveNowPlaying();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.model.flash).toBe('Saved “Song 2”');
    await vi.advanceTimersByTimeAsync(1600);
    expect(t.model.flash).toBe('');
    t.stop();
  });

  it('marks a failed station by its resolved address', async () => {
    const t = await start({ durav_dead: () => [{ url: 'http://resolved/9', failed_at: 0, reason: 'timed out' }] });
    expect(t.model.deadOf(station(9, { url_resolved: 'http://resolved/9' }))?.reason).toBe('timed out');
    expect(t.model.deadOf(station(9))).toBeUndefined();
    t.stop();
  });
});

describe('add-stream dialog', () => {
  it('keeps the dialog open with the problem, plays and closes on success', async () => {
    let fail = true;
    const t = await start({
      durav_manual: (a) => {
        if (fail) throw new Error('That address is not a web address');
        return station(5, { url: a.url as string, name: a.name as string });
      },
      play_station: () => null,
    });
    t.model.openAddStream();
    t.model.addStream!.url = 'nope';
    await t.model.submitStream('play');
    expect(t.model.addStream?.problem).toBe('That address is not a web address');
    fail = false;
    t.model.addStream!.url = 'http://x/stream';
    t.model.addStream!.name = 'Mine';
    await t.model.submitStream('play');
    expect(t.model.addStream).toBe(null);
    expect((calls(t.shell, 'play_station')[0] as { station: Station }).station.name).toBe('Mine');
    t.stop();
  });
});
