import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell, type Handler } from '../../test/fake_shell';
import { EMPTY_STATION, type TimersState } from './durav';

let shell: FakeShell | undefined;

async function load(handlers: Record<string, Handler> = {}) {
  vi.resetModules();
  shell?.uninstall();
  shell = installFakeShell('durav', { sleep_set: () => null, alarm_set: () => null, ...handlers });
  return { mod: await import('./dialogs.svelte'), shell };
}

const sent = (s: FakeShell) => s.calls.map((c) => [c.name, c.args]);
const jazz = { ...EMPTY_STATION, stationuuid: 'j', name: 'Jazz FM' };
const timers = (sleep_left: number | null, time = ''): TimersState => ({
  sleep_left,
  alarm: { on: false, time, daily: false, station: null },
});

afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

describe('timers popup', () => {
  it('labels the choices and marks the one within a minute of the time left', async () => {
    const { mod } = await load();
    expect(mod.SLEEP_CHOICES.map(mod.sleepLabel)).toEqual(['15 min', '30 min', '45 min', '1 h', '1.5 h', '2 h']);
    const left = 29.5 * 60;
    expect(mod.SLEEP_CHOICES.filter((m) => mod.isCurrentChoice(m, left))).toEqual([30]);
    expect(mod.stopsText(left)).toBe('Stops in 30 min');
    expect(mod.SLEEP_CHOICES.filter((m) => mod.isCurrentChoice(m, null))).toEqual([]);
  });

  it('sets and stops the sleep timer, showing a failure', async () => {
    const { mod, shell } = await load({
      sleep_set: (a) => {
        if (a.minutes === 90) throw new Error('no');
        return null;
      },
    });
    const t = new mod.TimersEditor(timers(600));
    await t.sleep(30);
    await t.sleep(null);
    expect(sent(shell)).toEqual([
      ['sleep_set', { minutes: 30 }],
      ['sleep_set', { minutes: null }],
    ]);
    await t.sleep(90);
    expect(t.error).toBe('no');
    await t.sleep(15);
    expect(t.error).toBe('');
  });

  it('starts an alarm without a time at 07:30 and sends the whole alarm on each change', async () => {
    const { mod, shell } = await load();
    const t = new mod.TimersEditor(timers(null));
    expect(t.alarm.time).toBe('07:30');
    await t.change({ on: true });
    await t.choose('j', [jazz]);
    await t.change({ daily: true, time: '06:15' });
    await t.choose('', [jazz]);
    await t.choose('gone', [jazz]);
    expect(sent(shell)).toEqual([
      ['alarm_set', { alarm: { on: true, time: '07:30', daily: false, station: null } }],
      ['alarm_set', { alarm: { on: true, time: '07:30', daily: false, station: jazz } }],
      ['alarm_set', { alarm: { on: true, time: '06:15', daily: true, station: jazz } }],
      ['alarm_set', { alarm: { on: true, time: '06:15', daily: true, station: null } }],
      ['alarm_set', { alarm: { on: true, time: '06:15', daily: true, station: null } }],
    ]);
  });

  it('keeps a stored time and shows an alarm failure', async () => {
    const { mod } = await load({
      alarm_set: () => {
        throw new Error('alarm time must be HH:MM');
      },
    });
    const t = new mod.TimersEditor(timers(null, '21:05'));
    expect(t.alarm.time).toBe('21:05');
    await t.change({ on: true });
    expect(t.error).toBe('alarm time must be HH:MM');
  });
});

describe('site dialog', () => {
  it.each([
    ['', 'https://example.com/%song%', false],
    ['  ', 'https://example.com/%song%', false],
    ['Mine', 'https://x', false],
    ['Mine', '  https://x  ', false],
    ['Mine', 'https://xy', true],
  ])('name %j and address %j: submit %s', async (name, url, enabled) => {
    const { mod } = await load();
    const d = new mod.SiteEditor(null);
    d.name = name;
    d.url = url;
    expect(d.canSubmit).toBe(enabled);
  });

  it('starts a new site empty at https://', async () => {
    const { mod } = await load();
    const d = new mod.SiteEditor(null);
    expect([d.title, d.name, d.url]).toEqual(['Add a site to search for songs', '', 'https://']);
  });

  // The old name, the new one and the calls sent.
  it.each([
    ['Tunes', 'Tunes', [['search_site_add', { name: 'Tunes', url: 'https://tunes.example/q=%song%' }]]],
    ['Tunes', ' TUNES ', [['search_site_add', { name: ' TUNES ', url: 'https://tunes.example/q=%song%' }]]],
    [
      'Tunes',
      'Songs',
      [
        ['search_site_add', { name: 'Songs', url: 'https://tunes.example/q=%song%' }],
        ['search_site_remove', { name: 'Tunes' }],
      ],
    ],
    // Only A to Z fold, as the back end matches: Ä and ä are different names.
    [
      'Ärger',
      'ärger',
      [
        ['search_site_add', { name: 'ärger', url: 'https://tunes.example/q=%song%' }],
        ['search_site_remove', { name: 'Ärger' }],
      ],
    ],
  ])('editing %j to %j', async (old, name, calls) => {
    const { mod, shell } = await load({ search_site_add: () => null, search_site_remove: () => null });
    const d = new mod.SiteEditor({ name: old, url: 'https://tunes.example/q=%song%' });
    expect(d.title).toBe(`Edit ${old}`);
    d.name = name;
    expect(await d.submit()).toBe(true);
    expect(sent(shell)).toEqual(calls);
  });

  it('stays open with the error of a failed add and sends no removal', async () => {
    const { mod, shell } = await load({
      search_site_add: () => {
        throw new Error('the address needs %song%');
      },
    });
    const d = new mod.SiteEditor({ name: 'Tunes', url: 'https://tunes.example/q=%song%' });
    d.name = 'Other';
    d.url = 'https://tunes.example/';
    expect(await d.submit()).toBe(false);
    expect(d.error).toBe('the address needs %song%');
    expect(sent(shell).map((c) => c[0])).toEqual(['search_site_add']);
  });
});
