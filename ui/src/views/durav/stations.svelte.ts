// The stations window's data: the node shown and its rows (pages of the directory, a search,
// the favorites or the heard songs), the sidebar's lists, the engine's and the timers' state,
// and every command of the view. The markup renders from this and calls nothing else.
import { tick } from 'svelte';
import type { Snapshot } from '../../lib/engine';
import { Selection, isCommandKey, type ListKeys, type Mods } from '../../lib/selection.svelte';
import { invoke, listen, popupMenu, timing, type Json, type MenuItem } from '../../lib/shell';
import {
  FLASH_MS,
  PAGE_SIZE,
  SEARCH_DELAY_MS,
  TEXTS,
  deadOf,
  heardStation,
  menuSong,
  plainStation,
  type Category,
  type DeadStation,
  type GroupKind,
  type HeardEntry,
  type Row,
  type Site,
  type Station,
  type TimersState,
} from './durav';
import { isCategoryNode, searchLabel, smartStationSearch, type Node } from './smartsearch';

export type { Node };
export const FAVORITES: Node = { by: 'favorites', value: '', label: 'Favorites' };
export const TOP_CLICK: Node = { by: 'topclick', value: '', label: 'Most played' };
export const TOP_VOTE: Node = { by: 'topvote', value: '', label: 'Top voted' };
export const SAVED: Node = { by: 'saved', value: '', label: 'Saved songs' };
export const HISTORY: Node = { by: 'history', value: '', label: 'History' };
/** The station menu starts at most this far from the window's right and bottom edges. */
export const MENU_ROOM = { width: 210, height: 140 };

type Page = { stations: Station[]; fetched: number };

/** For the figures: when the newest search answer came and when its rows were on screen. */
function markDrawn() {
  const times = timing as Record<string, number>;
  const answered = performance.now();
  void tick().then(() =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        times.stationsAnswered = answered;
        times.stationsDrawn = performance.now();
      }),
    ),
  );
}
export type ListView = ListKeys & { toTop(): void; focus(): void };

export function isSongNode(node: Node): boolean {
  return node.by === 'saved' || node.by === 'history';
}

export function sameNode(a: Node | null, b: Node | null): boolean {
  return !!a && !!b && a.by === b.by && a.value === b.value;
}

const counted = (n: number, noun: string) => `${n.toLocaleString()} ${noun}${n === 1 ? '' : 's'}`;

/** The footer's text: the node's label and its count. */
export function footerText(node: Node, count: number, loading: boolean): string {
  const label = node.label || node.value;
  if (isSongNode(node)) return `${label}: ${counted(count, 'song')}`;
  return `${label}: ${loading ? 'loading…' : counted(count, 'station')}`;
}

export class StationsModel {
  node: Node = $state(FAVORITES);
  rows: Row[] = $state.raw([]);
  loading = $state(false);
  more = $state(false);
  /** How many stations the directory sent for the current node: the next page's offset. */
  fetched = 0;
  private request = 0;
  context: Node | null = $state(null);

  favorites: Station[] = $state.raw([]);
  favoriteIds = $derived(new Set(this.favorites.map((f) => f.stationuuid)));
  songs: HeardEntry[] = $state.raw([]);
  savedCount = $state(0);
  dead: Map<string, DeadStation> = $state.raw(new Map());
  snapshot: Snapshot | null = $state.raw(null);
  timers: TimersState | null = $state.raw(null);
  sleepLeft: number | null = $state(null);

  categories: Partial<Record<GroupKind, Category[]>> = $state({});
  /** Why a group has no categories: its load's failure, kept until the group loads again. */
  categoryErrors: Partial<Record<GroupKind, string>> = $state({});
  openGroup: GroupKind | null = $state(null);

