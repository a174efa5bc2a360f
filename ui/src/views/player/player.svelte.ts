// The player's data handling, shared by both looks: the snapshot, the command wrapper, flashes,
// seeking, the mixer, the keys and layout naming. The looks render from it.
import { REPEAT_LABELS, nextRepeat, openFiles, type Snapshot } from '../../lib/engine';
import { openOptionsMenu } from '../../lib/optionsMenu';
import { watchPosition, type Grid } from '../../lib/positionWatch';
import { appWindow, invoke, listen, onDrop } from '../../lib/shell';
import { keyAction, type KeyContext, type PlayerAction } from './keys';
import {
  balanceFlash, clampVolume, clockGrids, clockText, hasContent, seekable, shownPosition, snapBalance,
  titleText, volumeFlash,
} from './texts';

export const FLASH_MS = 900;
export const LONG_FLASH_MS = 2000;
export const PREVIEW_CLEAR_MS = 150;
export const VOLUME_STEP = 0.04;
export const SEEK_STEP = 5;
/** Half the period of a blinking display: lit, then dimmed, for this long each. */
export const BLINK_MS = 500;

/** What the look shows that moves with time: the tick and the blink run only while it does. */
export type Motion = {
  /** Something the tick drives moves now (a scrolling title, a clock blinking by ticks). */
  moving?: (p: Player) => boolean;
  /** Something blinks now. */
  blinking?: (p: Player) => boolean;
  /** Half the period of that blink; BLINK_MS unless told. */
  blinkMs?: (p: Player) => number;
  /** Where what the look shows of the position besides the clock changes (its bar). */
  position?: (p: Player) => Grid[];
};

export class Player {
  // Replaced whole by every engine event, never changed in place: no deep proxy.
  snapshot = $state.raw<Snapshot | null>(null);
  commandError = $state('');
  preview = $state<number | null>(null);
  flash = $state('');
  remaining = $state(false);
  tick = $state(0);
  // The dimmed half of a blink; false while nothing blinks.
  dim = $state(false);
  dropping = $state(false);
  layoutName = $state<string | null>(null);

  readonly content = $derived(hasContent(this.snapshot));
  readonly seekable = $derived(seekable(this.snapshot));
  readonly position = $derived(shownPosition(this.snapshot, this.preview));
  readonly title = $derived(titleText(this.snapshot, this.commandError));
  // The clock's text: what shows it updates only when the text changes, not on every event.
  readonly clock = $derived(clockText(this.snapshot, this.position, this.remaining));

  private flashTimer: ReturnType<typeof setTimeout> | undefined;
  // The last snapshot received and performance.now() then: the position moves on between events.
  private arrival: { snapshot: Snapshot; at: number } | null = null;

  constructor(
    private readonly tickMs: number,
    private readonly motion: Motion = {},
  ) {}

  /** Every command of the view: clears the error, and a failure's text fills the title display. */
  async run(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.guard(() => invoke(name, args));
  }

  async guard<T>(call: () => Promise<T>): Promise<T | undefined> {
    this.commandError = '';
    try {
      return await call();
    } catch (err) {
      this.commandError = String(err);
      return undefined;
    }
  }

  /** A new snapshot; a new entry playing ends an old command's error, which would hide its title. */
  receive(s: Snapshot): void {
    if (this.commandError && this.snapshot && s.id !== this.snapshot.id) this.commandError = '';
    this.snapshot = s;
    this.arrival = { snapshot: s, at: performance.now() };
  }

  fail(text: string): void {
    this.commandError = text;
  }

  showFlash(text: string, ms = FLASH_MS): void {
    clearTimeout(this.flashTimer);
    this.flash = text;
    this.flashTimer = setTimeout(() => (this.flash = ''), ms);
  }

  /** Opens the options menu at a point of the page. */
  openOptions(at: { x: number; y: number }): void {
    void openOptionsMenu(
      {
        save: (suggested) => (this.layoutName = suggested),
        told: (text) => this.showFlash(text, LONG_FLASH_MS),
        failed: (text) => this.fail(text),
      },
      at,
    );
  }

  /** Minimizes the player with its windows; a plain minimize when that command fails. */
  minimize(): void {
    invoke('minimize_player').catch(() => appWindow.minimize().catch(() => {}));
  }

  play() {
    return this.content ? this.run('play') : this.run('open_durav');
  }
  pause() {
    return this.run('pause');
  }
  stop() {
    return this.run('stop');
  }
  skip(by: -1 | 1) {
    return this.run('skip', { by });
  }
  openFiles() {
    return this.guard(openFiles);
  }
  playPaths(paths: string[]) {
    return this.run('play_files', { paths });
  }

  toggleShuffle() {
    const on = !!this.snapshot?.shuffle;
    this.showFlash(on ? 'Shuffle: off' : 'Shuffle: on');
    return this.run('set_shuffle', { on: !on });
  }

