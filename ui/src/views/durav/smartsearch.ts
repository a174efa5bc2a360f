// Free-text station search: a country named at the end or the start of the text, up to three
// directory filter queries narrowed by the browsed category, their answers merged.
import type { Station } from './durav';

export type Node = { by: string; value: string; label?: string };
export type Filter = Partial<
  Record<'name' | 'tag' | 'tagExact' | 'countrycode' | 'language' | 'languageExact', string>
>;
/** Runs one filter query; answers its stations. */
export type RunQuery = (filter: Filter) => Promise<Station[]>;

export const SEARCH_LIMIT = 200;

// prettier-ignore
export const COUNTRY_CODES = [
  'AD', 'AE', 'AF', 'AG', 'AL', 'AM', 'AO', 'AR', 'AT', 'AU', 'AZ', 'BA', 'BB', 'BD', 'BE', 'BF',
  'BG', 'BH', 'BI', 'BJ', 'BN', 'BO', 'BR', 'BS', 'BT', 'BW', 'BY', 'BZ', 'CA', 'CD', 'CF', 'CG',
  'CH', 'CI', 'CL', 'CM', 'CN', 'CO', 'CR', 'CU', 'CV', 'CY', 'CZ', 'DE', 'DJ', 'DK', 'DM', 'DO',
  'DZ', 'EC', 'EE', 'EG', 'ER', 'ES', 'ET', 'FI', 'FJ', 'FM', 'FO', 'FR', 'GA', 'GB', 'GD', 'GE',
  'GH', 'GI', 'GL', 'GM', 'GN', 'GQ', 'GR', 'GT', 'GW', 'GY', 'HK', 'HN', 'HR', 'HT', 'HU', 'ID',
  'IE', 'IL', 'IN', 'IQ', 'IR', 'IS', 'IT', 'JM', 'JO', 'JP', 'KE', 'KG', 'KH', 'KI', 'KM', 'KN',
  'KP', 'KR', 'KW', 'KZ', 'LA', 'LB', 'LC', 'LI', 'LK', 'LR', 'LS', 'LT', 'LU', 'LV', 'LY', 'MA',
  'MC', 'MD', 'ME', 'MG', 'MH', 'MK', 'ML', 'MM', 'MN', 'MO', 'MR', 'MT', 'MU', 'MV', 'MW', 'MX',
  'MY', 'MZ', 'NA', 'NE', 'NG', 'NI', 'NL', 'NO', 'NP', 'NR', 'NZ', 'OM', 'PA', 'PE', 'PG', 'PH',
  'PK', 'PL', 'PR', 'PS', 'PT', 'PW', 'PY', 'QA', 'RE', 'RO', 'RS', 'RU', 'RW', 'SA', 'SB', 'SC',
  'SD', 'SE', 'SG', 'SI', 'SK', 'SL', 'SM', 'SN', 'SO', 'SR', 'SS', 'ST', 'SV', 'SY', 'SZ', 'TD',
  'TG', 'TH', 'TJ', 'TL', 'TM', 'TN', 'TO', 'TR', 'TT', 'TV', 'TW', 'TZ', 'UA', 'UG', 'US', 'UY',
  'UZ', 'VA', 'VC', 'VE', 'VN', 'VU', 'WS', 'XK', 'YE', 'ZA', 'ZM', 'ZW',
];

export const COUNTRY_ALIASES: Record<string, string> = {
  usa: 'US', 'u.s.': 'US', 'u.s.a.': 'US', america: 'US', 'united states of america': 'US',
  uk: 'GB', 'u.k.': 'GB', britain: 'GB', 'great britain': 'GB', england: 'GB', scotland: 'GB',
  wales: 'GB',
  uae: 'AE', emirates: 'AE',
  korea: 'KR', 'south korea': 'KR',
  'north korea': 'KP',
  russia: 'RU',
  holland: 'NL', 'the netherlands': 'NL',
  'czech republic': 'CZ', czechia: 'CZ',
  vietnam: 'VN',
  iran: 'IR',
  syria: 'SY',
  taiwan: 'TW',
  turkey: 'TR', turkiye: 'TR', 'türkiye': 'TR',
  'ivory coast': 'CI',
  bosnia: 'BA',
  macedonia: 'MK',
  brasil: 'BR',
  deutschland: 'DE',
  espana: 'ES', 'españa': 'ES',
  mexico: 'MX', 'méxico': 'MX',
  italia: 'IT',
  nippon: 'JP',
  lebanon: 'LB', liban: 'LB',
};

// prettier-ignore
export const COMMON_SHORT_WORDS = new Set([
  'in', 'it', 'is', 'at', 'be', 'by', 'do', 'my', 'no', 'so', 'to', 'me', 'an', 'am', 'as', 'id',
  'pa', 'ma', 'la', 'al', 'de', 'co', 'ok', 'on', 'or', 'us',
]);

