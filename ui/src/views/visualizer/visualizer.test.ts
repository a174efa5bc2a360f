import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell, type Handler } from '../../test/fake_shell';
import { settle } from '../../test/settle';
import type { PcmFrame } from '../../lib/pcm';
import type { VisualizerInfo } from './entries';
import type { VisualizerModel } from './visualizer.svelte';

let shell: FakeShell | undefined;

const pkg = (id: string, extra: Partial<VisualizerInfo> = {}): VisualizerInfo => ({
  id,
  name: id[0].toUpperCase() + id.slice(1),
  version: '1.0',
  author: '',
  description: '',
  entry: 'index.html',
  api: 1,
  builtin: true,
  ...extra,
});
const TOLVIK = pkg('tolvik');
const STOCKS = pkg('stocks', { markets: true, entry: 'page/start.html' });
const NOTHING_NEW = { added: [], updated: [], later: [], failed: [] };

/** A stand-in for the package frame's window. */
function fakeFrame() {
  const posted: { message: Record<string, unknown>; origin: string }[] = [];
  return { posted, postMessage: (message: never, origin: string) => posted.push({ message, origin }) };
}

function frame(mono: number): PcmFrame {
  const bytes = new Uint8Array(1024).fill(mono);
  return { heardAt: 0, sentAt: 0, left: bytes, right: bytes, mono: bytes };
}

async function load(handlers: Record<string, Handler> = {}) {
  vi.resetModules();
  shell?.uninstall();
  shell = installFakeShell('visualizer', {
    visualizers_list: () => [TOLVIK],
    get_setting: () => null,
    set_setting: () => null,
    visualizers_refresh: () => NOTHING_NEW,
    report: () => null,
    ...handlers,
  });
  const mod = await import('./visualizer.svelte');
  const entries = await import('./entries');
  const model: VisualizerModel = new mod.VisualizerModel();
  return { mod, entries, model, shell };
}

const calls = (s: FakeShell, name: string) => s.calls.filter((c) => c.name === name).map((c) => c.args);
const settings = (values: Record<string, unknown>) => (a: Record<string, unknown>) =>
  values[String(a.key)] ?? null;
const recent = () => Math.floor(Date.now() / 1000) - 60;

// The first import transforms the view's modules; do it once, outside every test's time limit.
beforeAll(async () => {
  await import('./visualizer.svelte');
}, 60000);

afterEach(() => {
  vi.useRealTimers();
  shell?.uninstall();
  shell = undefined;
});

