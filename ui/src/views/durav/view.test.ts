import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../test/fake_shell';
import { settle } from '../../test/settle';
import { EMPTY_STATION } from './durav';

let shell: FakeShell | undefined;
let unmount: (() => void) | undefined;

afterEach(() => {
  unmount?.();
  unmount = undefined;
  shell?.uninstall();
  shell = undefined;
  document.body.innerHTML = '';
});

describe('stations view markup', () => {
  it('draws rows, renders outside texts as text and names its symbols', async () => {
    vi.resetModules();
    const evil = {
      ...EMPTY_STATION,
      stationuuid: 'a',
      name: '<img src=x onerror=alert(1)>Evil FM',
      url: 'http://evil/1',
      tags: '<b>bold</b>,jazz',
      country: 'Germany',
      countrycode: 'DE',
      codec: 'MP3',
      bitrate: 128,
    };
    shell = installFakeShell('durav', {
      durav_favorites: () => [evil],
      durav_heard: () => [],
      durav_dead: () => [{ url: 'http://evil/1', failed_at: 0, reason: 'timed out' }],
      snapshot: () => null,
      timers_state: () => ({ sleep_left: null, alarm: { on: false, time: '', daily: false, station: null } }),
    });
    const { mount, unmount: drop, flushSync } = await import('svelte');
    const View = (await import('./StationsView.svelte')).default;
    const target = document.createElement('div');
    document.body.append(target);
    const view = mount(View, { target });
    unmount = () => drop(view);
    await settle(60);
    flushSync();
    const row = target.querySelector('.row.station[role=option]')!;
    expect(row).not.toBeNull();
    expect(target.querySelector('.row.station img[src=x]')).toBeNull();
    expect(row.querySelector('.name')!.textContent).toContain('<img src=x onerror=alert(1)>Evil FM');
    expect(row.textContent).toContain('<b>bold</b>, jazz');
    expect(row.textContent).toContain('🇩🇪 Germany');
    expect(row.querySelector('.star')!.getAttribute('aria-label')).toBe('Remove from favorites');
    expect(row.querySelector('[role=img]')!.getAttribute('aria-label')).toBe("Didn't work");
    expect(row.querySelector('.name')!.getAttribute('title')).toMatch(/^Didn't work on .*: timed out\. Double-click to try again\.$/);
    expect(target.querySelector('footer .count')!.textContent).toBe('Favorites: 1 station');
    expect([...target.querySelectorAll('.side .node .name')].map((n) => n.textContent)).toEqual([
      'Favorites',
      'Most played',
      'Top voted',
      'Saved songs',
      'History',
    ]);
    expect([...target.querySelectorAll('.side .group')].map((n) => n.textContent!.trim())).toEqual([
      '▸ Genres',
      '▸ Countries',
      '▸ Languages',
    ]);
    const search = target.querySelector<HTMLInputElement>('input[type=search]')!;
    expect(search.placeholder).toBe('Search stations by name');
    expect(search.getAttribute('aria-label')).toBe('Search stations');
  });
});
