// The playlist window's data: the queue as the engine lists it, refetched on every new queue
// version, with the selection, the keys, drag to reorder, drops and every command of the view.
// The markup of each look renders from this and calls nothing else.
import { tick } from 'svelte';
import {
  AUDIO_EXTENSIONS,
  PLAYLIST_EXTENSIONS,
  formatTime,
  nextRepeat,
  songLabel,
  type Snapshot,
} from '../../lib/engine';
import { totalTimeText } from '../../lib/library';
import { Selection, isCommandKey, type Mods } from '../../lib/selection.svelte';
import { dialogs, invoke, listen, onDrop, timing } from '../../lib/shell';

export type Entry = {
  id: number;
  title: string;
  artist: string;
  duration: number | null;
  radio: boolean;
  missing: boolean;
  location: string;
};
export type SavedList = { id: number; name: string; count?: number };
export type Lists = { saved: SavedList[]; found: string[] };
export type SortBy = 'title' | 'artist' | 'path' | 'reverse';
export type MenuName = 'add' | 'remove' | 'sort' | 'list';

/** What the model needs of the list on the page (VList). */
export interface ListView {
  reveal(index: number): void;
  gapAt(clientY: number): number;
  edgeScroll(clientY: number): void;
  pageSize(): number;
  focus(): void;
}

/** Vertical movement after which a press on a row becomes a drag. */
export const DRAG_THRESHOLD = 5;
export const EMPTY_TEXT = 'Drop songs, folders or playlists here';
export const SORTS: [string, SortBy][] = [
  ['By title', 'title'],
  ['By artist', 'artist'],
  ['By folder and file', 'path'],
  ['Reverse', 'reverse'],
];
/** The context menu stays this far from the window's right and bottom edges. */
export const CONTEXT_ROOM = { width: 205, height: 180 };

const MUSIC = { name: 'Music', extensions: [...AUDIO_EXTENSIONS, ...PLAYLIST_EXTENSIONS] };
const PLAYLISTS = { name: 'Playlist', extensions: PLAYLIST_EXTENSIONS };

/** The text of one row: its number, a period, a space and the display name. */
export function rowText(entry: Entry, index: number): string {
  return `${index + 1}. ${songLabel(entry)}`;
}

/** The row's tooltip. */
export function rowTip(entry: Entry): string {
  return entry.missing ? `Can't find ${entry.location}` : songLabel(entry);
}

/** The right side of a row: "∞ LIVE" for a stream, the duration of a file, or nothing. */
export function rowTime(entry: Entry): string {
  if (entry.radio) return '∞ LIVE';
  return entry.duration != null ? formatTime(entry.duration) : '';
}

/** The count of entries with digit grouping, then the summed playing time. */
export function factsText(items: readonly Entry[]): string {
  return `${items.length.toLocaleString()} · ${totalTimeText(items)}`;
}

/** For the figures: when the newest queue answer came and when its rows were on screen. */
function markDrawn() {
  const times = timing as Record<string, number>;
  const answered = performance.now();
  void tick().then(() =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        times.queueAnswered = answered;
        times.queueDrawn = performance.now();
      }),
    ),
  );
}

const paths = (chosen: string | string[] | null) =>
  chosen == null ? [] : Array.isArray(chosen) ? chosen : [chosen];

export class PlaylistModel {
  items = $state.raw<Entry[]>([]);
  snapshot = $state.raw<Snapshot | null>(null);
  lists = $state.raw<Lists>({ saved: [], found: [] });
  error = $state('');
  fetched = $state(-1);
  gap = $state<number | null>(null);
  menu = $state<MenuName | null>(null);
  context = $state<{ x: number; y: number } | null>(null);
  naming = $state(false);
  readonly selection = new Selection<Entry>(() => this.items);
  list: ListView | null = null;