  error = $state('');
  /** Why the current node's list is empty: its load's failure, kept until it loads again. */
  loadError = $state('');
  flash = $state('');
  private flashTimer: ReturnType<typeof setTimeout> | undefined;
  menu: { x: number; y: number } | null = $state(null);
  addStream: { url: string; name: string; problem: string } | null = $state(null);
  siteDialog: { site: Site | null } | null = $state(null);
  timersOpen = $state(false);

  search = $state('');
  private searchTimer: ReturnType<typeof setTimeout> | undefined;
  private listsSeen = -1;

  readonly selection = new Selection<Row>(() => this.rows);
  list: ListView | null = null;

  /** The one call wrapper: empties the error first, shows a failure's text in the footer and
   *  hands it to `failed`. */
  async call<T = unknown>(
    name: string,
    args: Record<string, unknown> = {},
    failed?: (text: string) => void,
  ): Promise<T | undefined> {
    this.error = '';
    try {
      return await invoke<T>(name, args);
    } catch (e) {
      this.error = String(e);
      failed?.(this.error);
      return undefined;
    }
  }

  get isFavoritesNode(): boolean {
    return this.node.by === 'favorites';
  }

  isFavorite(s: Station): boolean {
    return this.favoriteIds.has(s.stationuuid);
  }

  deadOf(s: Station): DeadStation | undefined {
    return deadOf(this.dead, s);
  }

  /** The station now playing: live, running, and its source is the station's name. */
  isPlaying(s: Station): boolean {
    const snap = this.snapshot;
    return !!snap && snap.live && snap.status !== 'stopped' && snap.status !== 'error' && snap.source === s.name;
  }

  get showsNowPlaying(): boolean {
    return !!this.snapshot?.live && this.snapshot.status !== 'stopped';
  }

  get emptyText(): string {
    if (isSongNode(this.node)) {
      if (this.songs.length > 0) return '';
      return this.node.by === 'saved' ? TEXTS.noSaved : TEXTS.noHistory;
    }
    if (this.rows.length > 0 || this.loading) return '';
    if (this.loadError) return this.loadError;
    if (this.error) return '';
    return this.isFavoritesNode ? TEXTS.noFavorites : TEXTS.noStations;
  }

  get canClearHistory(): boolean {
    return this.node.by === 'history' && this.songs.some((s) => !s.saved);
  }

  get footer(): string {
    const count = isSongNode(this.node) ? this.songs.length : this.rows.length;
    return footerText(this.node, count, this.loading);
  }

  // Start and events ----------------------------------------------------------------------

  mount(): () => void {
    const stops = [
      listen<Snapshot>('engine', (s) => (this.snapshot = s)),
      listen('durav-heard', () => void this.reloadHeard()),
      listen('durav-dead', () => void this.reloadDead()),
      listen<TimersState>('timers', (t) => this.setTimers(t)),
      listen<{ lists?: number }>('library', (p) => this.libraryChanged(p)),
    ];
    const ticker = setInterval(() => {
      if (this.sleepLeft != null && this.sleepLeft > 0) this.sleepLeft = Math.max(0, this.sleepLeft - 1);
    }, 1000);
    void this.start();
    return () => {
      for (const stop of stops) stop();
      clearInterval(ticker);
      clearTimeout(this.searchTimer);
      clearTimeout(this.flashTimer);
    };
  }

  private async start(): Promise<void> {
    await this.reloadFavorites();
    void this.load(this.favorites.length > 0 ? FAVORITES : TOP_CLICK);
    void invoke<Snapshot>('snapshot').then((s) => (this.snapshot = s), () => {});
    void this.reloadHeard();
    void this.reloadDead();
    void invoke<TimersState>('timers_state').then((t) => this.setTimers(t), () => {});
  }

  private setTimers(t: TimersState): void {
    this.timers = t;
    this.sleepLeft = t?.sleep_left ?? null;
  }

  private libraryChanged(payload: { lists?: number } | null): void {
    const lists = payload?.lists;
    if (typeof lists !== 'number' || lists === this.listsSeen) return;
    this.listsSeen = lists;
    if (this.isFavoritesNode) void this.load(FAVORITES);
    else void this.reloadFavorites();
  }

