// The library window's data: tracks refetched on each new status version, the saved and found
// lists, the open list's rows, the layout setting, the selection, the keys and every command of
// the view. The markup renders from this and calls nothing else.
import { tick } from 'svelte';
import type { Snapshot } from '../../lib/engine';
import { Selection, isCommandKey, type Mods } from '../../lib/selection.svelte';
import { dialogs, invoke, listen } from '../../lib/shell';
import {
  DEFAULT_SORT,
  buildSearchIndex,
  clampWidth,
  deleteText,
  filterTracks,
  groupKeyOf,
  groupTracks,
  libraryColumns,
  menuAt,
  nextSort,
  parseLayout,
  sortTracks,
  stationGenre,
  type ColumnKey,
  type GroupEntry,
  type GroupFilter,
  type GroupKey,
  type Layout,
  type LibraryTrack,
  type Row,
  type TrackGroup,
} from './data';

export type LibraryStatus = {
  scanning: boolean;
  done: number;
  total: number;
  folders: { path: string; online: boolean }[];
  notes: string[];
  error: string;
  version: number;
  lists: number;
};
export type SavedList = { id: number; name: string; count: number };
export type Lists = { saved: SavedList[]; found: string[] };
export type OpenList =
  | { kind: 'saved'; ref: number; name: string }
  | { kind: 'found'; ref: string; name: string }
  | { kind: 'durav'; ref: 'durav'; name: string };
type ListEntry = {
  id: number;
  location: string;
  title: string;
  artist: string;
  duration: number | null;
  radio: boolean;
  missing: boolean;
};
type Station = Record<string, unknown>;
export type Popup = 'folders' | 'columns' | 'notes';
export type Menu =
  | { kind: 'song'; x: number; y: number }
  | { kind: 'add'; x: number; y: number }
  | { kind: 'list'; x: number; y: number; list: OpenList };
export type Naming = { text: string; button: string; done: (name: string) => void };

/** What the model needs of the table on the page (VList). */
export interface ListView {
  reveal(index: number): void;
  pageSize(): number;
  toTop(): void;
  focus(): void;
}

export const SAVE_DELAY = 400;
const TRACK_GROUPS: TrackGroup[] = ['artist', 'album', 'genre', 'year'];

function listRow(e: ListEntry, known: Map<string, LibraryTrack>): Row {
  const base: Row = {
    id: 0,
    path: '',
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
  };
  return {
    ...base,
    ...known.get(e.location),
    id: e.id,
    path: e.location,
    title: e.title,
    artist: e.artist,
    duration: e.duration,
    radio: e.radio,
    missing: e.missing,
  };
}

function stationRow(s: Station, index: number): Row {
  return {
    id: index,
    path: String(s.url_resolved || s.url || ''),
    title: String(s.name ?? ''),
    artist: '',
    albumArtist: '',
    album: '',
    genre: stationGenre(s.tags),
    track: null,
    disc: null,
    year: null,
    duration: null,
    art: null,
    radio: true,
    missing: false,
  };
}

export class LibraryModel {
  tracks = $state.raw<LibraryTrack[]>([]);
  status = $state.raw<LibraryStatus | null>(null);
  lists = $state.raw<Lists>({ saved: [], found: [] });
  layout = $state.raw<Layout>({ sort: { ...DEFAULT_SORT }, widths: {}, hidden: [], expanded: 'artist' });
  filter = $state.raw<GroupFilter | null>(null);
  open = $state.raw<OpenList | null>(null);
  listRows = $state.raw<Row[]>([]);
  search = $state('');
  error = $state('');
  nowPlaying = $state<string | null>(null);
  loaded = $state(false);
  popup = $state<Popup | null>(null);
  menu = $state.raw<Menu | null>(null);
  naming = $state.raw<Naming | null>(null);
  list: ListView | null = null;
  stations: Station[] = [];

  readonly sorted = $derived(sortTracks(this.tracks, this.layout.sort.key, this.layout.sort.descending));
  readonly trackIndex = $derived(buildSearchIndex(this.tracks));
  readonly listIndex = $derived(buildSearchIndex(this.listRows));
  readonly visible: Row[] = $derived(
    this.open
      ? filterTracks(this.listRows, this.listIndex, this.search, null)
      : filterTracks(this.sorted, this.trackIndex, this.search, this.filter),
  );
  readonly groups = $derived.by(() => {
    const key = this.layout.expanded;
    return key && (TRACK_GROUPS as string[]).includes(key) ? groupTracks(this.tracks, key as TrackGroup) : [];
  });
  readonly columns = $derived(libraryColumns.filter((c) => !this.layout.hidden.includes(c.key)));
  readonly selection = new Selection<Row>(() => this.visible);

