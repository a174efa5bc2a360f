// The visualizer window's data: the list, the chosen entry, the catalogue refresh, the markets
// poll and key form, the toolbar's timer, and the animation loop that feeds MilkDrop or the
// package page. The markup renders from this; every command of the view is called here.
import { appWindow, invoke, listen } from '../../lib/shell';
import { PcmFrameQueue, nowMs, type PcmFrame, type PcmSubscription } from '../../lib/pcm';
import { visibleFrames, type FrameLoop } from '../../lib/visibleFrames';
import { BeatAnalyser } from './beat';
import {
  DEFAULT_ID,
  KEY_MIN,
  MILKDROP_ID,
  TEXTS,
  asksForKey,
  installedRows,
  listOf,
  refreshDue,
  refreshNews,
  shownEntry,
  stepId,
  withoutCode,
  type RefreshResult,
  type VisualizerInfo,
} from './entries';
import { SILENCE, type Milkdrop } from './milkdrop';
import { IDLE_PLAY, PageHost, frameMessage, playStateOf, type PlayState } from './protocol';
import { RestWatch } from './rest';

export type KeyForm = 'hidden' | 'ask' | 'change';

export const TOOLBAR_MS = 2500;
export const NEWS_MS = 6000;
export const MARKETS_MS = 30000;
const FRAME_MS = 1000 / 60;
/** A window this low or lower is folded to its bar: nothing of the picture shows. */
export const FOLDED_PX = 40;

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class VisualizerModel {
  installed = $state.raw<VisualizerInfo[]>([]);
  chosen = $state(DEFAULT_ID);
  menuOpen = $state(false);
  toolbarShown = $state(true);
  news = $state('');
  checking = $state(false);
  problem = $state('');
  /** Set when the web view has no WebGL 2: MilkDrop shows this text instead of drawing. */
  notice = $state('');
  keyForm = $state<KeyForm>('hidden');
  keyInput = $state('');
  keyError = $state('');
  keyChecking = $state(false);
  play = $state.raw<PlayState>(IDLE_PLAY);
  /** Set once the list and the chosen id have answered, so the shown entry is known. */
  loaded = $state(false);
  /** Sample frames received, and the analyser's cost per call, for tests and figures. */
  framesIn = $state(0);
  analysisMs = $state(0);

  readonly host = new PageHost();
  readonly analyser = new BeatAnalyser();
  readonly queue = new PcmFrameQueue();

  #unlisten: (() => void) | null = null;
  #toolbarTimer: ReturnType<typeof setTimeout> | undefined;
  #newsTimer: ReturnType<typeof setTimeout> | undefined;
  #lastPass: number | null = null;
  #lastFrame: PcmFrame | null = null;
  #analysed = 0;
  #rest = new RestWatch(performance.now());
  #loop: FrameLoop | null = null;
  #folded = false;
  #subscribe: (() => PcmSubscription) | null = null;
  #subscription: PcmSubscription | null = null;

  get list(): VisualizerInfo[] {
    return listOf(this.installed);
  }

  get shown(): VisualizerInfo {
    return shownEntry(this.list, this.chosen);
  }

  get milkdropShown(): boolean {
    return this.shown.id === MILKDROP_ID;
  }

  /** MilkDrop's renderer is made only once MilkDrop is really shown, not while the list loads. */
  get wantsMilkdrop(): boolean {
    return this.loaded && this.milkdropShown;
  }

  get marketsShown(): boolean {
    return !this.milkdropShown && this.shown.markets === true;
  }

  get toolbarVisible(): boolean {
    return this.toolbarShown || this.menuOpen || this.news !== '';
  }

  get keyFormShown(): boolean {
    return this.keyForm !== 'hidden' && this.marketsShown;
  }

  get canSaveKey(): boolean {
    return !this.keyChecking && this.keyInput.trim().length >= KEY_MIN;
  }

  /** Listens to the engine, then loads the list and the settings; a silent refresh when due. */
  async start(): Promise<void> {
    this.#unlisten = listen('engine', (payload) => this.#engine(playStateOf(payload)));
    const [rows, chosen, checked] = await Promise.all([
      invoke('visualizers_list').catch(() => []),
      invoke('get_setting', { key: 'visualizer' }).catch(() => null),
      invoke('get_setting', { key: 'visualizersChecked' }).catch(() => null),
    ]);
    this.installed = installedRows(rows);
    if (typeof chosen === 'string' && chosen !== '') this.chosen = chosen;
    this.loaded = true;
    if (refreshDue(checked, Date.now() / 1000)) void this.refresh(true);
  }

  stop(): void {
    this.#unlisten?.();
    this.#unlisten = null;
    this.#loop?.();
    this.#loop = null;
    this.#subscription?.close();
    this.#subscription = null;
    this.#subscribe = null;
    clearTimeout(this.#toolbarTimer);
    clearTimeout(this.#newsTimer);
  }

  choose(id: string): void {
    this.menuOpen = false;
    this.chosen = id;
    this.#rouse();
    invoke('set_setting', { key: 'visualizer', value: id }).catch(() => {});
  }

  step(d: number): void {
    this.choose(stepId(this.list, this.shown, d));
  }

  async refresh(silent = false): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    let news = '';
    try {
      const result = await invoke<RefreshResult>('visualizers_refresh');
      this.installed = installedRows(await invoke('visualizers_list').catch(() => []));
      news = refreshNews(result ?? { added: [], updated: [], later: [], failed: [] }, silent);
    } catch (e) {
      news = silent ? '' : text(e);
    }
    this.checking = false;
    this.news = news;
    clearTimeout(this.#newsTimer);
    if (news !== '') this.#newsTimer = setTimeout(() => (this.news = ''), NEWS_MS);
  }

  /** Starts the markets poll for the shown entry; answers the function that stops it. */
  watchMarkets(): () => void {
    if (!this.marketsShown) {
      this.keyForm = 'hidden';
      return () => {};
    }
    void this.fetchMarkets();
    const timer = setInterval(() => void this.fetchMarkets(), MARKETS_MS);
    return () => clearInterval(timer);
  }

  async fetchMarkets(): Promise<void> {
    try {
      const today = await invoke('markets_today');
      this.host.markets({ type: 'dorv-markets', today });
    } catch (e) {
      const problem = text(e);
      if (asksForKey(problem) && this.keyForm === 'hidden') this.keyForm = 'ask';
      this.host.markets({ type: 'dorv-markets', problem });
    }
  }

  openKeyForm(): void {
    this.keyForm = 'change';
  }

  closeKeyForm(): void {
    this.keyForm = 'hidden';
  }

  async submitKey(): Promise<void> {
    if (!this.canSaveKey) return;
    this.keyError = '';
    this.keyChecking = true;
    try {
      await invoke('markets_key', { key: this.keyInput });
      this.keyForm = 'hidden';
      this.keyInput = '';
      void this.fetchMarkets();
    } catch (e) {
      this.keyError = withoutCode(text(e));
    } finally {
      this.keyChecking = false;
    }
  }

  async removeKey(): Promise<void> {
    await invoke('markets_key', { key: null }).catch(() => {});
    this.keyForm = 'hidden';
    void this.fetchMarkets();
  }

  /** A mouse movement or key press: shows the toolbar and restarts its hiding timer. */
  wake(): void {
    this.toolbarShown = true;
    clearTimeout(this.#toolbarTimer);
    this.#toolbarTimer = setTimeout(() => {
      if (!this.menuOpen) this.toolbarShown = false;
    }, TOOLBAR_MS);
  }

  async toggleFullscreen(): Promise<void> {
    const full = await appWindow.isFullscreen().catch(() => false);
    await appWindow.setFullscreen(!full).catch(() => {});
  }

  async leaveFullscreen(): Promise<void> {
    if (await appWindow.isFullscreen().catch(() => false))
      await appWindow.setFullscreen(false).catch(() => {});
  }

  /** Shows a failure over the picture and tells the back end. */
  fail(prefix: string, message: string, detail = message): void {
    this.problem = prefix + message;
    invoke('report', { name: 'visualizer-error', data: detail }).catch(() => {});
  }

  pushFrame(frame: PcmFrame): void {
    this.queue.push(frame);
    this.framesIn++;
    if (this.#rest.frame(frame, performance.now())) this.#rouse();
  }

  #engine(play: PlayState): void {
    this.play = play;
    // At rest a page is told of what it shows, not of every position the engine announces.
    if (this.#rest.play(play) || play.playing) this.#rouse();
  }

  /** A "message" event of the view's window: a page that starts gets a frame to draw. */
  receive(e: { source: unknown; data: unknown }): void {
    if (this.host.receive(e)) this.#rouse();
  }

  /** The window's new inner height: a resize or an unfold gets a frame drawn at the new size. */
  resized(innerHeight: number): void {
    this.#folded = innerHeight <= FOLDED_PX;
    this.#takeFrames();
    this.#rouse();
  }

  /** Takes sample frames through `subscribe` while the window is not folded: folded, nothing
   * of them shows, and each costs the shell and the web process a call. */
  takeFrames(subscribe: () => PcmSubscription): void {
    this.#subscribe = subscribe;
    this.#takeFrames();
  }

  #takeFrames(): void {
    if (this.#folded) {
      this.#subscription?.close();
      this.#subscription = null;
    } else if (!this.#subscription && this.#subscribe) {
      this.#subscription = this.#subscribe();
    }
  }

  /** Runs the animation loop until the view stops; `milkdrop` answers the renderer, if made. */
  runLoop(milkdrop: () => Milkdrop | null): void {
    this.#loop?.();
    this.#loop = visibleFrames((t, resumed) => this.pass(t, milkdrop(), resumed));
  }

  /** A stopped loop runs one pass (which posts a frame), and goes on while there is sound. */
  #rouse(): void {
    this.#loop?.wake();
  }

  /**
   * One animation pass at page time `now` (ms since the time origin); `resumed` after the loop
   * stood still, so that dt does not count the pause. False when the loop may stop: folded, or
   * a package page with nothing to show that moves.
   */
  pass(now: number, milkdrop: Milkdrop | null, resumed = false): boolean {
    if (this.#folded) return false;
    if (resumed) this.#lastPass = null;
    const dt = this.#lastPass === null ? 0 : Math.min(0.1, (now - this.#lastPass) / 1000);
    this.#lastPass = now;
    const showMilkdrop = this.milkdropShown;
    const frame = this.queue.at(nowMs() + (showMilkdrop ? FRAME_MS : 2 * FRAME_MS));
    const fresh = frame !== null && frame !== this.#lastFrame;
    this.#lastFrame = frame;
    if (showMilkdrop) {
      milkdrop?.render(frame?.mono ?? SILENCE, frame?.left ?? SILENCE, frame?.right ?? SILENCE);
      return true;
    }
    if (this.host.attached) {
      const started = performance.now();
      const analysis = this.analyser.run(frame?.mono ?? null, this.play.rate, dt, fresh);
      this.#trackCost(performance.now() - started);
      this.host.post(frameMessage(now / 1000, dt, this.play, analysis));
    }
    return !this.#rest.due(performance.now());
  }

  #trackCost(ms: number): void {
    this.#analysed++;
    this.analysisMs += (ms - this.analysisMs) / Math.min(this.#analysed, 100);
  }
}