  async reloadFavorites(): Promise<void> {
    const list = await this.call<Station[]>('durav_favorites');
    if (list) this.favorites = list;
  }

  async reloadHeard(): Promise<void> {
    const saved = await this.call<HeardEntry[]>('durav_heard', { saved: true });
    if (saved) {
      this.savedCount = saved.length;
      if (this.node.by === 'saved') this.songs = saved;
    }
    if (this.node.by === 'history') {
      const all = await this.call<HeardEntry[]>('durav_heard', { saved: false });
      if (all && this.node.by === 'history') this.songs = all;
    }
  }

  async reloadDead(): Promise<void> {
    const list = await this.call<DeadStation[]>('durav_dead');
    if (list) this.dead = new Map(list.map((d) => [d.url, d]));
  }

  // Loading nodes ---------------------------------------------------------------------------

  async load(node: Node, offset = 0): Promise<void> {
    const request = ++this.request;
    if (node.by !== 'search') this.context = isCategoryNode(node) ? node : null;
    if (isSongNode(node)) {
      this.node = node;
      this.loadError = '';
      this.rows = [];
      this.songs = [];
      this.selection.clear();
      this.more = false;
      this.loading = false;
      await this.reloadHeard();
      return;
    }
    if (offset === 0) {
      this.node = node;
      this.loadError = '';
      this.rows = [];
      this.fetched = 0;
      this.more = false;
      this.selection.clear();
      this.list?.toTop();
    }
    this.loading = true;
    let page: Page | undefined;
    if (node.by === 'favorites') {
      page = await this.fetch(request, async () => {
        const list = await invoke<Station[]>('durav_favorites');
        return { stations: list, fetched: list.length };
      });
      if (page) this.favorites = page.stations;
    } else if (node.by === 'search') {
      const context = this.context;
      page = await this.fetch(
        request,
        async () => {
          const list = await smartStationSearch(node.value, context, (filter) =>
            invoke<Station[]>('durav_stations', { by: 'filter', value: JSON.stringify(filter), offset: 0 }),
          );
          return { stations: list, fetched: list.length };
        },
        true,
      );
    } else {
      page = await this.fetch(request, () =>
        invoke<Page>('durav_stations', { by: node.by, value: node.value, offset, withCount: true }),
      );
    }
    if (!page) return;
    if (node.by === 'search' && typeof requestAnimationFrame === 'function') markDrawn();
    const start = offset === 0 ? 0 : this.rows.length;
    const added = page.stations.map((s, i) => ({ ...s, id: start + i }));
    this.rows = offset === 0 ? added : [...this.rows, ...added];
    this.fetched = (offset === 0 ? 0 : this.fetched) + page.fetched;
    this.more = node.by !== 'favorites' && node.by !== 'search' && page.fetched === PAGE_SIZE;
  }

  /** Runs one load's fetch; undefined when it failed or a newer load has started. */
  private async fetch(request: number, run: () => Promise<Page>, quiet = false): Promise<Page | undefined> {
    if (!quiet) this.error = '';
    try {
      const page = await run();
      if (request !== this.request) return undefined;
      this.loading = false;
      return page;
    } catch (e) {
      if (request !== this.request) return undefined;
      this.loading = false;
      if (!quiet) this.error = this.loadError = String(e);
      return undefined;
    }
  }

  showMore(): Promise<void> {
    return this.load(this.node, this.fetched);
  }

  async toggleGroup(kind: GroupKind): Promise<void> {
    this.openGroup = this.openGroup === kind ? null : kind;
    if (this.openGroup !== kind || this.categories[kind]) return;
    // A failed load is tried again the next time the group opens.
    const failed = (text: string) => (this.categoryErrors = { ...this.categoryErrors, [kind]: text });
    failed('');
    const list = await this.call<Category[]>('durav_categories', { kind }, failed);
    if (list) this.categories = { ...this.categories, [kind]: list };
  }

