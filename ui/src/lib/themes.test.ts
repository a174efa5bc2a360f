import { afterEach, describe, expect, it } from 'vitest';
import {
  PALETTE, THEMES, THEME_KEY, currentTheme, followTheme, hexToHsl, recolor, setTheme,
} from './themes';

const theme = (id: string) => THEMES.find((t) => t.id === id)!;
const paint = (id: string, hex: string) => recolor(theme(id), ...hexToHsl(hex));

afterEach(() => {
  localStorage.clear();
  setTheme('');
});

describe('recolor', () => {
  it.each([
    ['midnight', '57e544', 'hsl(202.91925465838506 60.5% 64.2%)'],
    ['midnight', '333', 'hsl(218 12.0% 20.0%)'],
    ['midnight', '57e544b0', 'hsl(202.91925465838506 60.5% 64.2% / 0.690)'],
    ['midnight', '111e', 'hsl(218 9.9% 6.7% / 0.933)'],
    // Graphite: greens nearly grey, lightness lifted by 0.14 above 0.3, at most 0.92.
    ['graphite', '57e544', 'hsl(212.91925465838506 6.0% 72.2%)'],
    ['graphite', '1d6a14', 'hsl(213.7209302325582 5.5% 24.7%)'],
    ['graphite', 'cfe8cb', 'hsl(211.72413793103442 3.1% 92.0%)'],
  ])('%s turns %s into %s', (id, hex, css) => expect(paint(id, hex)).toBe(css));

  it('keeps a colour that is neither green nor grey, unrounded', () => {
    const [h, s, l] = hexToHsl('f5c542');
    expect(paint('midnight', 'f5c542')).toBe(`hsl(${h} ${s * 100}% ${l * 100}%)`);
  });

  it.each([
    ['041', [135, 1, 0.1333, 1]],
    ['fff', [0, 0, 1, 1]],
    ['0008', [0, 0, 0, 0x88 / 255]],
  ])('reads %s with each digit doubled', (hex, hsl) => {
    const got = hexToHsl(hex);
    hsl.forEach((v, i) => expect(got[i]).toBeCloseTo(v as number, 3));
  });
});

describe('theme storage', () => {
  it.each([
    [null, ''], ['amber', 'amber'], ['bogus', ''], ['', ''],
  ])('stored %j reads as theme %j', (stored, id) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(currentTheme().id).toBe(id);
  });

  it('sets every palette property for a theme and removes all for the first', () => {
    setTheme('dusk');
    expect(localStorage.getItem(THEME_KEY)).toBe('dusk');
    expect(document.body.dataset.theme).toBe('dusk');
    for (const hex of PALETTE) expect(document.body.style.getPropertyValue(`--c-${hex}`)).not.toBe('');
    setTheme('');
    expect(document.body.dataset.theme).toBe('');
    for (const hex of PALETTE) expect(document.body.style.getPropertyValue(`--c-${hex}`)).toBe('');
  });

  it('follows a choice stored by another window', () => {
    followTheme();
    localStorage.setItem(THEME_KEY, 'midnight');
    window.dispatchEvent(new StorageEvent('storage', { key: THEME_KEY, newValue: 'midnight' }));
    expect(document.body.dataset.theme).toBe('midnight');
    expect(document.body.style.getPropertyValue('--c-57e544')).toBe(paint('midnight', '57e544'));
    localStorage.setItem(THEME_KEY, 'amber');
    window.dispatchEvent(new StorageEvent('storage', { key: 'dorv.other' }));
    expect(document.body.dataset.theme).toBe('midnight');
  });
});

describe('stylesheets', () => {
  // Every colour property a stylesheet reads is one a theme sets: another would never change.
  const sources = import.meta.glob(['../**/*.svelte', '../**/*.css'], { query: '?raw', import: 'default', eager: true });
  it('read only palette colours', () => {
    const outside = Object.entries(sources).flatMap(([file, text]) =>
      [...String(text).matchAll(/var\(--c-([0-9a-f]+)/gi)]
        .map((m) => m[1])
        .filter((hex) => !PALETTE.includes(hex))
        .map((hex) => `${file}: ${hex}`),
    );
    expect(Object.keys(sources).length).toBeGreaterThan(20);
    expect(outside).toEqual([]);
  });
});