describe('start and the shown entry', () => {
  it('on a first start shows MilkDrop and a silent refresh announces the new package', async () => {
    let list: VisualizerInfo[] = [];
    const { model, shell } = await load({
      visualizers_list: () => list,
      visualizers_refresh: () => {
        list = [TOLVIK];
        return { ...NOTHING_NEW, added: ['tolvik'] };
      },
    });
    vi.useFakeTimers();
    await model.start();
    await settle();
    expect(calls(shell, 'visualizers_refresh')).toHaveLength(1);
    expect(model.news).toBe('New: tolvik');
    expect(model.shown.id).toBe('tolvik');
    vi.advanceTimersByTime(5999);
    expect(model.news).toBe('New: tolvik');
    vi.advanceTimersByTime(1);
    expect(model.news).toBe('');
  });

  it.each([
    ['no setting: tolvik first', null, [TOLVIK, STOCKS], 'tolvik'],
    ['the stored choice', 'stocks', [TOLVIK, STOCKS], 'stocks'],
    ['a stored choice no longer installed: the first entry', 'gone', [STOCKS, TOLVIK], 'stocks'],
    ['nothing installed', null, [], 'milkdrop'],
    ['the stored MilkDrop', 'milkdrop', [TOLVIK], 'milkdrop'],
  ])('%s', async (_, chosen, rows, shown) => {
    const { model, shell } = await load({
      visualizers_list: () => rows,
      get_setting: settings({ visualizer: chosen, visualizersChecked: recent() }),
    });
    await model.start();
    expect(model.shown.id).toBe(shown);
    expect(model.list.at(-1)).toMatchObject({ id: 'milkdrop', name: 'MilkDrop classics', builtin: true });
    expect(calls(shell, 'set_setting')).toEqual([]);
    expect(calls(shell, 'visualizers_refresh')).toEqual([]);
  });

  it('offers only MilkDrop when the list fails', async () => {
    const { model } = await load({
      visualizers_list: () => {
        throw new Error('no list');
      },
      get_setting: settings({ visualizersChecked: recent() }),
    });
    await model.start();
    expect(model.list.map((v) => v.id)).toEqual(['milkdrop']);
  });

  it.each([
    ['tolvik shown', [TOLVIK], null, false],
    ['MilkDrop chosen', [TOLVIK], 'milkdrop', true],
    ['nothing installed', [], null, true],
    ['a chosen package that is gone', [], 'tolvik', true],
  ])('wants MilkDrop only once its start shows it: %s', async (_, rows, chosen, wanted) => {
    const { model } = await load({
      visualizers_list: () => rows,
      get_setting: settings({ visualizer: chosen, visualizersChecked: recent() }),
    });
    // While the list loads the shown entry is MilkDrop, and nothing of it may be made yet.
    expect(model.milkdropShown).toBe(true);
    expect(model.wantsMilkdrop).toBe(false);
    const started = model.start();
    expect(model.wantsMilkdrop).toBe(false);
    await started;
    expect(model.wantsMilkdrop).toBe(wanted);
    model.choose(wanted ? 'tolvik' : 'milkdrop');
    expect(model.wantsMilkdrop).toBe(!wanted || rows.length === 0);
  });

  it('loads the package page on the vis scheme', async () => {
    const { entries } = await load();
    expect(entries.frameUrl(TOLVIK)).toBe('vis://localhost/tolvik/index.html');
    expect(entries.frameUrl(STOCKS)).toBe('vis://localhost/stocks/page/start.html');
    expect(entries.frameUrl(pkg('odd', { entry: 'a b?#.html' }))).toBe('vis://localhost/odd/a%20b%3F%23.html');
  });
});

describe('choosing and stepping', () => {
  it.each([
    ['+1 from the last package wraps to MilkDrop', 'stocks', 1, 'milkdrop'],
    ['+1 from MilkDrop wraps to the first package', 'milkdrop', 1, 'tolvik'],
    ['-1 from the first package gives MilkDrop', 'tolvik', -1, 'milkdrop'],
    ['+1 moves down the list', 'tolvik', 1, 'stocks'],
  ])('%s', async (_, from, d, to) => {
    const { model, shell } = await load({
      visualizers_list: () => [TOLVIK, STOCKS],
      get_setting: settings({ visualizer: from, visualizersChecked: recent() }),
    });
    await model.start();
    model.menuOpen = true;
    model.step(d);
    expect(model.shown.id).toBe(to);
    expect(model.menuOpen).toBe(false);
    expect(calls(shell, 'set_setting')).toEqual([{ key: 'visualizer', value: to }]);
  });
});

describe('catalogue refresh news', () => {
  it.each([
    ['nothing new', NOTHING_NEW, false, 'You have every visualization'],
    ['nothing new, silently', NOTHING_NEW, true, ''],
    ['added and updated', { ...NOTHING_NEW, added: ['a'], updated: ['b', 'c'] }, false, 'New: a, b, c'],
    [
      'one later, one failed',
      { ...NOTHING_NEW, later: ['neo'], failed: ['bad'] },
      false,
      "You have every visualization · neo need a newer Varno Durav · couldn't download bad",
    ],
    ['later and failed, silently', { ...NOTHING_NEW, added: ['a'], later: ['neo'], failed: ['bad'] }, true, 'New: a'],
  ])('%s', async (_, result, silent, news) => {
    const { model } = await load({ visualizers_refresh: () => result });
    await model.refresh(silent);
    expect(model.news).toBe(news);
    expect(model.checking).toBe(false);
  });

  it.each([
    [false, 'visualizer catalog: timed out'],
    [true, ''],
  ])('a failed refresh (silent %s) shows %j', async (silent, news) => {
    const { model } = await load({
      visualizers_refresh: () => {
        throw new Error('visualizer catalog: timed out');
      },
    });
    await model.refresh(silent);
    expect(model.news).toBe(news);
  });

  it('does not start a second refresh while one runs, and lists again after', async () => {
    let release!: (v: unknown) => void;
    const { model, shell } = await load({
      visualizers_refresh: () => new Promise((r) => (release = r)),
    });
    const first = model.refresh();
    await settle();
    expect(model.checking).toBe(true);
    void model.refresh();
    await settle();
    release(NOTHING_NEW);
    await first;
    expect(calls(shell, 'visualizers_refresh')).toHaveLength(1);
    expect(calls(shell, 'visualizers_list')).toHaveLength(1);
  });
});