  // Search -----------------------------------------------------------------------------------

  typed(text: string): void {
    this.search = text;
    clearTimeout(this.searchTimer);
    const trimmed = text.trim();
    if (trimmed.length >= 2) {
      this.searchTimer = setTimeout(() => void this.searchNow(trimmed), SEARCH_DELAY_MS);
    } else if (trimmed === '' && this.node.by === 'search') {
      const c = this.context;
      void this.load(c ? { by: c.by, value: c.value, label: c.label || c.value } : FAVORITES);
    }
  }

  enter(): void {
    const trimmed = this.search.trim();
    if (trimmed === '') return;
    clearTimeout(this.searchTimer);
    void this.searchNow(trimmed);
  }

  private searchNow(text: string): Promise<void> {
    return this.load({ by: 'search', value: text, label: searchLabel(text, this.context) });
  }

  // Stations ---------------------------------------------------------------------------------

  async toggleFavorite(s: Station): Promise<void> {
    const on = !this.isFavorite(s);
    const done = await this.call('durav_favorite', { station: plainStation(s), on });
    if (done !== undefined) {
      if (this.isFavoritesNode) await this.load(FAVORITES);
      else await this.reloadFavorites();
    }
  }

  play(s: Station): Promise<unknown> {
    return this.call('play_station', { station: plainStation(s) });
  }

  selectedRows(): Row[] {
    return this.rows.filter((r) => this.selection.has(r.id));
  }

  queueSelected(): Promise<unknown> {
    return this.call('enqueue_stations', { stations: this.selectedRows().map(plainStation) });
  }

  click(index: number, mods: Mods): void {
    this.selection.click(index, mods);
  }

  /** A right-click on a row: selects it unless it is selected, then opens the station menu. */
  openMenu(index: number, x: number, y: number, width: number, height: number): void {
    const row = this.rows[index];
    if (row && !this.selection.has(row.id)) this.selection.click(index);
    this.menu = {
      x: Math.max(0, Math.min(x, width - MENU_ROOM.width)),
      y: Math.max(0, Math.min(y, height - MENU_ROOM.height)),
    };
  }

  closeMenu(): void {
    this.menu = null;
  }

  /** The one selected station, for "Play" and the favorite item. */
  get single(): Row | null {
    const rows = this.selectedRows();
    return rows.length === 1 ? rows[0] : null;
  }

  listKey(e: KeyboardEvent): void {
    if (e.key === 'Enter') {
      const row = this.rows[this.selection.cursor];
      if (row) void this.play(row);
      e.preventDefault();
      return;
    }
    if (this.list) this.selection.key(e, this.list);
  }

  // Songs ------------------------------------------------------------------------------------

  async saveNowPlaying(): Promise<void> {
    const song = await this.call<string>('durav_save_song');
    if (song !== undefined) this.showFlash(`Saved “${song}”`);
  }

  private showFlash(text: string): void {
    clearTimeout(this.flashTimer);
    this.flash = text;
    this.flashTimer = setTimeout(() => (this.flash = ''), FLASH_MS);
  }

  toggleSaved(h: HeardEntry): Promise<unknown> {
    return this.call('durav_heard_save', { id: h.id, on: !h.saved });
  }

  replay(h: HeardEntry): Promise<unknown> {
    return this.call('play_station', { station: heardStation(h) });
  }

  clearHistory(): Promise<unknown> {
    return this.call('durav_history_clear');
  }

