import { describe, expect, it } from 'vitest';
import { loadView, routeOf, titleOf } from './routes';

describe('routeOf', () => {
  it.each([
    ['', 'main'],
    ['#', 'main'],
    ['#main', 'main'],
    ['#eq', 'eq'],
    ['#playlist', 'playlist'],
    ['#library', 'library'],
    ['#durav', 'durav'],
    ['#visualizer', 'visualizer'],
    ['#EQ', 'main'],
    ['#eqx', 'main'],
  ])('%s -> %s', (hash, route) => {
    expect(routeOf(hash)).toBe(route);
  });
});

describe('titleOf', () => {
  it.each([
    ['library', 'original', 'Varno Durav Library'],
    ['library', 'classic', 'Varno Durav Library'],
    ['durav', 'classic', 'Varno Durav Stations'],
    ['visualizer', 'original', 'Varno Durav Visualizer'],
    ['playlist', 'original', 'Varno Durav Playlist'],
    ['playlist', 'classic', null],
    ['main', 'original', null],
    ['eq', 'original', null],
  ] as const)('%s in the %s look -> %j', (route, look, title) => {
    expect(titleOf(route, look)).toBe(title);
  });
});

describe('loadView', () => {
  it.each([
    ['main', 'classic', () => import('./views/player/Player.svelte')],
    ['main', 'original', () => import('./views/player/PlayerOriginal.svelte')],
    ['eq', 'classic', () => import('./views/eq/Equalizer.svelte')],
    ['eq', 'original', () => import('./views/eq/EqView.svelte')],
    ['playlist', 'classic', () => import('./views/playlist/Playlist.svelte')],
    ['playlist', 'original', () => import('./views/playlist/PlaylistView.svelte')],
  ] as const)('%s in the %s look', async (route, look, expected) => {
    expect((await loadView(route, look)).default).toBe((await expected()).default);
  });
});
