import { describe, expect, it } from 'vitest';
import {
  buildSearchIndex,
  cellText,
  emptyText,
  factsText,
  filterTracks,
  groupTracks,
  headerText,
  libraryColumns,
  makeCollator,
  menuAt,
  nextSort,
  parseLayout,
  scanText,
  sortTracks,
  stationGenre,
  type LibraryTrack,
  type Row,
} from './data';

let next = 1;
const t = (extra: Partial<LibraryTrack>): LibraryTrack => ({
  id: next++,
  path: `/m/${next}.mp3`,
  title: '',
  artist: '',
  albumArtist: '',
  album: '',
  genre: '',
  track: null,
  disc: null,
  year: null,
  duration: null,
  art: null,
  ...extra,
});
const titles = (rows: readonly LibraryTrack[]) => rows.map((r) => r.title);

describe('sortTracks', () => {
  const songs = [
    t({ title: 'b10', artist: 'Zed', album: 'Two', year: 2001, track: 2 }),
    t({ title: 'B2', artist: 'ábba', album: 'One', year: null, track: 1 }),
    t({ title: 'same', artist: 'Bob', album: 'Y', disc: 2, track: 1, year: 1999 }),
    t({ title: 'same', artist: 'Bob', album: 'Y', disc: 1, track: 3, year: 1999 }),
    t({ title: 'same', artist: 'Ann', album: 'Z', year: 2010 }),
    t({ title: '', artist: 'Cy', album: '', year: 2005 }),
  ];
  // Key, direction, expected titles: empty values last in both directions, numbers by value,
  // texts numeric and accent-blind, ties by artist, album, disc, track, title.
  const cases: [string, boolean, string[]][] = [
    ['year', false, ['same', 'same', 'b10', '', 'same', 'B2']],
    ['year', true, ['same', '', 'b10', 'same', 'same', 'B2']],
    ['title', false, ['B2', 'b10', 'same', 'same', 'same', '']],
    ['title', true, ['same', 'same', 'same', 'b10', 'B2', '']],
    ['artist', false, ['B2', 'same', 'same', 'same', '', 'b10']],
    ['album', true, ['same', 'same', 'same', 'b10', 'B2', '']],
  ];
  it.each(cases)('by %s descending=%s', (key, desc, want) => {
    expect(titles(sortTracks(songs, key as never, desc))).toEqual(want);
  });

  it('orders equal titles by artist, then album, disc and track, and keeps the input', () => {
    const sorted = sortTracks(songs, 'title', false).filter((s) => s.title === 'same');
    expect(sorted.map((s) => [s.artist, s.disc])).toEqual([
      ['Ann', null],
      ['Bob', 1],
      ['Bob', 2],
    ]);
    expect(titles(songs)[0]).toBe('b10');
  });

  it('ignores case under the POSIX locale too', () => {
    for (const locale of ['en-US-u-va-posix', 'de-DE', undefined]) {
      const c = makeCollator(locale);
      expect([c.compare('apple', 'Middle'), c.compare('Äb', 'ab'), c.compare('a2', 'a10')]).toEqual([-1, 0, -1]);
    }
    expect(makeCollator('en-US-u-va-posix').resolvedOptions().locale).toBe('en-US');
  });

  it('puts 2 before 10 and ignores case in titles', () => {
    const rows = [t({ title: 'Track 10' }), t({ title: 'track 2' }), t({ title: 'Track 1' })];
    expect(titles(sortTracks(rows, 'title', false))).toEqual(['Track 1', 'track 2', 'Track 10']);
  });
});

describe('search index and filter', () => {
  const rows = [
    t({ title: 'Formation', artist: 'Beyoncé', album: 'Lemonade' }),
    t({ title: 'Lemon', artist: 'N.E.R.D', album: 'No One Ever Really Dies' }),
    t({ title: 'Halo', artist: 'Someone', albumArtist: 'BEYONCE', album: 'I Am' }),
    t({ title: 'Other', artist: 'X', genre: 'beyonce' }),
  ];
  const index = buildSearchIndex(rows);
  // Search text, expected titles: every word needed, each in any indexed field, folded.
  const cases: [string, string[]][] = [
    ['beyonce lem', ['Formation']],
    ['  BEYONCÉ  ', ['Formation', 'Halo']],
    ['lem', ['Formation', 'Lemon']],
    ['', ['Formation', 'Lemon', 'Halo', 'Other']],
    ['beyonce zzz', []],
    ['dies nerd', []],
    ['dies n.e.r.d', ['Lemon']],
  ];
  it.each(cases)('%j', (search, want) => {
    expect(titles(filterTracks(rows, index, search, null))).toEqual(want);
  });

  it('indexes title, artist, album artist and album, folded, by row id', () => {
    expect(index.get(rows[0].id)).toBe('formation\nbeyonce\n\nlemonade');
  });

  it('combines the words with a group filter', () => {
    const entry = groupTracks(rows, 'artist').find((g) => g.label === 'Beyoncé')!;
    const got = filterTracks(rows, index, 'o', { group: 'artist', id: entry.id });
    expect(titles(got)).toEqual(['Formation', 'Halo']);
  });
});