  /** The find-song menu of a song row, or of the now-playing text without a row. */
  async findSongMenu(songText: string, row: HeardEntry | null, x: number, y: number): Promise<void> {
    const song = songText.trim();
    const short = menuSong(song);
    const sites = await invoke<Site[]>('search_sites').catch(() => [] as Site[]);
    const own = sites.filter((s) => !s.builtin);
    const items: MenuItem[] = sites.map((s, i) =>
      song
        ? { id: `find:${i}`, label: `Find “${short}” on ${s.name}` }
        : { id: `find:${i}`, label: `Find on ${s.name}`, enabled: false },
    );
    items.push({ separator: true }, { id: 'copy', label: 'Copy Song Name', enabled: song !== '' });
    if (row) {
      items.push(
        { id: 'save', label: row.saved ? 'Unsave Song' : 'Save Song' },
        { id: 'play', label: `Play ${row.station}` },
        { id: 'remove', label: 'Remove from This List' },
      );
    } else {
      items.push({ id: 'saveNow', label: 'Save This Song', enabled: song !== '' });
    }
    items.push({ id: 'addSite', label: 'Add a Search Site…' });
    if (own.length > 0) {
      items.push(
        { label: 'Edit a Search Site', items: own.map((s, i) => ({ id: `edit:${i}`, label: `${s.name}…` })) },
        { label: 'Remove a Search Site', items: own.map((s, i) => ({ id: `drop:${i}`, label: s.name })) },
      );
    }
    let chosen: Json;
    try {
      chosen = await popupMenu(items, x, y);
    } catch (e) {
      this.error = String(e);
      return;
    }
    await this.menuChosen(String(chosen ?? ''), song, row, sites, own);
  }

  private async menuChosen(id: string, song: string, row: HeardEntry | null, sites: Site[], own: Site[]) {
    const [what, n] = id.split(':');
    const index = Number(n);
    if (what === 'find' && sites[index]) await this.call('search_song', { url: sites[index].url, song });
    else if (what === 'copy') await this.copy(song);
    else if (what === 'save' && row) await this.toggleSaved(row);
    else if (what === 'play' && row) await this.replay(row);
    else if (what === 'remove' && row) {
      if (this.node.by === 'saved') await this.call('durav_heard_save', { id: row.id, on: false });
      else await this.call('durav_heard_forget', { id: row.id });
    } else if (what === 'saveNow') await this.saveNowPlaying();
    else if (what === 'addSite') this.siteDialog = { site: null };
    else if (what === 'edit' && own[index]) this.siteDialog = { site: own[index] };
    else if (what === 'drop' && own[index]) await this.call('search_site_remove', { name: own[index].name });
  }

  private async copy(song: string): Promise<void> {
    this.error = '';
    try {
      await navigator.clipboard.writeText(song);
    } catch (e) {
      this.error = String(e);
    }
  }

  // Add-stream dialog ------------------------------------------------------------------------

  openAddStream(): void {
    this.addStream = { url: '', name: '', problem: '' };
  }

  async submitStream(mode: 'play' | 'favorite'): Promise<void> {
    const d = this.addStream;
    if (!d || d.url.trim() === '') return;
    d.problem = '';
    let station: Station;
    try {
      station = await invoke<Station>('durav_manual', { url: d.url, name: d.name });
    } catch (e) {
      d.problem = String(e);
      return;
    }
    this.addStream = null;
    if (mode === 'play') await this.play(station);
    else if ((await this.call('durav_favorite', { station, on: true })) !== undefined) await this.reloadFavorites();
  }

  /** Keys of the whole page: Escape closes what is open; Ctrl+S saves the song. */
  windowKey(e: KeyboardEvent, searchField: HTMLInputElement | undefined): void {
    if (e.key === 'Escape') {
      this.menu = null;
      this.addStream = null;
      this.timersOpen = false;
      return;
    }
    if (isCommandKey(e) && !e.altKey && (e.key === 's' || e.key === 'S')) {
      e.preventDefault();
      void this.saveNowPlaying();
    } else if (isCommandKey(e) && !e.altKey && (e.key === 'f' || e.key === 'F')) {
      e.preventDefault();
      void tick().then(() => searchField?.select());
    }
  }
}
