// The equalizer window's data: the setting the engine has, the one being dragged, the presets,
// and the serialised sends of `eq_set` (at most one unsaved call in flight, the newest value
// next, one saved call on release). The markup of each look renders from this.
import type { EqSettings, Snapshot } from '../../lib/engine';
import { dialogs, invoke, listen } from '../../lib/shell';

export type Preset = { name: string; preamp: number; bands: number[]; builtin: boolean };

export const BAND_LABELS = ['60', '170', '310', '600', '1K', '3K', '6K', '12K', '14K', '16K'];
export const CLASSIC_BAND_LABELS = [
  '60 Hz', '170 Hz', '310 Hz', '600 Hz', '1 kHz', '3 kHz', '6 kHz', '12 kHz', '14 kHz', '16 kHz',
];
/** The status line clears this long after its last change. */
export const STATUS_MS = 1800;
export const PREAMP = -1;
export const FLAT: EqSettings = { on: false, preamp: 0, bands: Array(10).fill(0) };

const EQF = (name: string) => [{ name, extensions: ['eqf'] }];

export const roundHalf = (v: number) => Math.round(v * 2) / 2;
export const clampGain = (v: number) => Math.min(12, Math.max(-12, v));

/** "+3.5 dB", "0.0 dB", "-12.0 dB". */
export function signedDb(v: number): string {
  return (v > 0 ? '+' : '') + v.toFixed(1) + ' dB';
}

/** The status label of a slider: "Preamp", "60 Hz" .. "600 Hz", "1 kHz" .. "16 kHz". */
export function sliderLabel(index: number): string {
  if (index === PREAMP) return 'Preamp';
  return (BAND_LABELS[index] + (index < 4 ? ' Hz' : 'Hz')).replace('KHz', ' kHz');
}

/** Half the height of a slider's thumb: the travel ends this far inside the track. */
export const THUMB_HALF = 4;

/** The gain under a pointer at `y` over a vertical slider (top +12, bottom -12). */
export function valueAt(y: number, top: number, height: number): number {
  const p = (y - top - THUMB_HALF) / Math.max(1, height - 2 * THUMB_HALF);
  return 12 - Math.min(1, Math.max(0, p)) * 24;
}

/** The value of one slider of a setting. */
export function sliderValue(eq: EqSettings, index: number): number {
  return index === PREAMP ? eq.preamp : eq.bands[index];
}

/** The name of the first preset with exactly these values, else "Custom". */
export function presetName(presets: readonly Preset[], eq: EqSettings): string {
  const hit = presets.find(
    (p) => p.preamp === eq.preamp && p.bands.length === 10 && p.bands.every((g, i) => g === eq.bands[i]),
  );
  return hit ? hit.name : 'Custom';
}

export class EqModel {
  saved = $state.raw<EqSettings>(FLAT);
  live = $state.raw<EqSettings | null>(null);
  presets = $state.raw<Preset[]>([]);
  naming = $state(false);
  menuOpen = $state(false);
  status = $state('');
  error = $state('');

  #waiting: EqSettings | null = null;
  #sending = false;
  #statusTimer: ReturnType<typeof setTimeout> | undefined;

  get shown(): EqSettings {
    return this.live ?? this.saved;
  }

  get currentName(): string {
    return presetName(this.presets, this.shown);
  }

  get own(): Preset[] {
    return this.presets.filter((p) => !p.builtin);
  }

  get builtin(): Preset[] {
    return this.presets.filter((p) => p.builtin);
  }