  #loadedVersion = -1;
  #listsSeen: number | null = null;
  #reloading = false;
  #saveTimer: ReturnType<typeof setTimeout> | null = null;
  #listToken = 0;
  readonly #keys = {
    pageSize: () => this.list?.pageSize() ?? 1,
    reveal: (i: number) => this.list?.reveal(i),
  };

  get libraryMode(): boolean {
    return this.open === null;
  }

  get folders() {
    return this.status?.folders ?? [];
  }

  get scanning(): boolean {
    return this.status?.scanning ?? false;
  }

  /** The error line: the last command's error, else the status error. */
  get errorText(): string {
    return this.error || this.status?.error || '';
  }

  get emptyLibrary(): boolean {
    return this.loaded && this.folders.length === 0 && this.tracks.length === 0;
  }

  /** The row at the cursor, whose cover the side panel shows. */
  get cursorRow(): Row | null {
    return this.visible[this.selection.cursor] ?? null;
  }

  width(key: ColumnKey): number {
    return this.layout.widths[key] ?? libraryColumns.find((c) => c.key === key)!.width;
  }

  /** The selected rows in view order. */
  chosen(): Row[] {
    return this.visible.filter((r) => this.selection.has(r.id));
  }

  /** Runs a command after clearing the error; a failure becomes the error text and yields undefined. */
  async run<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
    this.error = '';
    try {
      return await invoke<T>(name, args);
    } catch (err) {
      this.error = String(err);
      return undefined;
    }
  }

  /** Reads the layout, subscribes to the back end, then asks for the status; answers the unsubscriber. */
  mount(): () => void {
    const stops = [
      listen<LibraryStatus>('library', (s) => void this.onStatus(s)),
      listen<Snapshot>('engine', (s) => this.onEngine(s)),
    ];
    void invoke('get_setting', { key: 'libraryView' })
      .then((v) => {
        if (v != null) this.layout = parseLayout(v);
      })
      .catch(() => {});
    void this.run<LibraryStatus>('library_status').then((s) => s && this.onStatus(s));
    this.#figures();
    return () => {
      stops.forEach((stop) => stop());
      this.dispose();
    };
  }

  /** Drops a layout write still waiting. */
  dispose(): void {
    if (this.#saveTimer) clearTimeout(this.#saveTimer);
    this.#saveTimer = null;
  }

  /** For the figures: the data rules, and the time from a set of tracks to its rows drawn. */
  #figures(): void {
    const hook = (globalThis as { __dorv?: Record<string, unknown> }).__dorv;
    if (!hook) return;
    hook.libraryData = {
      sortTracks,
      buildSearchIndex,
      filterTracks,
      groupTracks,
      paint: async (tracks: LibraryTrack[]) => {
        const t0 = performance.now();
        this.tracks = tracks;
        this.loaded = true;
        await tick();
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        return performance.now() - t0;
      },
    };
  }

  onEngine(s: Snapshot): void {
    this.nowPlaying = s.status === 'stopped' ? null : s.path;
  }

  /** A new status: lists reload on a new lists counter; tracks while the version is not loaded. */
  async onStatus(s: LibraryStatus): Promise<void> {
    this.status = s;
    if (s.lists !== this.#listsSeen) {
      this.#listsSeen = s.lists;
      void this.reloadLists();
    }
    if (this.#reloading) return;
    this.#reloading = true;
    try {
      while (this.status && this.status.version !== this.#loadedVersion) {
        this.#loadedVersion = this.status.version;
        const tracks = await this.run<LibraryTrack[]>('library_tracks');
        if (tracks) this.tracks = tracks;
        const f = this.filter;
        if (f && !this.tracks.some((t) => groupKeyOf(t, f.group) === f.id)) this.filter = null;
        this.selection.prune();
        this.loaded = true;
      }
    } finally {
      this.#reloading = false;
    }
  }

  async reloadLists(): Promise<void> {
    const lists = await this.run<Lists>('lists');
    if (lists) this.lists = lists;
    const open = this.open;
    if (!open) return;
    const gone =
      (open.kind === 'saved' && !this.lists.saved.some((l) => l.id === open.ref)) ||
      (open.kind === 'found' && !this.lists.found.includes(open.ref));
    if (gone) this.showAll();
    else await this.loadRows(open);
  }

  /** Fetches the rows of a list; an answer for a list no longer open is dropped. */
  async loadRows(list: OpenList): Promise<void> {
    const token = ++this.#listToken;
    if (list.kind === 'durav') {
      const stations = await this.run<Station[]>('durav_favorites');
      if (!stations || token !== this.#listToken) return;
      this.stations = stations;
      this.listRows = stations.map(stationRow);
    } else {
      const entries = await this.run<ListEntry[]>('list_songs', { list: list.ref });
      if (!entries || token !== this.#listToken) return;
      const known = new Map(this.tracks.map((t) => [t.path, t]));
      this.listRows = entries.map((e) => listRow(e, known));
    }
    this.selection.prune();
  }

  #fresh(): void {
    this.selection.clear();
    this.list?.toTop();
  }

  showAll(): void {
    this.filter = null;
    this.open = null;
    this.listRows = [];
    this.#listToken++;
    this.#fresh();
  }

  openList(list: OpenList): void {
    this.open = list;
    this.filter = null;
    this.listRows = [];
    this.#fresh();
    void this.loadRows(list);
  }

  openRadio(): void {
    this.openList({ kind: 'durav', ref: 'durav', name: 'Durav favorites' });
  }

  chooseGroup(group: TrackGroup, entry: GroupEntry): void {
    this.open = null;
    this.listRows = [];
    this.filter = { group, id: entry.id };
    this.#fresh();
  }

  toggleGroup(key: GroupKey): void {
    if (key === 'radio') return this.openRadio();
    this.setLayout({ expanded: this.layout.expanded === key ? null : key });
  }

  setSearch(text: string): void {
    this.search = text;
    this.#fresh();
  }

  // Layout

  setLayout(change: Partial<Layout>): void {
    this.layout = { ...this.layout, ...change };
    if (this.#saveTimer) clearTimeout(this.#saveTimer);
    this.#saveTimer = setTimeout(() => {
      this.#saveTimer = null;
      void this.run('set_setting', { key: 'libraryView', value: this.layout });
    }, SAVE_DELAY);
  }

  sortBy(key: ColumnKey): void {
    if (!this.libraryMode) return;
    this.setLayout({ sort: nextSort(this.layout.sort, key) });
    this.#fresh();
  }

  /** Sets a column's width while its grip is dragged; the layout is saved on release. */
  resize(key: ColumnKey, width: number, save: boolean): void {
    const widths = { ...this.layout.widths, [key]: clampWidth(width) };
    if (save) this.setLayout({ widths });
    else this.layout = { ...this.layout, widths };
  }

  toggleColumn(key: ColumnKey): void {
    if (key === 'title') return;
    const hidden = this.layout.hidden.includes(key)
      ? this.layout.hidden.filter((k) => k !== key)
      : [...this.layout.hidden, key];
    this.setLayout({ hidden });
  }

  // Selection and keys

  click(index: number, mods: Mods = {}): void {
    this.selection.click(index, mods);
  }

  /** Keys of the table: the list keys, Enter plays. */
  keydown(e: KeyboardEvent): void {
    if (e.key === 'Enter') {
      e.preventDefault();
      void this.play();
      return;
    }
    this.selection.key(e, this.#keys);
  }

  /** Ctrl+F and Escape anywhere in the window; answers true when handled. */
  windowKey(e: KeyboardEvent, focusSearch: () => void): boolean {
    if (isCommandKey(e) && (e.key === 'f' || e.key === 'F')) {
      e.preventDefault();
      focusSearch();
      return true;
    }
    if (e.key !== 'Escape') return false;
    if (this.menu || this.popup || this.naming) {
      this.closeAll();
      return true;
    }
    if (this.search !== '') {
      this.setSearch('');
      return true;
    }
    return false;
  }

  closeAll(): void {
    this.menu = null;
    this.popup = null;
    this.naming = null;
  }

  togglePopup(name: Popup): void {
    this.menu = null;
    this.popup = this.popup === name ? null : name;
  }

  /** The song menu for a right-click on row `index`; an unselected row is selected first. */
  songMenu(index: number, x: number, y: number, width: number, height: number): void {
    const row = this.visible[index];
    if (!row) return;
    if (!this.selection.has(row.id)) this.selection.click(index);
    this.popup = null;
    this.menu = { kind: 'song', ...menuAt(x, y, width, height) };
  }

  addMenu(x: number, y: number, width: number, height: number): void {
    this.menu = { kind: 'add', ...menuAt(x, y, width, height, 270) };
  }

  /** A right-click on a saved or found playlist: opens it and shows the list menu. */
  listMenu(list: OpenList, x: number, y: number, width: number, height: number): void {
    if (this.open?.kind !== list.kind || this.open.ref !== list.ref) this.openList(list);
    this.popup = null;
    this.menu = { kind: 'list', list, ...menuAt(x, y, width, height) };
  }

  // Actions

  /** Plays the selection: several library rows, or the first selected row in its context. */
  async play(): Promise<void> {
    const rows = this.chosen();
    const open = this.open;
    if (rows.length > 1 && !open) {
      await this.run('play_tracks', { ids: rows.map((r) => r.id), start: 0 });
      return;
    }
    const row = rows[0];
    if (!row) return;
    if (open?.kind === 'durav') await this.run('play_station', { station: this.stations[row.id] });
    else if (open) await this.run('list_play', { list: open.ref, start: row.id });
    else
      await this.run('play_tracks', {
        ids: this.visible.map((r) => r.id),
        start: this.visible.indexOf(row),
      });
  }

  async playRow(index: number): Promise<void> {
    const row = this.visible[index];
    if (!row) return;
    this.selection.click(index);
    await this.play();
  }

  async enqueue(): Promise<void> {
    const rows = this.chosen();
    if (rows.length === 0) return;
    const open = this.open;
    if (open?.kind === 'durav') await this.run('enqueue_stations', { stations: rows.map((r) => this.stations[r.id]) });
    else if (open) await this.run('list_enqueue', { list: open.ref, positions: rows.map((r) => r.id) });
    else await this.run('enqueue_tracks', { ids: rows.map((r) => r.id) });
  }

  get revealable(): Row | null {
    const rows = this.chosen();
    return rows.length === 1 && !rows[0].radio ? rows[0] : null;
  }

  async reveal(): Promise<void> {
    const row = this.revealable;
    if (row) await this.run('reveal_file', { path: row.path });
  }

  get removeLabel(): string | null {
    if (!this.open) return 'Remove from library';
    if (this.open.kind === 'saved') return 'Remove from playlist';
    if (this.open.kind === 'durav') return 'Remove from favorites';
    return null;
  }

  async remove(): Promise<void> {
    const rows = this.chosen();
    const open = this.open;
    this.selection.clear();
    if (rows.length === 0) return;
    if (!open) {
      await this.run('library_hide', { ids: rows.map((r) => r.id) });
    } else if (open.kind === 'saved') {
      await this.run('list_remove', { id: open.ref, positions: rows.map((r) => r.id) });
    } else if (open.kind === 'durav') {
      for (const r of rows) await this.run('durav_favorite', { station: this.stations[r.id], on: false });
      await this.loadRows(open);
    }
  }

  /** New playlist…: asks for a name, then makes the list with the selected tracks. */
  newPlaylist(): void {
    const ids = this.chosen().map((r) => r.id);
    this.menu = null;
    this.naming = {
      text: '',
      button: 'Create playlist',
      done: (name) => void this.run('list_add', { id: null, name, tracks: ids }),
    };
  }

  async addTo(list: SavedList): Promise<void> {
    this.menu = null;
    await this.run('list_add', { id: list.id, name: '', tracks: this.chosen().map((r) => r.id) });
  }

  async playList(list: OpenList): Promise<void> {
    await this.run('list_play', { list: list.ref, start: 0 });
  }

  async enqueueList(list: OpenList): Promise<void> {
    await this.run('list_enqueue', { list: list.ref, positions: null });
  }

  rename(list: OpenList): void {
    if (list.kind !== 'saved') return;
    this.menu = null;
    this.naming = {
      text: list.name,
      button: 'Rename',
      done: (name) =>
        void this.run('list_rename', { id: list.ref, name }).then((ok) => {
          if (ok === undefined) return;
          if (this.open?.kind === 'saved' && this.open.ref === list.ref) this.open = { ...this.open, name };
        }),
    };
  }

  async deleteList(list: OpenList): Promise<void> {
    if (list.kind !== 'saved') return;
    this.menu = null;
    let yes = false;
    try {
      yes = await dialogs.ask(deleteText(list.name), {
        title: 'Varno Durav',
        kind: 'warning',
        yes: 'Delete',
        no: 'Cancel',
      });
    } catch (err) {
      this.error = String(err);
      return;
    }
    if (yes) await this.run('list_delete', { id: list.ref });
  }

  async revealList(list: OpenList): Promise<void> {
    if (list.kind === 'found') await this.run('reveal_file', { path: list.ref });
  }

  // Folders

  async addFolder(): Promise<void> {
    let chosen: string | string[] | null = null;
    try {
      chosen = await dialogs.open({ title: 'Choose music folders', directory: true, multiple: true });
    } catch (err) {
      this.error = String(err);
      return;
    }
    const folders = chosen == null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (folders.length > 0) await this.run('library_add', { folders });
  }

  async removeFolder(folder: string): Promise<void> {
    await this.run('library_remove', { folder });
  }

  async rescan(): Promise<void> {
    await this.run('library_rescan');
  }
}