describe('markets and the key form', () => {
  async function onStocks(handlers: Record<string, Handler>) {
    const loaded = await load({
      visualizers_list: () => [TOLVIK, STOCKS],
      get_setting: settings({ visualizer: 'stocks', visualizersChecked: recent() }),
      ...handlers,
    });
    await loaded.model.start();
    const page = fakeFrame();
    loaded.model.host.attach(page);
    return { ...loaded, page };
  }

  it('without a key: the page hears "no-key", the form asks, and Save waits for 8 characters', async () => {
    const { model, page } = await onStocks({
      markets_today: () => {
        throw new Error('no-key');
      },
    });
    const stop = model.watchMarkets();
    await settle();
    expect(page.posted).toEqual([{ message: { type: 'dorv-markets', problem: 'no-key' }, origin: '*' }]);
    expect(model.keyForm).toBe('ask');
    expect(model.keyFormShown).toBe(true);
    for (const [input, ok] of [['', false], ['  1234567  ', false], ['12345678', true], [' abcdefgh ', true]] as const) {
      model.keyInput = input;
      expect(model.canSaveKey).toBe(ok);
    }
    stop();
  });

  it('shows a rejected key without its code and keeps the form; a good key closes it and fetches', async () => {
    let good = false;
    const { model, shell } = await onStocks({
      markets_today: () => {
        if (!good) throw new Error('bad-key: the key was not accepted');
        return { open: true };
      },
      markets_key: (a) => {
        if (a.key !== 'right-key') throw new Error('bad-key: Twelve Data refused the key');
        good = true;
        return null;
      },
    });
    const stop = model.watchMarkets();
    await settle();
    model.keyInput = 'wrong-key';
    await model.submitKey();
    expect(model.keyError).toBe('Twelve Data refused the key');
    expect(model.keyForm).toBe('ask');
    model.keyInput = 'right-key';
    await model.submitKey();
    await settle();
    expect(model.keyForm).toBe('hidden');
    expect(model.keyInput).toBe('');
    expect(model.host.lastMarkets).toEqual({ type: 'dorv-markets', today: { open: true } });
    expect(calls(shell, 'markets_key')).toEqual([{ key: 'wrong-key' }, { key: 'right-key' }]);
    stop();
  });

  it('polls every 30 s while the markets package is shown, and stops when left', async () => {
    const { model, shell } = await onStocks({ markets_today: () => ({ open: false }) });
    vi.useFakeTimers();
    const stop = model.watchMarkets();
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls(shell, 'markets_today')).toHaveLength(3);
    stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls(shell, 'markets_today')).toHaveLength(3);
  });

  it('a change-form stays "change" on a no-key answer; removing the key fetches again', async () => {
    const { model, shell } = await onStocks({
      markets_today: () => {
        throw new Error('no-key');
      },
      markets_key: () => null,
    });
    model.openKeyForm();
    await model.fetchMarkets();
    expect(model.keyForm).toBe('change');
    await model.removeKey();
    await settle();
    expect(calls(shell, 'markets_key')).toEqual([{ key: null }]);
    expect(model.keyForm).toBe('ask');
  });

  it('a package without markets closes the form and fetches nothing', async () => {
    const { model, shell } = await load({ get_setting: settings({ visualizersChecked: recent() }) });
    await model.start();
    model.keyForm = 'ask';
    model.watchMarkets()();
    expect(model.keyForm).toBe('hidden');
    expect(calls(shell, 'markets_today')).toEqual([]);
  });
});