  /** Runs a command; a failure becomes the error text and answers undefined. */
  async run<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
    this.error = '';
    try {
      return await invoke<T>(name, args);
    } catch (err) {
      this.error = String(err);
      return undefined;
    }
  }

  /** Follows the engine; answers the unsubscriber. */
  mount(): () => void {
    const stop = listen<Snapshot>('engine', (s) => {
      if (s?.eq) this.saved = s.eq;
    });
    void this.run<Snapshot>('snapshot').then((s) => {
      if (s?.eq) this.saved = s.eq;
      return this.loadPresets();
    });
    return () => {
      stop();
      clearTimeout(this.#statusTimer);
    };
  }

  async loadPresets(): Promise<void> {
    const list = await this.run<Preset[]>('eq_presets');
    if (list) this.presets = list;
  }

  /** Shows a change: a drag (not final) is sent unsaved and coalesced, a release saved. */
  send(eq: EqSettings, final: boolean) {
    this.live = eq;
    if (final) {
      this.#waiting = null;
      void this.run('eq_set', { eq, save: true }).then(() => {
        this.saved = eq;
        // A drag begun meanwhile keeps its own value on screen.
        if (this.live === eq) this.live = null;
      });
      return;
    }
    this.#waiting = eq;
    if (!this.#sending) void this.#drain();
  }

  async #drain(): Promise<void> {
    this.#sending = true;
    while (this.#waiting) {
      const eq = this.#waiting;
      this.#waiting = null;
      await this.run('eq_set', { eq, save: false });
    }
    this.#sending = false;
  }

  /** Sets one slider (PREAMP or a band index) to the nearest half dB; switches the EQ on. */
  set(index: number, value: number, final: boolean, clamp = false) {
    let v = roundHalf(value);
    if (clamp) v = clampGain(v);
    const now = this.shown;
    const next: EqSettings = {
      on: true,
      preamp: index === PREAMP ? v : now.preamp,
      bands: now.bands.map((g, i) => (i === index ? v : g)),
    };
    this.say(`${sliderLabel(index)}: ${signedDb(v)}`);
    this.send(next, final);
  }

  /** A wheel step over a slider: half a dB up for a roll up. */
  wheel(index: number, deltaY: number) {
    const v = sliderValue(this.shown, index) + (deltaY < 0 ? 0.5 : -0.5);
    this.set(index, clampGain(v), true);
  }

  say(text: string) {
    this.status = text;
    clearTimeout(this.#statusTimer);
    this.#statusTimer = setTimeout(() => (this.status = ''), STATUS_MS);
  }

  toggle() {
    const now = this.shown;
    this.send({ ...now, bands: [...now.bands], on: !now.on }, true);
  }

  choose(p: Preset) {
    this.menuOpen = false;
    this.send({ on: true, preamp: p.preamp, bands: [...p.bands] }, true);
  }

  resetFlat() {
    this.send({ on: this.shown.on, preamp: 0, bands: Array(10).fill(0) }, true);
  }

  /** The name box's start: the current preset's name, empty for "Custom". */
  get suggestedName(): string {
    return this.currentName === 'Custom' ? '' : this.currentName;
  }

  startSave() {
    this.menuOpen = false;
    this.naming = true;
  }

  async savePreset(name: string): Promise<void> {
    const { preamp, bands } = this.shown;
    await this.run('eq_preset_save', { preset: { name, preamp, bands, builtin: false } });
    if (!this.error) await this.loadPresets();
  }

  async deletePreset(name: string): Promise<void> {
    await this.run('eq_preset_delete', { name });
    await this.loadPresets();
  }

  async #dialog<T>(shown: Promise<T>): Promise<T | null> {
    try {
      return await shown;
    } catch (err) {
      this.error = String(err);
      return null;
    }
  }

  async importFile(): Promise<void> {
    this.menuOpen = false;
    const chosen = await this.#dialog(
      dialogs.open({ title: 'Import EQ presets', filters: EQF('EQ presets') }),
    );
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const added = await this.run<number>('eq_import', { path });
    if (added === undefined) return;
    this.say(`Added ${added} preset${added === 1 ? '' : 's'}`);
    await this.loadPresets();
  }

  async exportFile(): Promise<void> {
    this.menuOpen = false;
    const name = this.currentName === 'Custom' ? 'My EQ' : this.currentName;
    const { preamp, bands } = this.shown;
    const path = await this.#dialog(
      dialogs.save({ title: 'Export EQ preset', defaultName: name + '.eqf', filters: EQF('EQ preset') }),
    );
    if (path) {
      await this.run('eq_export', { path, presets: [{ name, preamp, bands, builtin: false }] });
    }
  }
}
