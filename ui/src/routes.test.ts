import { describe, expect, it } from 'vitest';
import { routeOf, titleOf } from './routes';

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
