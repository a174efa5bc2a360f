import { describe, expect, it } from 'vitest';
import { contrast, museumPalette, parseHex, readableHex } from './museumPalette';

// Playlist colours of skins other players ship: dark, light, and light with pale text.
const SKINS = {
  Classic: { normal: '#a6c1df', current: '#eeeeee', normal_bg: '#000000', selected_bg: '#666666', font: 'Helvetica' },
  Refugee: { normal: '#2499FF', current: '#FFEEFF', normal_bg: '#0A120A', selected_bg: '#0A124A', font: '' },
  Ivory: { normal: '#325e84', current: '#111111', normal_bg: '#FFFFFF', selected_bg: '#999999', font: 'Helvetica' },
  Debian: { normal: '#7ba7cd', current: '#999999', normal_bg: '#ccddec', selected_bg: '#eeeeee', font: 'Helvetica' },
  Blank: { normal: '#ffffff', current: '#ffffff', normal_bg: '#ffffff', selected_bg: '#ffffff', font: '' },
};

const rgb = (c: string) => parseHex(c)!;

describe('museum palette', () => {
  // Pairs of the original look: a text colour and what it is drawn on, with the least contrast
  // the classic look must keep between them.
  const pairs: [text: string, behind: string, min: number][] = [
    ['--c-ddd', '--c-141414', 4.5], ['--c-cfcfcf', '--c-0c0c0c', 4.5], ['--c-eee', '--c-1a1a1a', 4.5],
    ['--c-999', '--c-141414', 3], ['--c-888', '--c-111', 3], ['--c-777', '--c-0c0c0c', 3],
    ['--c-aaa', '--c-222', 3], ['--c-ddd', '--c-1d6a14', 3], ['--c-57e544', '--c-000', 4.5],
    ['--c-57e544', '--c-1d4a18', 3], ['--c-ff8a7a', '--c-141414', 3], ['--c-f5c542', '--c-1a1a1a', 3],
    ['--pl-ink', '--c-141414', 4.5], ['--pl-ink-now', '--c-141414', 4.5],
  ];
  it.each(Object.entries(SKINS))('keeps every text readable with %s', (_name, colors) => {
    const p = new Map(museumPalette(colors));
    const low = pairs
      .map(([text, behind, min]) => [text, behind, min, contrast(rgb(p.get(text)!), rgb(p.get(behind)!))] as const)
      .filter(([, , min, c]) => c < min)
      .map(([text, behind, , c]) => `${text} on ${behind}: ${c.toFixed(2)}`);
    expect(low).toEqual([]);
    expect(contrast(rgb(p.get('--pl-ink-sel')!), rgb(colors.selected_bg))).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    ['Classic', '#a6c1df', '#eeeeee'],
    ['Refugee', '#2499ff', '#ffeeff'],
  ] as const)('keeps the colours of %s, which stand out already', (name, ink, now) => {
    const p = new Map(museumPalette(SKINS[name]));
    expect([p.get('--pl-ink'), p.get('--pl-ink-now')]).toEqual([ink, now]);
    expect(p.get('--c-141414')).not.toBe(p.get('--c-ddd'));
  });

  it.each(['', 'red', 'rgb(1, 2, 3)', '#12345'])('sets nothing for the colour %j it cannot read', (bad) => {
    expect(museumPalette({ ...SKINS.Classic, normal_bg: bad })).toEqual([]);
  });
});

describe('frame title colour', () => {
  it.each([
    // Debian's grey title on its light bar moves to a darker grey; a title that shows stays.
    ['#999999', [246, 246, 245], 4.5],
    ['#eeeeee', [0, 0, 0], 0],
    ['#FFEEFF', [29, 29, 29], 0],
  ] as const)('%s on %j', (title, bar, min) => {
    const shown = readableHex(title, [...bar]);
    if (min === 0) expect(shown).toBe(title);
    else expect(contrast(rgb(shown), [...bar])).toBeGreaterThanOrEqual(min);
  });

  it('keeps the colour when the bar could not be read', () => expect(readableHex('#999999', null)).toBe('#999999'));
});