const CODE_SET = new Set(COUNTRY_CODES);
const CATEGORY_BYS = ['tag', 'country', 'language'];
let regionNames: Intl.DisplayNames | null | undefined;
let nameMap: Map<string, string> | null = null;

function regions(): Intl.DisplayNames | null {
  if (regionNames === undefined) {
    try {
      regionNames = new Intl.DisplayNames(['en'], { type: 'region' });
    } catch {
      regionNames = null;
    }
  }
  return regionNames;
}

function englishName(code: string): string | undefined {
  try {
    return regions()?.of(code);
  } catch {
    return undefined;
  }
}

function countryMap(): Map<string, string> {
  if (nameMap) return nameMap;
  nameMap = new Map(Object.entries(COUNTRY_ALIASES));
  for (const code of COUNTRY_CODES) {
    const name = englishName(code);
    if (name && name !== code) nameMap.set(name.toLowerCase(), code);
  }
  return nameMap;
}

/** The English region name of a code, or the code itself without one. */
export function countryName(code: string): string {
  const name = englishName(code);
  return name && name !== code ? name : code;
}

function singleCode(word: string): string | undefined {
  if (!/^[A-Za-z]{2}$/.test(word)) return undefined;
  const upper = word.toUpperCase();
  if (!CODE_SET.has(upper)) return undefined;
  return word === upper || !COMMON_SHORT_WORDS.has(word.toLowerCase()) ? upper : undefined;
}

/** The text without a country named at its end or start, and that country's code. */
export function parseCountry(text: string): { text: string; country: string | null } {
  const words = text.trim().split(/\s+/).filter((w) => w !== '');
  const map = countryMap();
  for (let n = Math.min(4, words.length); n >= 1; n--) {
    for (const end of [true, false]) {
      const taken = end ? words.slice(words.length - n) : words.slice(0, n);
      const candidate = taken.join(' ').toLowerCase().replace(/^the\s+/, '');
      const code = map.get(candidate) ?? (n === 1 ? singleCode(taken[0]) : undefined);
      if (!code) continue;
      const rest = end ? words.slice(0, words.length - n) : words.slice(n);
      if (end && rest.length > 0 && ['in', 'from', 'of'].includes(rest[rest.length - 1].toLowerCase()))
        rest.pop();
      return { text: rest.join(' '), country: code };
    }
  }
  return { text: words.join(' '), country: null };
}

export function isCategoryNode(node: Node | null | undefined): node is Node {
  return !!node && CATEGORY_BYS.includes(node.by);
}

/** The filter that stands for a sidebar category. */
export function categoryFilter(node: Node): Filter {
  switch (node.by) {
    case 'tag': {
      const parsed = parseCountry(node.value);
      if (parsed.country && parsed.text === '') return { countrycode: parsed.country };
      return { tag: node.value, tagExact: 'true' };
    }
    case 'country':
      return { countrycode: node.value };
    case 'language':
      return { language: node.value, languageExact: 'true' };
    default:
      return {};
  }
}

/** The filter queries of a search, in order (at most three). */
export function searchQueries(text: string, node: Node | null | undefined): Filter[] {
  const base = isCategoryNode(node) ? categoryFilter(node) : {};
  const { text: rest, country } = parseCountry(text);
  const whole = text.trim();
  const extra: Filter = country && !base.countrycode ? { countrycode: country } : {};
  const queries: Filter[] = [];
  if (rest !== '') {
    queries.push({ ...base, ...extra, name: rest });
    if (base.tag) queries.push({ ...base, ...extra, name: rest.split(' ')[0] });
    else queries.push({ ...base, ...extra, tag: rest });
  } else if (country) {
    queries.push({ ...base, countrycode: country });
  }
  if (country) queries.push({ ...base, name: whole });
  if (queries.length === 0) queries.push({ ...base, name: whole });
  return queries;
}

/** Runs a search's queries together and keeps the most played stations of their answers. */
export async function smartStationSearch(
  text: string,
  node: Node | null | undefined,
  run: RunQuery,
): Promise<Station[]> {
  const answers = await Promise.all(
    searchQueries(text, node).map((f) => run(f).catch(() => [] as Station[])),
  );
  const seen = new Set<string>();
  const merged: Station[] = [];
  for (const answer of answers)
    for (const s of answer) {
      if (seen.has(s.stationuuid)) continue;
      seen.add(s.stationuuid);
      merged.push(s);
    }
  // Array.prototype.sort is stable: equal counts keep their merged order.
  merged.sort((a, b) => (b.clickcount ?? 0) - (a.clickcount ?? 0));
  return merged.slice(0, SEARCH_LIMIT);
}

/** The label the view shows for a search. */
export function searchLabel(text: string, node: Node | null | undefined): string {
  const { text: rest, country } = parseCountry(text);
  const parts: string[] = [];
  if (rest) parts.push(`“${rest}”`);
  if (country) parts.push(countryName(country));
  if (isCategoryNode(node)) parts.push(node.label || node.value);
  return parts.length > 0 ? parts.join(' · ') : `“${text.trim()}”`;
}