describe('groupTracks', () => {
  const rows = [
    t({ title: 'a', artist: 'Ann', album: 'Greatest', year: 1999, genre: 'Rock' }),
    t({ title: 'b', artist: 'Bob', album: 'Greatest', year: 2010, genre: 'rock' }),
    t({ title: 'c', artist: 'Bob', album: 'greatest', year: 2010, genre: '' }),
    t({ title: 'd', artist: 'Guest', albumArtist: 'Ann', album: 'Live', year: null, genre: 'Jazz' }),
    t({ title: 'e', artist: '', album: '', year: 2000, genre: 'Pop' }),
  ];
  const show = (group: 'artist' | 'album' | 'genre' | 'year') =>
    groupTracks(rows, group).map((g) => [g.label, g.detail, g.count]);

  // Group, expected entries [label, detail, count]: empty last, years newest first, two albums of
  // one name by two artists apart, the album artist before the artist.
  const cases: [string, unknown[]][] = [
    ['artist', [['Ann', '', 2], ['Bob', '', 2], ['', '', 1]]],
    ['album', [['Greatest', 'Ann', 1], ['Greatest', 'Bob', 2], ['Live', 'Ann', 1], ['', '', 1]]],
    ['genre', [['Jazz', '', 1], ['Pop', '', 1], ['Rock', '', 2], ['', '', 1]]],
    ['year', [['2010', '', 2], ['2000', '', 1], ['1999', '', 1], ['', '', 1]]],
  ];
  it.each(cases)('%s', (group, want) => {
    expect(show(group as never)).toEqual(want);
  });

  it('keys albums by album and artist, others by the folded label', () => {
    const albums = groupTracks(rows, 'album');
    expect(albums[1].id).toBe('greatest\0bob');
    expect(groupTracks(rows, 'genre')[2].id).toBe('rock');
  });
});

describe('layout setting', () => {
  const cases: [unknown, unknown][] = [
    [null, { sort: { key: 'artist', descending: false }, widths: {}, hidden: [], expanded: null }],
    [
      { sort: { key: 'year', descending: true }, widths: { title: 900, x: 3, album: 'x' }, hidden: ['genre', 'title', 'nope'], expanded: 'radio' },
      { sort: { key: 'year', descending: true }, widths: { title: 800 }, hidden: ['genre'], expanded: 'radio' },
    ],
    [
      { sort: { key: 'path' }, widths: [], hidden: 'genre', expanded: 'folders' },
      { sort: { key: 'artist', descending: false }, widths: {}, hidden: [], expanded: null },
    ],
    [{ widths: { year: 10 }, expanded: null }, { sort: { key: 'artist', descending: false }, widths: { year: 36 }, hidden: [], expanded: null }],
  ];
  it.each(cases)('%j', (value, want) => {
    expect(parseLayout(value)).toEqual(want);
  });
});

describe('texts', () => {
  const row = (extra: Partial<Row>): Row => ({ ...t({}), ...extra });
  it('cells: LIVE for radio, minutes past 59, empty for absent', () => {
    expect(cellText(row({ radio: true, duration: 5 }), 'duration')).toBe('LIVE');
    expect(cellText(row({ duration: 3725.9 }), 'duration')).toBe('62:05');
    expect(cellText(row({ duration: null }), 'duration')).toBe('');
    expect(cellText(row({ track: 7 }), 'track')).toBe('7');
    expect(cellText(row({ year: null }), 'year')).toBe('');
  });

  it('headers carry the arrow of the sort only in library mode', () => {
    const title = libraryColumns[0];
    expect(headerText(title, { key: 'title', descending: false }, true)).toBe('Title ▲');
    expect(headerText(title, { key: 'title', descending: true }, true)).toBe('Title ▼');
    expect(headerText(title, { key: 'title', descending: true }, false)).toBe('Title');
    expect(headerText(title, { key: 'year', descending: true }, true)).toBe('Title');
    expect(nextSort({ key: 'title', descending: false }, 'title')).toEqual({ key: 'title', descending: true });
    expect(nextSort({ key: 'title', descending: true }, 'year')).toEqual({ key: 'year', descending: false });
  });

  it('footer facts and empty texts', () => {
    const rows = [row({ duration: 90061 }), row({ duration: null })];
    expect(factsText(rows.slice(0, 1), 0)).toBe('1 song · 1 d 1 h');
    expect(factsText(rows, 2)).toBe('2 songs · 1 d 1 h · 2 selected');
    expect(factsText([row({ duration: 7500 })], 1)).toBe('1 song · 2 h 5 min');
    expect(factsText([], 0)).toBe('0 songs · 0 min');
    expect(scanText(1234, 56789)).toBe(' Scanning… 1,234 / 56,789');
    expect(emptyText('x y', true, true)).toBe('Nothing matches "x y"');
    expect(emptyText('', true, true)).toBe('Looking for music…');
    expect(emptyText('', false, true)).toBe('This playlist is empty');
    expect(emptyText('', false, false)).toBe('No music here yet');
  });

  it('station genres and menu placement', () => {
    expect(stationGenre(' jazz, ,smooth jazz,lounge')).toBe('jazz, smooth jazz');
    expect(stationGenre(undefined)).toBe('');
    expect(menuAt(900, 700, 1000, 800)).toEqual({ x: 790, y: 610 });
    expect(menuAt(900, 700, 1000, 800, 270)).toEqual({ x: 790, y: 530 });
    expect(menuAt(10, 20, 1000, 800)).toEqual({ x: 10, y: 20 });
  });
});
