// The classic playlist window: frame geometry, readouts, button strips and native menus.
import { formatTime } from '../../lib/engine';
import { REVEAL_LABEL } from '../../lib/selection.svelte';
import type { MenuItem } from '../../lib/shell';
import type { Entry, PlaylistModel } from './playlist.svelte';

export type FrameGeometry = {
  width: number;
  height: number;
  titleLeft: number;
  topTiles: number;
  sides: number;
  bottomTiles: number;
  track: number;
};

/** The frame, in skin pixels, of a window of the given screen size. */
export function frameGeometry(innerWidth: number, innerHeight: number): FrameGeometry {
  const width = Math.max(275, Math.floor(innerWidth / 2));
  const height = Math.max(116, Math.floor(innerHeight / 2));
  return {
    width,
    height,
    titleLeft: Math.round((width - 100) / 2),
    topTiles: Math.max(0, Math.ceil((width - 50) / 25)),
    sides: Math.max(0, Math.ceil((height - 58) / 29)),
    bottomTiles: Math.max(0, Math.ceil((width - 275) / 25)),
    track: height - 20 - 38 - 18,
  };
}

const sum = (items: readonly Entry[]) =>
  items.reduce((t, e) => t + (!e.radio && e.duration != null ? e.duration : 0), 0);

/** The running time: selected time "/" total, the total with "+" when some entries lack one. */
export function runningTime(items: readonly Entry[], selected: (e: Entry) => boolean): string {
  const chosen = items.filter(selected);
  const open = items.some((e) => e.radio || e.duration == null);
  const picked = chosen.length ? formatTime(sum(chosen)) : '0:00';
  return `${picked}/${formatTime(sum(items))}${open ? '+' : ''}`;
}

/** The small time of the playing entry, padded to 5, while something plays or pauses. */
export function smallTime(status: string | undefined, seconds: number | undefined): string {
  if (!status || status === 'stopped' || status === 'error') return '';
  return formatTime(Math.max(0, seconds ?? 0)).padStart(5, ' ');
}

export type StripName = 'add' | 'remove' | 'select' | 'misc' | 'list';

/** The strip buttons: where each sits (left group from the bottom-left piece, right from the right). */
export const STRIP_BUTTONS: { name: StripName; label: string; x: number; right: boolean }[] = [
  { name: 'add', label: 'Add', x: 14, right: false },
  { name: 'remove', label: 'Remove', x: 43, right: false },
  { name: 'select', label: 'Select', x: 72, right: false },
  { name: 'misc', label: 'Misc', x: 101, right: false },
  { name: 'list', label: 'List options', x: 104, right: true },
];

/** The tooltips of each strip's items, the lowest first. */
export const STRIP_ITEMS: Record<StripName, string[]> = {
  add: ['Add files', 'Add a folder', 'Add a station address (opens Durav)'],
  remove: ['Remove duplicates', 'Remove selected', 'Keep only selected', 'Clear the playlist'],
  select: ['Select all', 'Select none', 'Invert selection'],
  misc: ['Playlist options', REVEAL_LABEL, 'Sort and order'],
  list: ['Open a playlist', 'Save playlist', 'New (empty) playlist'],
};

type Run = () => unknown;
export type Menu = { items: MenuItem[]; actions: Map<string, Run> };

/** Builds a native menu whose items carry their actions. */
export function menuBuilder() {
  const actions = new Map<string, Run>();
  let n = 0;
  const item = (label: string, run: Run, enabled = true): MenuItem => {
    const id = `m${n++}`;
    actions.set(id, run);
    return { id, label, enabled };
  };
  return { item, actions };
}

const REPEAT_NAMES: Record<string, string> = { one: 'This Song', all: 'All', off: 'Off' };

export function optionsMenu(model: PlaylistModel): Menu {
  const { item, actions } = menuBuilder();
  const empty = model.items.length === 0;
  return {
    actions,
    items: [
      item('Export Playlist…', () => model.exportList(false), !empty),
      item('Export with Relative Paths…', () => model.exportList(true), !empty),
    ],
  };
}

export function sortMenu(model: PlaylistModel): Menu {
  const { item, actions } = menuBuilder();
  const empty = model.items.length === 0;
  const shuffle = !!model.snapshot?.shuffle;
  return {
    actions,
    items: [
      item('Sort by Title', () => model.sort('title'), !empty),
      item('Sort by Artist', () => model.sort('artist'), !empty),
      item('Sort by Folder and File', () => model.sort('path'), !empty),
      { separator: true },
      item('Reverse List', () => model.sort('reverse'), !empty),
      item(shuffle ? 'Shuffle: On (turn off)' : 'Shuffle: Off (turn on)', () => model.toggleShuffle()),
      item(`Repeat: ${REPEAT_NAMES[model.repeat] ?? 'Off'} (change)`, () => model.cycleRepeat()),
    ],
  };
}

export function openListMenu(model: PlaylistModel): Menu {
  const { item, actions } = menuBuilder();
  const items: MenuItem[] = [item('Open Playlist File…', () => model.openPlaylistFile())];
  if (model.lists.saved.length) {
    items.push({ separator: true });
    for (const list of model.lists.saved) items.push(item(list.name, () => model.playSaved(list)));
  }
  return { items, actions };
}

export function rowMenu(model: PlaylistModel): Menu {
  const { item, actions } = menuBuilder();
  const one = model.single;
  const items: MenuItem[] = [item('Play', () => one && model.play(one.id), !!one)];
  if (one?.missing) items.push(item('Locate…', () => model.locate()));
  items.push(
    item(REVEAL_LABEL, () => model.reveal(), !!model.revealable),
    { separator: true },
    item('Remove from Playlist', () => model.removeSelected()),
  );
  return { items, actions };
}
