import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Snapshot } from '../../lib/engine';
import { installFakeShell, type FakeShell } from '../../test/fake_shell';

let fake: FakeShell;
type Mod = typeof import('./player.svelte');
let mod: Mod;

const snap = (part: Partial<Snapshot> = {}) => ({
  status: 'playing', source: 'Varno - Tone', title: '', error: '', notice: '', index: 0, count: 1,
  shuffle: false, repeat: 'off', seconds: 10, duration: 100, live: false, volume: 0.7, balance: 0,
  ...part,
}) as Snapshot;

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};
const sent = () => fake.calls.map((c) => [c.name, c.args]);

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  vi.resetModules();
  fake = installFakeShell('main', {
    play: () => null, pause: () => null, stop: () => null, skip: () => null, seek: () => null,
    set_volume: () => null, set_balance: () => null, set_shuffle: () => null, set_repeat: () => null,
    open_durav: () => null, snapshot: () => snap(), layout_save: (a) => a.name,
  });
  mod = await import('./player.svelte');
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

function player(s: Snapshot | null = snap()) {
  const p = new mod.Player(220);
  p.snapshot = s;
  return p;
}

describe('flash messages', () => {
  it('shows a flash for 900 ms, and a new one restarts the time', async () => {
    const p = player();
    p.toggleShuffle();
    expect(p.flash).toBe('Shuffle: on');
    vi.advanceTimersByTime(800);
    p.cycleRepeat();
    expect(p.flash).toBe('Repeat: all');
    vi.advanceTimersByTime(800);
    expect(p.flash).toBe('Repeat: all');
    vi.advanceTimersByTime(100);
    expect(p.flash).toBe('');
  });

  it.each([
    [{ shuffle: true }, 'toggleShuffle', 'Shuffle: off', ['set_shuffle', { on: false }]],
    [{ repeat: 'all' }, 'cycleRepeat', 'Repeat: this song', ['set_repeat', { repeat: 'one' }]],
    [{ repeat: 'weird' }, 'cycleRepeat', 'Repeat: off', ['set_repeat', { repeat: 'off' }]],
  ] as const)('%j %s flashes %s', async (part, action, text, call) => {
    const p = player(snap(part));
    p[action]();
    await flush();
    expect(p.flash).toBe(text);
    expect(sent()).toEqual([call]);
  });

  it('keeps a saved layout for 2000 ms', async () => {
    const p = player();
    p.layoutName = 'Layout 1';
    await p.saveLayout('Evening');
    expect(p.layoutName).toBeNull();
    expect(p.flash).toBe('Saved layout Evening');
    vi.advanceTimersByTime(1999);
    expect(p.flash).toBe('Saved layout Evening');
    vi.advanceTimersByTime(1);
    expect(p.flash).toBe('');
  });
});

describe('the command wrapper', () => {
  it('shows a failure in the title until the next command', async () => {
    fake.handlers.play_files = () => {
      throw new Error('could not read x.m3u');
    };
    const p = player();
    await p.playPaths(['/x.m3u']);
    expect(p.title).toBe('could not read x.m3u');
    await p.stop();
    expect(p.commandError).toBe('');
    expect(p.title).toBe('Varno - Tone (1:40)');
  });

  it.each([
    ['a new entry playing', { id: 2, source: 'Next - Song' }, '', 'Next - Song (1:40)'],
    ['the same entry moving on', { id: 1, seconds: 11 }, 'No music found there', 'No music found there'],
    ['the same entry pausing', { id: 1, status: 'paused' }, 'No music found there', 'No music found there'],
  ])('a command error after %s reads %j', async (_n, part, error, title) => {
    fake.handlers.play_files = () => {
      throw new Error('No music found there');
    };
    const p = new mod.Player(220);
    const stop = p.mount();
    await flush();
    fake.emit('engine', snap({ id: 1 }));
    await p.playPaths(['/empty']);
    fake.emit('engine', snap(part));
    expect([p.commandError, p.title]).toEqual([error, title]);
    stop();
  });

  it.each([
    [null, 'open_durav'], [snap({ status: 'stopped', count: 0 }), 'open_durav'],
    [snap({ status: 'stopped', count: 1 }), 'play'],
  ])('play with %j calls %s', async (s, name) => {
    await player(s).play();
    expect(fake.calls.map((c) => c.name)).toEqual([name]);
  });
});