  cycleRepeat() {
    const repeat = nextRepeat(this.snapshot?.repeat ?? 'off');
    this.showFlash(REPEAT_LABELS[repeat]);
    return this.run('set_repeat', { repeat });
  }

  setVolume(v: number) {
    const volume = clampVolume(v);
    this.showFlash(volumeFlash(volume));
    return this.run('set_volume', { volume });
  }

  setBalance(b: number) {
    const balance = snapBalance(b);
    this.showFlash(balanceFlash(balance));
    return this.run('set_balance', { balance });
  }

  /** The pointer (or the position input) is over `fraction` of the track. */
  previewAt(fraction: number): void {
    if (!this.seekable || !this.snapshot?.duration) return;
    this.preview = Math.min(1, Math.max(0, fraction)) * this.snapshot.duration;
  }

  /** The drag ended: seek to the preview, and drop the preview a moment after the answer. */
  async commitSeek(): Promise<void> {
    const seconds = this.preview;
    if (seconds == null) return;
    await this.run('seek', { seconds });
    setTimeout(() => {
      if (this.preview === seconds) this.preview = null;
    }, PREVIEW_CLEAR_MS);
  }

  /** The position now: the engine tells a moved position only when a shown value changes. */
  livePosition(): number {
    const s = this.snapshot;
    if (!s) return 0;
    const moved =
      s.status === 'playing' && this.arrival?.snapshot === s ? (performance.now() - this.arrival.at) / 1000 : 0;
    return s.duration ? Math.min(s.duration, s.seconds + moved) : s.seconds + moved;
  }

  seekBy(delta: number) {
    if (!this.seekable) return;
    return this.run('seek', { seconds: Math.max(0, this.livePosition() + delta) });
  }

  async saveLayout(name: string) {
    this.layoutName = null;
    const saved = await this.guard(() => invoke<string>('layout_save', { name }));
    if (saved !== undefined) this.showFlash(`Saved layout ${saved ?? name}`, LONG_FLASH_MS);
  }

  act(action: PlayerAction) {
    const volume = this.snapshot?.volume ?? 0;
    switch (action) {
      case 'previous': return this.skip(-1);
      case 'next': return this.skip(1);
      case 'play': return this.play();
      case 'pause': return this.pause();
      case 'stop': return this.stop();
      case 'shuffle': return this.toggleShuffle();
      case 'repeat': return this.cycleRepeat();
      case 'open': return this.openFiles();
      case 'seekBack': return this.seekBy(-SEEK_STEP);
      case 'seekForward': return this.seekBy(SEEK_STEP);
      case 'volumeUp': return this.setVolume(volume + VOLUME_STEP);
      case 'volumeDown': return this.setVolume(volume - VOLUME_STEP);
      case 'playPause': return this.snapshot?.status === 'playing' ? this.pause() : this.play();
    }
  }

  /** The page's key handler; answers whether the key was taken. */
  keydown(e: KeyboardEvent, ctx: KeyContext = {}): boolean {
    const action = keyAction(e, { ...ctx, naming: ctx.naming || this.layoutName !== null });
    if (!action) return false;
    e.preventDefault();
    void this.act(action);
    return true;
  }

  /** Starts listening, asks for a snapshot and starts the tick and the blink, each running only
   * while what it drives moves; returns the function that stops. */
  mount(): () => void {
    const stops = [
      listen<Snapshot>('engine', (s) => this.receive(s)),
      onDrop((d) => {
        this.dropping = false;
        if (d.paths.length > 0) void this.playPaths(d.paths);
      }),
    ];
    invoke<Snapshot>('snapshot').then((s) => this.receive(s), () => {});
    const { moving = () => true, blinking = () => false, blinkMs = () => BLINK_MS, position = () => [] } =
      this.motion;
    const watch = watchPosition();
    const stopTimers = $effect.root(() => {
      // The watch tells the engine only grids that changed.
      $effect(() => watch.set([...clockGrids(this.snapshot, this.remaining), ...position(this)]));
      // Answers, not snapshots: an engine event that changes neither leaves the timers running.
      const ticking = $derived(moving(this));
      const blinks = $derived(blinking(this));
      const half = $derived(blinkMs(this));
      $effect(() => {
        if (!ticking) return;
        const timer = setInterval(() => this.tick++, this.tickMs);
        return () => clearInterval(timer);
      });
      $effect(() => {
        if (!blinks) return;
        const timer = setInterval(() => (this.dim = !this.dim), half);
        return () => {
          clearInterval(timer);
          this.dim = false;
        };
      });
    });
    return () => {
      stops.forEach((stop) => stop());
      stopTimers();
      watch.clear();
      clearTimeout(this.flashTimer);
    };
  }
}