  #press: { y: number; id: number; moved: boolean } | null = null;
  #endedDrag = false;
  #refreshing = false;
  readonly #keys = {
    pageSize: () => this.list?.pageSize() ?? 1,
    reveal: (i: number) => this.list?.reveal(i),
  };

  get dragging(): boolean {
    return this.#press?.moved ?? false;
  }

  /** The one selected entry, or null with none or several. */
  get single(): Entry | null {
    if (this.selection.size !== 1) return null;
    return this.items.find((e) => this.selection.has(e.id)) ?? null;
  }

  /** The selected entry when it is a file that exists, which the file manager can show. */
  get revealable(): Entry | null {
    const one = this.single;
    return one && !one.radio && !one.missing ? one : null;
  }

  get repeat(): string {
    return this.snapshot?.repeat ?? 'off';
  }

  /**
   * Runs a command; a failure becomes the error text and answers undefined. The listener's own
   * commands clear the previous error first; the refetch of the queue (`clear` false) leaves it,
   * so an error stays readable while the queue changes underneath.
   */
  async run<T = unknown>(
    name: string,
    args: Record<string, unknown> = {},
    clear = true,
  ): Promise<T | undefined> {
    if (clear) this.error = '';
    try {
      return await invoke<T>(name, args);
    } catch (err) {
      this.error = String(err);
      return undefined;
    }
  }

  async #dialog<T>(shown: Promise<T>): Promise<T | null> {
    try {
      return await shown;
    } catch (err) {
      this.error = String(err);
      return null;
    }
  }

  /** Subscribes to the engine and to drops, then lists the queue; answers the unsubscriber. */
  mount(): () => void {
    const stops = [
      listen<Snapshot>('engine', (s) => void this.onSnapshot(s)),
      onDrop((d) => void this.drop(d.paths, d.y)),
    ];
    void this.run<Snapshot>('snapshot').then((s) => {
      if (s) void this.onSnapshot(s);
      this.list?.focus();
    });
    return () => stops.forEach((stop) => stop());
  }

  /** A new engine status: refetches the queue while its version differs from the fetched one. */
  async onSnapshot(s: Snapshot): Promise<void> {
    this.snapshot = s;
    if (this.#refreshing) return;
    this.#refreshing = true;
    try {
      while (this.snapshot && this.snapshot.queueVersion !== this.fetched) {
        const seen = this.snapshot;
        const first = this.fetched === -1;
        this.fetched = seen.queueVersion;
        const items = await this.run<Entry[]>('queue', {}, false);
        if (items) {
          this.items = items;
          markDrawn();
        }
        this.selection.prune();
        if (first && seen.index != null) {
          await tick();
          this.list?.reveal(seen.index);
        }
      }
    } finally {
      this.#refreshing = false;
    }
  }

  // Pointer on rows.

  press(e: { button: number; shiftKey: boolean; ctrlKey: boolean; clientY: number }, id: number) {
    this.#endedDrag = false;
    if (e.button !== 0 || e.shiftKey || isCommandKey(e)) return;
    this.#press = { y: e.clientY, id, moved: false };
  }

  /** A pointer move anywhere; `inside` tells whether it lies over the list. */
  move(clientY: number, inside = true) {
    const p = this.#press;
    if (!p) return;
    if (!p.moved) {
      if (Math.abs(clientY - p.y) < DRAG_THRESHOLD) return;
      p.moved = true;
      if (!this.selection.has(p.id)) this.selection.click(this.items.findIndex((e) => e.id === p.id));
    }
    this.list?.edgeScroll(clientY);
    this.gap = inside && this.list ? this.list.gapAt(clientY) : null;
  }

  async release(): Promise<void> {
    const p = this.#press;
    const gap = this.gap;
    this.#press = null;
    this.gap = null;
    if (!p?.moved) return;
    this.#endedDrag = true;
    if (gap !== null) await this.run('queue_move', { ids: this.selection.chosen(), to: gap });
  }

  cancel() {
    this.#press = null;
    this.gap = null;
  }

  click(index: number, mods: Mods) {
    if (this.#endedDrag) {
      this.#endedDrag = false;
      return;
    }
    this.selection.click(index, mods);
  }

  /** Right-click (or the menu key) on a row: selects it unless selected, opens the menu there. */
  openContext(index: number, x: number, y: number, width: number, height: number) {
    const entry = this.items[index];
    if (!entry) return;
    if (!this.selection.has(entry.id)) this.selection.click(index);
    this.menu = null;
    this.context = {
      x: Math.max(0, Math.min(x, width - CONTEXT_ROOM.width)),
      y: Math.max(0, Math.min(y, height - CONTEXT_ROOM.height)),
    };
  }

  closeMenus() {
    this.menu = null;
    this.context = null;
  }

  // Keys of the list.

  /** Answers whether the key was used; a key the view may want is left alone. */
  keydown(e: KeyboardEvent): boolean {
    if (this.selection.key(e, this.#keys)) return true;
    if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      e.preventDefault();
      void this.nudge(e.key === 'ArrowUp' ? -1 : 1);
      return true;
    }
    switch (e.key) {
      case 'Enter': {
        const entry = this.items[this.selection.cursor];
        if (entry) void this.play(entry.id);
        return true;
      }
      case 'Backspace':
      case 'Delete':
        e.preventDefault();
        void this.removeSelected();
        return true;
      case ' ':
        e.preventDefault();
        void this.space();
        return true;
    }
    return false;
  }

  /** Moves the selected entries one row up or down (the keyboard's drag). */
  async nudge(by: -1 | 1): Promise<void> {
    const ids = this.selection.chosen();
    if (ids.length === 0) return;
    const at = this.items.map((e, i) => (this.selection.has(e.id) ? i : -1)).filter((i) => i >= 0);
    const to = by < 0 ? Math.max(0, at[0] - 1) : Math.min(this.items.length, at[at.length - 1] + 2);
    await this.run('queue_move', { ids, to });
    this.selection.cursor = Math.min(this.items.length - 1, Math.max(0, this.selection.cursor + by));
  }

  // Drops of files from the system.

  dragOver(clientY: number) {
    this.gap = this.list ? this.list.gapAt(clientY) : null;
  }

  dragLeave() {
    this.gap = null;
  }

  async drop(dropped: string[], clientY: number): Promise<void> {
    const at = this.list ? this.list.gapAt(clientY) : this.gap;
    this.gap = null;
    if (dropped.length > 0) await this.run('queue_add', { paths: dropped, at });
  }

  // Commands.

  play(id: number) {
    return this.run('queue_play', { id });
  }

  space() {
    const status = this.snapshot?.status;
    return this.run(status === 'playing' || status === 'paused' ? 'pause' : 'play');
  }

  async removeSelected(): Promise<void> {
    const ids = this.selection.chosen();
    if (ids.length > 0) await this.run('queue_remove', { ids });
  }

  async crop(): Promise<void> {
    const ids = this.selection.chosen();
    if (ids.length > 0) await this.run('queue_crop', { ids });
  }

  /** Selects exactly the entries that were not selected. */
  invertSelection() {
    this.selection.set(this.items.filter((e) => !this.selection.has(e.id)).map((e) => e.id));
  }

  removeDuplicates() {
    return this.run('queue_remove_duplicates');
  }

  clear() {
    return this.run('queue_clear');
  }

  sort(by: SortBy) {
    return this.run('queue_sort', { by });
  }

  toggleShuffle() {
    return this.run('set_shuffle', { on: !this.snapshot?.shuffle });
  }

  cycleRepeat() {
    return this.run('set_repeat', { repeat: nextRepeat(this.repeat) });
  }

  async addFiles(): Promise<void> {
    const chosen = await this.#dialog(
      dialogs.open({ title: 'Add songs or playlists', multiple: true, filters: [MUSIC] }),
    );
    if (paths(chosen).length > 0) await this.run('queue_add', { paths: paths(chosen), at: null });
  }

  async addFolders(): Promise<void> {
    const chosen = await this.#dialog(
      dialogs.open({ title: 'Add folders', multiple: true, directory: true }),
    );
    if (paths(chosen).length > 0) await this.run('queue_add', { paths: paths(chosen), at: null });
  }

  async openPlaylistFile(): Promise<void> {
    const chosen = paths(
      await this.#dialog(dialogs.open({ title: 'Open playlist', filters: [PLAYLISTS] })),
    );
    if (chosen.length > 0) await this.run('play_files', { paths: [chosen[0]] });
  }

  async exportList(relative: boolean): Promise<void> {
    const path = await this.#dialog(
      dialogs.save({
        title: 'Export playlist',
        defaultName: 'playlist.m3u8',
        filters: [{ name: 'Playlist', extensions: ['m3u8'] }],
      }),
    );
    if (path) await this.run('queue_export', { path, relative });
  }

  async locate(): Promise<void> {
    const entry = this.single;
    if (!entry?.missing) return;
    const chosen = paths(
      await this.#dialog(
        dialogs.open({
          title: 'Locate ' + songLabel(entry),
          filters: [{ name: 'Music', extensions: AUDIO_EXTENSIONS }],
        }),
      ),
    );
    if (chosen.length > 0) await this.run('queue_locate', { id: entry.id, path: chosen[0] });
  }

  async reveal(): Promise<void> {
    const entry = this.revealable;
    if (entry) await this.run('queue_reveal', { id: entry.id });
  }

  async loadLists(): Promise<void> {
    const lists = await this.run<Lists>('lists');
    if (lists) this.lists = { saved: lists.saved ?? [], found: lists.found ?? [] };
  }

  toggleMenu(name: MenuName) {
    this.context = null;
    this.menu = this.menu === name ? null : name;
    if (this.menu === 'list') void this.loadLists();
  }

  async startSave(): Promise<void> {
    this.menu = null;
    await this.loadLists();
    this.naming = true;
  }

  saveAs(name: string) {
    return this.run('list_save', { name });
  }

  playSaved(list: SavedList) {
    this.menu = null;
    return this.run('list_play', { list: list.id, start: 0 });
  }
}

/** Makes a list box the place for drops from the system: while files are dragged over it the
 * gap under the pointer shows where they go (the drop itself arrives through the shell). */
export function dropTarget(node: HTMLElement, model: PlaylistModel) {
  const over = (e: DragEvent) => {
    e.preventDefault();
    model.dragOver(e.clientY);
  };
  const leave = () => model.dragLeave();
  const drop = (e: DragEvent) => e.preventDefault();
  node.addEventListener('dragover', over);
  node.addEventListener('dragleave', leave);
  node.addEventListener('drop', drop);
  return {
    destroy() {
      node.removeEventListener('dragover', over);
      node.removeEventListener('dragleave', leave);
      node.removeEventListener('drop', drop);
    },
  };
}
