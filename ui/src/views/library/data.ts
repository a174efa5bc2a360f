// The library table's data rules: columns, groups, the stored layout, folding, sorting, the
// search index, filtering, grouping and the texts of cells and the footer.
import { baseName, formatTime } from '../../lib/engine';
import { totalTimeText } from '../../lib/library';

export type LibraryTrack = {
  id: number;
  path: string;
  title: string;
  artist: string;
  albumArtist: string;
  album: string;
  genre: string;
  track: number | null;
  disc: number | null;
  year: number | null;
  duration: number | null;
  art: string | null;
};

/** A row of the table: a library track, or an entry of an open list (radio, missing). */
export type Row = LibraryTrack & { radio?: boolean; missing?: boolean };

export type ColumnKey = 'title' | 'artist' | 'album' | 'track' | 'year' | 'genre' | 'duration';
export type Column = { key: ColumnKey; header: string; width: number; numeric: boolean };

export const libraryColumns: Column[] = [
  { key: 'title', header: 'Title', width: 210, numeric: false },
  { key: 'artist', header: 'Artist', width: 145, numeric: false },
  { key: 'album', header: 'Album', width: 145, numeric: false },
  { key: 'track', header: '#', width: 36, numeric: true },
  { key: 'year', header: 'Year', width: 50, numeric: true },
  { key: 'genre', header: 'Genre', width: 80, numeric: false },
  { key: 'duration', header: 'Time', width: 56, numeric: true },
];

export type GroupKey = 'artist' | 'album' | 'genre' | 'year' | 'saved' | 'found' | 'radio';
export type TrackGroup = 'artist' | 'album' | 'genre' | 'year';
export type Group = { key: GroupKey; heading: string; empty: string };

export const libraryGroups: Group[] = [
  { key: 'artist', heading: 'Artists', empty: 'Unknown artist' },
  { key: 'album', heading: 'Albums', empty: 'No album' },
  { key: 'genre', heading: 'Genres', empty: 'No genre' },
  { key: 'year', heading: 'Years', empty: 'No year' },
  { key: 'saved', heading: 'Playlists', empty: '' },
  { key: 'found', heading: 'Playlists (found)', empty: '' },
  { key: 'radio', heading: 'Durav favorites', empty: '' },
];

export const MIN_WIDTH = 36;
export const MAX_WIDTH = 800;

export type Sort = { key: ColumnKey; descending: boolean };
export type Layout = {
  sort: Sort;
  widths: Partial<Record<ColumnKey, number>>;
  hidden: ColumnKey[];
  expanded: GroupKey | null;
};

export const DEFAULT_SORT: Sort = { key: 'artist', descending: false };

const isColumn = (k: unknown): k is ColumnKey => libraryColumns.some((c) => c.key === k);
const isGroup = (k: unknown): k is GroupKey => libraryGroups.some((g) => g.key === k);

/** The stored layout read back: each part taken only when it makes sense, else its default. */
export function parseLayout(value: unknown): Layout {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const s = (v.sort && typeof v.sort === 'object' ? v.sort : {}) as Record<string, unknown>;
  const sort = isColumn(s.key) ? { key: s.key, descending: s.descending === true } : { ...DEFAULT_SORT };
  const widths: Layout['widths'] = {};
  if (v.widths && typeof v.widths === 'object')
    for (const [k, w] of Object.entries(v.widths as Record<string, unknown>))
      if (isColumn(k) && typeof w === 'number' && Number.isFinite(w)) widths[k] = clampWidth(w);
  const hidden = Array.isArray(v.hidden) ? v.hidden.filter((k) => isColumn(k) && k !== 'title') : [];
  const expanded = isGroup(v.expanded) ? v.expanded : null;
  return { sort, widths, hidden: [...new Set(hidden)] as ColumnKey[], expanded };
}

export function clampWidth(w: number): number {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(w)));
}

/** Text for searching and grouping: accents dropped, lower case. */
export function fold(text: string): string {
  if (ASCII.test(text)) return text.toLowerCase();
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}
const ASCII = /^[\x00-\x7f]*$/;

/**
 * The page's collator: "2" before "10", case and accents ignored. Under the C locale the
 * default is ICU's POSIX variant, which orders by code point ("Z" before "a"); its language
 * without that variant is taken instead.
 */
export function makeCollator(locale?: string): Intl.Collator {
  const options: Intl.CollatorOptions = { numeric: true, sensitivity: 'base' };
  const made = new Intl.Collator(locale, options);
  const resolved = made.resolvedOptions().locale;
  if (!/-u-(.*-)?va-posix/i.test(resolved)) return made;
  return new Intl.Collator(resolved.replace(/-va-posix/i, '').replace(/-u$/, ''), options);
}

export const collator = makeCollator();

const emptyValue = (v: unknown) => v == null || v === '';

function compareValues(a: string | number, b: string | number): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return collator.compare(String(a), String(b));
}

/** The tracks in the table's order; a new array, the input untouched. */
export function sortTracks<T extends LibraryTrack>(tracks: readonly T[], key: ColumnKey, descending: boolean): T[] {
  const cmp = collator.compare;
  return [...tracks].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    const ex = emptyValue(x);
    const ey = emptyValue(y);
    if (ex !== ey) return ex ? 1 : -1;
    if (!ex) {
      const c = compareValues(x as string | number, y as string | number);
      if (c !== 0) return descending ? -c : c;
    }
    return (
      cmp(a.artist, b.artist) ||
      cmp(a.album, b.album) ||
      (a.disc ?? 0) - (b.disc ?? 0) ||
      (a.track ?? 0) - (b.track ?? 0) ||
      cmp(a.title, b.title)
    );
  });
}