describe('the page protocol', () => {
  it.each([
    ['dorv-ready from the frame, after a day', 'frame', { type: 'dorv-ready' }, true, 1],
    ['dorv-ready from the frame, before any day', 'frame', { type: 'dorv-ready' }, false, 0],
    ['dorv-ready from another window', 'other', { type: 'dorv-ready' }, true, 0],
    ['another message from the frame', 'frame', { type: 'dorv-call', name: 'stop' }, true, 0],
    ['a text from the frame', 'frame', 'dorv-ready', true, 0],
  ])('%s', async (_, from, data, fetched, posts) => {
    const { PageHost } = await import('./protocol');
    const host = new PageHost();
    const page = fakeFrame();
    if (fetched) host.lastMarkets = { type: 'dorv-markets', today: { day: 1 } };
    host.attach(page);
    host.receive({ source: from === 'frame' ? page : fakeFrame(), data });
    expect(page.posted).toHaveLength(posts);
    if (posts) expect(page.posted[0]).toEqual({ message: host.lastMarkets, origin: '*' });
  });

  it.each([
    [{ status: 'playing', title: 'Song', source: 'file.mp3', khz: 48 }, { playing: true, title: 'Song', rate: 48000 }],
    [{ status: 'paused', title: '', source: 'Radio One', khz: 0 }, { playing: false, title: 'Radio One', rate: 44100 }],
    [{ status: 'stopped' }, { playing: false, title: '', rate: 44100 }],
    [null, { playing: false, title: '', rate: 44100 }],
  ])('the engine payload %j gives the play state %j', async (payload, state) => {
    const { playStateOf } = await import('./protocol');
    expect(playStateOf(payload)).toEqual({ ...state, artist: '' });
  });

  it('posts dorv-frame on every pass of a package, never while MilkDrop is shown', async () => {
    const { model, shell } = await load({
      visualizers_list: () => [TOLVIK],
      get_setting: settings({ visualizersChecked: recent() }),
    });
    await model.start();
    shell.emit('engine', { status: 'playing', title: '', source: 'Radio One', khz: 48 });
    const page = fakeFrame();
    model.host.attach(page);
    model.pushFrame(frame(200));
    model.pass(1000, null);
    model.pass(1016, null);
    expect(page.posted).toHaveLength(2);
    const [first, second] = page.posted.map((p) => p.message);
    expect(Object.keys(first)).toEqual([
      'type', 'api', 'time', 'dt', 'playing', 'title', 'artist', 'bands', 'wave', 'level', 'bass',
      'mid', 'treble', 'kick', 'snare', 'hat', 'kickHit', 'snareHit', 'hatHit', 'beat', 'beatIndex',
      'phase', 'bpm', 'confidence', 'pulse',
    ]);
    expect(first).toMatchObject({ type: 'dorv-frame', api: 1, time: 1, dt: 0, playing: true, title: 'Radio One', artist: '' });
    expect(second.dt).toBeCloseTo(0.016, 9);
    expect(first.bands).toBeInstanceOf(Float32Array);
    expect((first.wave as Float32Array).length).toBe(256);
    expect(first.level).toBeCloseTo(72 / 128, 6);
    expect(model.analyser.rate).toBe(48000);

    const renders: Uint8Array[] = [];
    model.choose('milkdrop');
    model.pass(2000, { next() {}, resize() {}, render: (mono) => renders.push(mono) });
    expect(page.posted).toHaveLength(2);
    expect(renders[0][0]).toBe(200);
  });

  it('MilkDrop draws silence before the first frame; a package needs its frame', async () => {
    const { model } = await load({
      visualizers_list: () => [TOLVIK],
      get_setting: settings({ visualizer: 'milkdrop', visualizersChecked: recent() }),
    });
    await model.start();
    const renders: Uint8Array[][] = [];
    const milkdrop = { next() {}, resize() {}, render: (...a: Uint8Array[]) => renders.push(a) };
    model.pass(0, milkdrop);
    expect(renders[0].map((a) => [a.length, a.every((v) => v === 128)])).toEqual([
      [1024, true],
      [1024, true],
      [1024, true],
    ]);
    model.choose('tolvik');
    model.pass(16, milkdrop);
    expect(model.analyser.clock).toBe(0);
  });

  it('a page error shows its message and is reported with file and line', async () => {
    const { model, shell } = await load();
    model.fail('The visualizer hit a problem: ', 'boom', 'boom app.js:3');
    await settle();
    expect(model.problem).toBe('The visualizer hit a problem: boom');
    expect(calls(shell, 'report')).toEqual([{ name: 'visualizer-error', data: 'boom app.js:3' }]);
  });
});

