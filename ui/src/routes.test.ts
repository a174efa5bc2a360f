import { describe, expect, it } from 'vitest';
import { routeOf } from './routes';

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