describe('seeking', () => {
  it('previews while dragging, seeks on release and clears the preview 150 ms after', async () => {
    const p = player();
    p.previewAt(0.25);
    expect(p.preview).toBe(25);
    expect(p.position).toBe(25);
    const done = p.commitSeek();
    await flush();
    await done;
    expect(sent()).toEqual([['seek', { seconds: 25 }]]);
    vi.advanceTimersByTime(149);
    expect(p.preview).toBe(25);
    vi.advanceTimersByTime(1);
    expect(p.preview).toBeNull();
    expect(p.position).toBe(10);
  });

  it.each([
    [snap({ live: true }), 0.5, null], [snap({ status: 'stopped' }), 0.5, null],
    [snap({ duration: null }), 0.5, null], [snap(), 1.5, 100], [snap(), -1, 0],
  ])('previews %# at %s as %s', (s, f, preview) => {
    const p = player(s);
    p.previewAt(f);
    expect(p.preview).toBe(preview);
  });

  it.each([
    ['ArrowLeft', snap({ seconds: 3 }), [['seek', { seconds: 0 }]]],
    ['ArrowRight', snap({ seconds: 3 }), [['seek', { seconds: 8 }]]],
    ['ArrowRight', snap({ live: true }), []],
    ['ArrowUp', snap({ volume: 0.7 }), [['set_volume', { volume: 0.74 }]]],
    ['ArrowDown', snap({ volume: 0.02 }), [['set_volume', { volume: 0 }]]],
    ['ArrowUp', snap({ volume: 0.99 }), [['set_volume', { volume: 1 }]]],
    [' ', snap({ status: 'playing' }), [['pause', {}]]],
    [' ', snap({ status: 'paused' }), [['play', {}]]],
  ])('%j with %j sends %j', async (key, s, calls) => {
    const p = player(s);
    p.keydown(new KeyboardEvent('keydown', { key }));
    await flush();
    expect(sent().map(([n, a]) => [n, n === 'set_volume' ? { volume: +((a as { volume: number }).volume).toFixed(6) } : a])).toEqual(calls);
  });

  it('seeks from the position now: the engine tells a moved position only when it shows', async () => {
    let now = 1000;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => now);
    try {
      for (const [status, expected] of [['playing', 10.4 + 2.5 + 5], ['paused', 10.4 + 5]] as const) {
        fake.calls.length = 0;
        const p = new mod.Player(220);
        p.receive(snap({ status, seconds: 10.4 }));
        now += 2500;
        p.seekBy(5);
        await flush();
        expect(sent()).toEqual([['seek', { seconds: expected }]]);
      }
    } finally {
      clock.mockRestore();
    }
  });

  it('takes no keys while a layout name is typed', async () => {
    const p = player();
    p.layoutName = 'Layout 1';
    expect(p.keydown(new KeyboardEvent('keydown', { key: 'z' }))).toBe(false);
    await flush();
    expect(sent()).toEqual([]);
  });
});

describe('mixer', () => {
  it.each([
    ['setBalance', 0.05, ['set_balance', { balance: 0 }], 'Balance: center'],
    ['setBalance', -0.3, ['set_balance', { balance: -0.3 }], 'Balance: 30% left'],
    ['setVolume', 1.3, ['set_volume', { volume: 1 }], 'Volume: 100%'],
    ['setVolume', -0.2, ['set_volume', { volume: 0 }], 'Volume: 0%'],
  ] as const)('%s(%s)', async (method, value, call, flash) => {
    const p = player();
    p[method](value);
    await flush();
    expect(sent()).toEqual([call]);
    expect(p.flash).toBe(flash);
  });
});

describe('mount', () => {
  it('follows engine events, asks one snapshot, ticks, and stops it all', async () => {
    const p = new mod.Player(220);
    const stop = p.mount();
    await flush();
    expect(p.snapshot?.source).toBe('Varno - Tone');
    fake.emit('engine', snap({ source: 'Radio One', live: true }));
    expect(p.snapshot?.source).toBe('Radio One');
    vi.advanceTimersByTime(660);
    expect(p.tick).toBe(3);
    stop();
    vi.advanceTimersByTime(660);
    fake.emit('engine', snap({ source: 'Later' }));
    expect(p.tick).toBe(3);
    expect(p.snapshot?.source).toBe('Radio One');
  });
});

describe('motion', () => {
  // Each step: an engine event's status, then the time that passes, then the tick and the
  // blink's dim half seen after it.
  type Step = [status: string, ms: number, tick: number, dim: boolean];
  const paused = (q: { snapshot: Snapshot | null }) => q.snapshot?.status === 'paused';
  const playing = (q: { snapshot: Snapshot | null }) => q.snapshot?.status === 'playing';
  it.each([
    ['the tick runs only while something moves, and again after a change', { moving: playing }, [
      ['playing', 660, 3, false],
      ['paused', 660, 3, false],
      ['stopped', 2000, 3, false],
      ['playing', 440, 5, false],
    ]],
    ['a blink dims for 500 ms of every second while it lasts, and ends lit', { moving: () => false, blinking: paused }, [
      ['playing', 1000, 0, false],
      ['paused', 499, 0, false],
      ['paused', 1, 0, true],
      ['paused', 500, 0, false],
      ['paused', 500, 0, true],
      ['playing', 0, 0, false],
      ['playing', 1500, 0, false],
      ['paused', 500, 0, true],
    ]],
  ] as [string, object, Step[]][])('%s', async (_name, motion, steps) => {
    const p = new mod.Player(220, motion);
    const stop = p.mount();
    await flush();
    for (const [status, ms, tick, dim] of steps) {
      fake.emit('engine', snap({ status }));
      await flush();
      vi.advanceTimersByTime(ms);
      expect([status, p.tick, p.dim]).toEqual([status, tick, dim]);
    }
    stop();
    vi.advanceTimersByTime(2000);
    expect(vi.getTimerCount()).toBe(0);
  });
});