describe('the toolbar', () => {
  it('hides 2.5 s after the last movement, unless the menu is open or there is news', async () => {
    const { model } = await load();
    vi.useFakeTimers();
    model.wake();
    vi.advanceTimersByTime(2499);
    expect(model.toolbarVisible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(model.toolbarVisible).toBe(false);
    model.wake();
    model.menuOpen = true;
    vi.advanceTimersByTime(3000);
    expect(model.toolbarVisible).toBe(true);
    model.menuOpen = false;
    model.news = 'New: x';
    expect(model.toolbarVisible).toBe(true);
  });
});

describe('the loop rests while nothing moves', () => {
  const FAKE = {
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance',
      'requestAnimationFrame', 'cancelAnimationFrame'] as const,
  };
  const STOPPED = { status: 'stopped', title: '', source: '' };
  const PLAYING = { status: 'playing', title: 'Song', source: 'song.mp3', khz: 44.1 };
  type Step =
    | ['ms', number]
    | ['still', number, number] // the same samples every 250 ms, as the tap sends them at rest
    | ['sound', number] // changing samples every 15 ms
    | ['engine', Record<string, unknown>]
    | ['ready']
    | ['height', number]
    | ['choose', string];

  async function resting() {
    vi.useFakeTimers({ toFake: [...FAKE.toFake] });
    const loaded = await load({
      visualizers_list: () => [TOLVIK],
      get_setting: settings({ visualizersChecked: recent() }),
    });
    const { model, shell } = loaded;
    await model.start();
    const page = fakeFrame();
    model.host.attach(page);
    const renders: number[] = [];
    const milkdrop = { next() {}, resize() {}, render: () => renders.push(performance.now()) };
    model.resized(400);
    model.runLoop(() => milkdrop);
    shell.emit('engine', STOPPED);
    let n = 0;
    const run = (steps: Step[]) => {
      for (const step of steps) {
        if (step[0] === 'ms') vi.advanceTimersByTime(step[1]);
        else if (step[0] === 'still' || step[0] === 'sound') {
          const [every, end] = step[0] === 'still' ? [250, step[2]] : [15, step[1]];
          for (let t = 0; t < end; t += every) {
            model.pushFrame(frame(step[0] === 'still' ? step[1] : 100 + (n++ % 50)));
            vi.advanceTimersByTime(every);
          }
        } else if (step[0] === 'engine') shell.emit('engine', step[1]);
        else if (step[0] === 'ready') model.receive({ source: page, data: { type: 'dorv-ready' } });
        else if (step[0] === 'height') model.resized(step[1]);
        else model.choose(step[1]);
      }
    };
    const frames = () => page.posted.map((p) => p.message).filter((m) => m.type === 'dorv-frame');
    run([['still', 128, 3000]]);
    return { model, page, renders, run, frames };
  }

  it('posts while the samples move, one last frame 2 s after they stop, then nothing', async () => {
    const { run, frames } = await resting();
    const start = performance.now();
    const before = frames().length;
    run([['sound', 1000], ['still', 128, 1900]]);
    const moving = frames().length - before;
    expect(moving).toBeGreaterThan(150);
    run([['still', 128, 250]]);
    const last = frames().at(-1)!;
    expect((last.time as number) * 1000 - start).toBeGreaterThanOrEqual(2980);
    run([['still', 128, 10000], ['ms', 10000]]);
    expect(frames().at(-1)).toBe(last);
  });

  it.each<[string, Step[], number | 'moving']>([
    ['nothing happens', [['ms', 10000]], 0],
    ['the tap sends the same samples slowly (paused, stopped, connecting)', [['still', 128, 10000]], 0],
    ['engine events that change only the position', [['engine', { ...STOPPED, position: 3 }], ['engine', { ...STOPPED, position: 4 }]], 0],
    ['stopped becomes paused: the playing flag stays false', [['engine', { ...STOPPED, status: 'paused' }], ['ms', 1000]], 0],
    ['a station connecting: its name is a new title, then it stays', [['engine', { status: 'connecting', source: 'Radio One' }], ['still', 128, 5000], ['engine', { status: 'connecting', source: 'Radio One', position: 1 }]], 1],
    ['the page starts again (dorv-ready)', [['ready'], ['ms', 1000]], 1],
    ['a resize', [['height', 300], ['ms', 1000]], 1],
    ['folded, even while a song plays', [['height', 30], ['engine', PLAYING], ['sound', 2000]], 0],
    ['folded, then unfolded at rest', [['height', 30], ['ms', 500], ['height', 400], ['ms', 3000]], 1],
    ['folded, then unfolded while a song plays', [['height', 30], ['engine', PLAYING], ['sound', 500], ['height', 400], ['sound', 1000]], 'moving'],
    ['the engine plays, even before its samples change', [['engine', PLAYING], ['still', 128, 1000]], 'moving'],
    ['changed samples without a playing status', [['sound', 1000]], 'moving'],
    ['hidden in MilkDrop and back', [['choose', 'milkdrop'], ['ms', 1000], ['choose', 'tolvik'], ['ms', 1000]], 1],
  ])('at rest: %s', async (_, steps, posts) => {
    const { run, frames } = await resting();
    const before = frames().length;
    const start = performance.now();
    run(steps);
    const n = frames().length - before;
    if (posts === 'moving') expect(n).toBeGreaterThan((0.8 * (performance.now() - start)) / (1000 / 60) - 40);
    else expect(n).toBe(posts);
  });

  it('wakes with dt from the wake, not from the rest, and goes on while the song plays', async () => {
    const { run, frames, model } = await resting();
    run([['ms', 5000], ['engine', PLAYING], ['ms', 100]]);
    const woken = frames().slice(-6);
    expect(woken[0].dt).toBe(0);
    expect(woken[0].playing).toBe(true);
    for (const m of woken.slice(1)) expect(m.dt).toBeCloseTo(0.016, 2);
    run([['ms', 10000]]);
    expect(frames().at(-1)!.time).toBeGreaterThan(15);
    // 2 s before the rest and 10.1 s after it: the 5 s of rest do not count.
    expect(model.analyser.clock).toBeCloseTo(12.1, 1);
  });

  it('takes sample frames while unfolded, none folded', async () => {
    const { model } = await resting();
    const opened: { closed: boolean }[] = [];
    const subscribe = () => {
      const s = { closed: false };
      opened.push(s);
      return Object.assign(Promise.resolve(), { close: () => (s.closed = true) });
    };
    model.takeFrames(subscribe);
    expect(opened.map((s) => s.closed)).toEqual([false]);
    model.resized(30);
    model.resized(20);
    expect(opened.map((s) => s.closed)).toEqual([true]);
    model.resized(400);
    model.resized(500);
    expect(opened.map((s) => s.closed)).toEqual([true, false]);
    model.stop();
    expect(opened.map((s) => s.closed)).toEqual([true, true]);
  });

  it('MilkDrop draws on every frame, playing or not, and nothing while folded', async () => {
    const { run, renders, frames } = await resting();
    const before = frames().length;
    run([['choose', 'milkdrop'], ['ms', 5000]]);
    expect(renders.length).toBeGreaterThan(280);
    run([['height', 30]]);
    const drawn = renders.length;
    run([['ms', 2000]]);
    expect(renders.length - drawn).toBeLessThanOrEqual(1);
    expect(frames().length).toBe(before);
  });
});