/** Each row's folded title, artist, album artist and album, by row id. */
export function buildSearchIndex(rows: readonly Row[]): Map<number, string> {
  const index = new Map<number, string>();
  for (const r of rows) index.set(r.id, fold([r.title, r.artist, r.albumArtist, r.album].join('\n')));
  return index;
}

export type GroupFilter = { group: TrackGroup; id: string };

/** The rows whose indexed text holds every word of the search, within the group filter. */
export function filterTracks<T extends Row>(
  rows: readonly T[],
  index: Map<number, string>,
  search: string,
  filter: GroupFilter | null,
): T[] {
  const words = fold(search).split(/\s+/).filter((w) => w !== '');
  if (words.length === 0 && !filter) return rows as T[];
  return rows.filter((r) => {
    if (filter && groupKeyOf(r, filter.group) !== filter.id) return false;
    if (words.length === 0) return true;
    const text = index.get(r.id) ?? '';
    return words.every((w) => text.includes(w));
  });
}

function groupLabel(t: LibraryTrack, group: TrackGroup): string {
  if (group === 'artist') return t.albumArtist || t.artist;
  if (group === 'year') return t.year == null ? '' : String(t.year);
  return t[group];
}

/** The key that puts a track in one entry of a group. */
export function groupKeyOf(t: LibraryTrack, group: TrackGroup, f: (text: string) => string = fold): string {
  if (group === 'album' && t.album !== '') return `${f(t.album)}\0${f(t.albumArtist || t.artist)}`;
  return f(groupLabel(t, group));
}

/** `fold` remembering its answers, for the many repeated names of one grouping. */
function memoFold(): (text: string) => string {
  const seen = new Map<string, string>();
  return (text) => {
    let folded = seen.get(text);
    if (folded === undefined) seen.set(text, (folded = fold(text)));
    return folded;
  };
}

export type GroupEntry = { id: string; label: string; detail: string; count: number };

/** The entries of a side-panel group: empty key last, then by label (years newest first), detail. */
export function groupTracks(tracks: readonly LibraryTrack[], group: TrackGroup): GroupEntry[] {
  const byKey = new Map<string, GroupEntry>();
  const f = memoFold();
  for (const t of tracks) {
    const id = groupKeyOf(t, group, f);
    const entry = byKey.get(id);
    if (entry) entry.count++;
    else
      byKey.set(id, {
        id,
        label: groupLabel(t, group),
        detail: group === 'album' ? t.albumArtist || t.artist : '',
        count: 1,
      });
  }
  const sign = group === 'year' ? -1 : 1;
  return [...byKey.values()].sort(
    (a, b) =>
      Number(a.id === '') - Number(b.id === '') ||
      sign * collator.compare(a.label, b.label) ||
      collator.compare(a.detail, b.detail),
  );
}

/** The text of one cell. */
export function cellText(row: Row, key: ColumnKey): string {
  if (key === 'duration') {
    if (row.radio) return 'LIVE';
    return row.duration != null ? formatTime(row.duration) : '';
  }
  const v = row[key];
  return v == null ? '' : String(v);
}

/** The header of a column, with the sort arrow in library mode. */
export function headerText(col: Column, sort: Sort, library: boolean): string {
  if (!library || sort.key !== col.key) return col.header;
  return col.header + (sort.descending ? ' ▼' : ' ▲');
}

/** The sort after a click on a column's header. */
export function nextSort(sort: Sort, key: ColumnKey): Sort {
  return sort.key === key ? { key, descending: !sort.descending } : { key, descending: false };
}

/** The footer's facts: count, total time and, with several selected, how many. */
export function factsText(rows: readonly Row[], selected: number): string {
  let text = `${rows.length.toLocaleString()} ${rows.length === 1 ? 'song' : 'songs'} · ${totalTimeText(rows)}`;
  if (selected > 1) text += ` · ${selected.toLocaleString()} selected`;
  return text;
}

export function scanText(done: number, total: number): string {
  return ` Scanning… ${done.toLocaleString()} / ${total.toLocaleString()}`;
}

/** The centred text of an empty table. */
export function emptyText(search: string, scanning: boolean, listOpen: boolean): string {
  if (search !== '') return `Nothing matches "${search}"`;
  if (scanning) return 'Looking for music…';
  if (listOpen) return 'This playlist is empty';
  return 'No music here yet';
}

/** A side-panel entry's tooltip. */
export function entryTip(label: string, detail: string): string {
  return detail ? `${label} - ${detail}` : label;
}

export { baseName };

/** A radio favorite's genre text: its first two tags. */
export function stationGenre(tags: unknown): string {
  return String(tags ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '')
    .slice(0, 2)
    .join(', ');
}

export function deleteText(name: string): string {
  return `Delete the playlist "${name}"? Your music files stay where they are.`;
}

/** Where a menu opens: at the pointer, kept inside the window. */
export function menuAt(x: number, y: number, width: number, height: number, room = 190) {
  return { x: Math.max(0, Math.min(x, width - 210)), y: Math.max(0, Math.min(y, height - room)) };
}
