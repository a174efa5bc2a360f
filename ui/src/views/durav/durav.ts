// The stations view's records, fixed texts and small formatting helpers.
import { shortcutLabel } from '../../lib/selection.svelte';
import { schemeUrl } from '../../lib/shell';

export type Station = {
  stationuuid: string;
  name: string;
  url: string;
  url_resolved: string;
  homepage: string;
  favicon: string;
  tags: string;
  country: string;
  countrycode: string;
  language: string;
  codec: string;
  bitrate: number;
  hls: number;
  votes: number;
  clickcount: number;
};
/** A station as a row of the table: the station and a running id for the selection. */
export type Row = Station & { id: number };
export type HeardEntry = {
  id: number;
  at: number;
  song: string;
  station: string;
  url: string;
  saved: boolean;
};
export type DeadStation = { url: string; failed_at: number; reason: string };
export type Site = { name: string; url: string; builtin?: boolean };
export type Category = { name: string; stationcount: number; code: string };
export type Alarm = { on: boolean; time: string; daily: boolean; station: Station | null };
export type TimersState = { sleep_left: number | null; alarm: Alarm };

export const EMPTY_STATION: Station = {
  stationuuid: '',
  name: '',
  url: '',
  url_resolved: '',
  homepage: '',
  favicon: '',
  tags: '',
  country: '',
  countrycode: '',
  language: '',
  codec: '',
  bitrate: 0,
  hls: 0,
  votes: 0,
  clickcount: 0,
};

export const PAGE_SIZE = 200;
export const SEARCH_DELAY_MS = 450;
export const FLASH_MS = 2500;
export const SAVE_KEY = shortcutLabel('S');
export const TEXTS = {
  searchPlaceholder: 'Search stations by name',
  searchName: 'Search stations',
  addStream: 'Add stream…',
  noStations: 'No stations found',
  noFavorites: 'No favorites yet. Click ☆ next to a station to keep it here.',
  noSaved: `No saved songs yet. While a station plays, click ♡ Save at the bottom (or press ${SAVE_KEY}) to keep the song here.`,
  noHistory: 'Songs you hear on the radio will be listed here.',
  songTip: 'Right-click to find this song; double-click to play the station',
  timerTip: 'Sleep timer and wake-up alarm',
  saveTip: `Save this song (${SAVE_KEY})`,
};

export type GroupKind = 'tags' | 'countries' | 'languages';
export const GROUPS: { kind: GroupKind; by: string; label: string }[] = [
  { kind: 'tags', by: 'tag', label: 'Genres' },
  { kind: 'countries', by: 'country', label: 'Countries' },
  { kind: 'languages', by: 'language', label: 'Languages' },
];

/** The two regional-indicator symbols of a two-letter code; empty for anything else. */
export function flagEmoji(code: string | null | undefined): string {
  if (!code || !/^[A-Za-z]{2}$/.test(code)) return '';
  return String.fromCodePoint(...[...code.toUpperCase()].map((c) => 127397 + c.charCodeAt(0)));
}

export function stationFormat(s: Pick<Station, 'codec' | 'bitrate'>): string {
  const parts: string[] = [];
  if (s.codec && s.codec !== 'UNKNOWN') parts.push(s.codec);
  if (s.bitrate) parts.push(`${s.bitrate}k`);
  return parts.join(' ');
}

export function stationTags(s: Pick<Station, 'tags'>): string[] {
  return (s.tags ?? '')
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

/** The station's icon through the favicon scheme; null without one. */
export function faviconUrl(s: Pick<Station, 'favicon'>): string | null {
  return s.favicon ? schemeUrl('favicon', encodeURIComponent(s.favicon)) : null;
}

/** A station as the back end takes it: the row id left out. */
export function plainStation(row: Station & { id?: number }): Station {
  const { id: _id, ...station } = row;
  return station;
}

/** Seconds since 1970 in local time: the time of day for today, else month, day and time. */
export function whenText(seconds: number, now: Date = new Date()): string {
  const d = new Date(seconds * 1000);
  const today =
    d.getFullYear() === now.getFullYear() &&
    d.getMonth() === now.getMonth() &&
    d.getDate() === now.getDate();
  const time: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
  return d.toLocaleString(undefined, today ? time : { month: 'short', day: 'numeric', ...time });
}

export function numberText(n: number): string {
  return n.toLocaleString();
}

/** A song cut for menu texts: the first 39 characters and "…" past 40. */
export function menuSong(song: string): string {
  const chars = [...song];
  return chars.length > 40 ? chars.slice(0, 39).join('') + '…' : song;
}

/** The failed-station record of a station, by its resolved address or its address. */
export function deadOf(dead: Map<string, DeadStation>, s: Station): DeadStation | undefined {
  return dead.get(s.url_resolved || s.url) ?? dead.get(s.url);
}

export function deadTip(d: DeadStation): string {
  return `Didn't work on ${whenText(d.failed_at)}: ${d.reason}. Double-click to try again.`;
}

/** The station that replays a heard song: its address only, no clicks or look-ups. */
export function heardStation(h: HeardEntry): Station {
  return {
    ...EMPTY_STATION,
    stationuuid: 'manual-heard',
    name: h.station,
    url: h.url,
    url_resolved: h.url,
  };
}

/** The timer button's text. */
export function timerText(t: TimersState | null, left: number | null): string {
  const sleep = left != null && left > 0 ? `⏾ ${Math.ceil(left / 60)} min` : '⏾ Sleep';
  return t?.alarm?.on ? `${sleep} · ⏰ ${t.alarm.time}` : sleep;
}
