import { describe, expect, it } from 'vitest';
import type { Station } from './durav';
import { EMPTY_STATION } from './durav';
import {
  COUNTRY_CODES,
  categoryFilter,
  parseCountry,
  searchLabel,
  searchQueries,
  smartStationSearch,
  type Filter,
  type Node,
} from './smartsearch';

const rock: Node = { by: 'tag', value: 'rock', label: 'rock' };
const france: Node = { by: 'country', value: 'FR', label: 'France' };

describe('parseCountry', () => {
  it.each([
    ['jazz germany', 'jazz', 'DE'],
    ['germany jazz', 'jazz', 'DE'],
    ['Radio Swiss Jazz in Switzerland', 'Radio Swiss Jazz', 'CH'],
    ['news from france', 'news', 'FR'],
    ['the uk', '', 'GB'],
    ['  the   netherlands  ', '', 'NL'],
    ['united states of america', '', 'US'],
    ['rock usa', 'rock', 'US'],
    ['in', 'in', null],
    ['IN', '', 'IN'],
    ['us', 'us', null],
    ['usa', '', 'US'],
    ['de', 'de', null],
    ['techno DE', 'techno', 'DE'],
    ['techno fr', 'techno', 'FR'],
    ['south korea pop', 'pop', 'KR'],
    ['pop korea', 'pop', 'KR'],
    ['españa flamenco', 'flamenco', 'ES'],
    ['smooth jazz', 'smooth jazz', null],
    ['', '', null],
  ])('%j → %j and %j', (text, rest, country) => {
    expect(parseCountry(text)).toEqual({ text: rest, country });
  });

  it('takes the longer name first and, at one length, the end before the start', () => {
    // "north korea" (two words) beats "korea" (one word) at the end.
    expect(parseCountry('kpop north korea')).toEqual({ text: 'kpop', country: 'KP' });
    // One word at both ends: the end wins.
    expect(parseCountry('france jazz germany')).toEqual({ text: 'france jazz', country: 'DE' });
  });

  it('knows every code', () => {
    expect(COUNTRY_CODES).toHaveLength(204);
    expect(new Set(COUNTRY_CODES).size).toBe(204);
  });
});

describe('categoryFilter', () => {
  it.each<[Node, Filter]>([
    [rock, { tag: 'rock', tagExact: 'true' }],
    [{ by: 'tag', value: 'germany' }, { countrycode: 'DE' }],
    [{ by: 'tag', value: 'german rock' }, { tag: 'german rock', tagExact: 'true' }],
    [france, { countrycode: 'FR' }],
    [{ by: 'language', value: 'french' }, { language: 'french', languageExact: 'true' }],
    [{ by: 'topclick', value: '' }, {}],
  ])('%j', (node, filter) => expect(categoryFilter(node)).toEqual(filter));
});

describe('searchQueries', () => {
  it.each<[string, string, Node | null, Filter[]]>([
    [
      'a genre and a country',
      'jazz germany',
      null,
      [{ countrycode: 'DE', name: 'jazz' }, { countrycode: 'DE', tag: 'jazz' }, { name: 'jazz germany' }],
    ],
    ['a country alone', 'the uk', null, [{ countrycode: 'GB' }, { name: 'the uk' }]],
    ['no country', 'bbc radio', null, [{ name: 'bbc radio' }, { tag: 'bbc radio' }]],
    [
      'browsing a country, naming another',
      'jazz germany',
      france,
      [
        { countrycode: 'FR', name: 'jazz' },
        { countrycode: 'FR', tag: 'jazz' },
        { countrycode: 'FR', name: 'jazz germany' },
      ],
    ],
    [
      'browsing a genre',
      'classic',
      rock,
      [
        { tag: 'rock', tagExact: 'true', name: 'classic' },
        { tag: 'rock', tagExact: 'true', name: 'classic' },
      ],
    ],
    [
      'browsing a genre, two words',
      'classic hits',
      rock,
      [
        { tag: 'rock', tagExact: 'true', name: 'classic hits' },
        { tag: 'rock', tagExact: 'true', name: 'classic' },
      ],
    ],
    [
      'a genre named after a country',
      'pop',
      { by: 'tag', value: 'germany' },
      [{ countrycode: 'DE', name: 'pop' }, { countrycode: 'DE', tag: 'pop' }],
    ],
    [
      'browsing a language',
      'news in spain',
      { by: 'language', value: 'spanish' },
      [
        { language: 'spanish', languageExact: 'true', countrycode: 'ES', name: 'news' },
        { language: 'spanish', languageExact: 'true', countrycode: 'ES', tag: 'news' },
        { language: 'spanish', languageExact: 'true', name: 'news in spain' },
      ],
    ],
  ])('%s', (_what, text, node, queries) => {
    expect(searchQueries(text, node)).toEqual(queries);
  });
});

const station = (uuid: string, clickcount: number): Station => ({
  ...EMPTY_STATION,
  stationuuid: uuid,
  name: uuid,
  clickcount,
});

describe('smartStationSearch', () => {
  it('sends each query as a filter and merges by uuid, most played first', async () => {
    const answers: Record<string, Station[]> = {
      jazz: [station('a', 5), station('b', 50)],
      tag: [station('b', 50), station('c', 7)],
      whole: [station('d', 7), station('a', 5), station('b', 50)],
    };
    const seen: Filter[] = [];
    const found = await smartStationSearch('jazz germany', null, async (f) => {
      seen.push(f);
      return f.tag ? answers.tag : f.countrycode ? answers.jazz : answers.whole;
    });
    expect(seen).toHaveLength(3);
    // b once at the top; c before d at equal counts (merged order), a last.
    expect(found.map((s) => s.stationuuid)).toEqual(['b', 'c', 'd', 'a']);
  });

  it('counts a failed query as empty and a missing click count as 0', async () => {
    const found = await smartStationSearch('jazz germany', null, async (f) => {
      if (f.tag) throw 'network down';
      if (f.countrycode) return [{ ...station('x', 0), clickcount: undefined as never }, station('y', 1)];
      return [];
    });
    expect(found.map((s) => s.stationuuid)).toEqual(['y', 'x']);
  });

  it('keeps the 200 most played', async () => {
    const many = Array.from({ length: 250 }, (_, i) => station(`s${i}`, i));
    const found = await smartStationSearch('x y', null, async (f) => (f.name ? many : []));
    expect(found).toHaveLength(200);
    expect(found[0].stationuuid).toBe('s249');
    expect(found[199].stationuuid).toBe('s50');
  });

  it('runs the queries at the same time', async () => {
    let running = 0;
    let most = 0;
    await smartStationSearch('jazz germany', null, async () => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      return [];
    });
    expect(most).toBe(3);
  });
});

describe('searchLabel', () => {
  it.each<[string, Node | null, string]>([
    ['jazz germany', null, '“jazz” · Germany'],
    ['the uk', null, 'United Kingdom'],
    ['bbc', null, '“bbc”'],
    ['classic', rock, '“classic” · rock'],
    ['pop', { by: 'tag', value: 'metal' }, '“pop” · metal'],
    ['jazz', { by: 'favorites', value: '', label: 'Favorites' }, '“jazz”'],
  ])('%j with %j', (text, node, label) => expect(searchLabel(text, node)).toBe(label));
});
