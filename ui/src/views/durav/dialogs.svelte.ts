// The timers popup's and the search-site dialog's own state and commands.
import { invoke } from '../../lib/shell';
import type { Alarm, Site, Station, TimersState } from './durav';

export const SLEEP_CHOICES = [15, 30, 45, 60, 90, 120];
export const DEFAULT_ALARM_TIME = '07:30';
export const TIMER_TEXTS = {
  sleep: 'Sleep timer',
  sleepHint: 'The music fades out over the last minute, then stops.',
  alarm: 'Wake-up alarm',
  alarmHint: 'It fades in over a minute. Varno Durav needs to be open and the computer awake.',
  currentPlaylist: 'The current playlist',
};

/** "15 min" below an hour, else hours: "1 h", "1.5 h". */
export function sleepLabel(minutes: number): string {
  return minutes < 60 ? `${minutes} min` : `${minutes / 60} h`;
}

/** Whether a choice is within a minute of the time left. */
export function isCurrentChoice(minutes: number, left: number | null): boolean {
  return left != null && left > 0 && Math.abs(minutes - left / 60) <= 1;
}

export function stopsText(left: number): string {
  return `Stops in ${Math.ceil(left / 60)} min`;
}

function message(error: unknown): string {
  return String(error);
}

export class TimersEditor {
  alarm: Alarm = $state({ on: false, time: DEFAULT_ALARM_TIME, daily: false, station: null });
  error = $state('');

  constructor(timers: TimersState | null) {
    const stored = timers?.alarm;
    if (stored)
      this.alarm = { ...stored, time: stored.time || DEFAULT_ALARM_TIME, station: stored.station ?? null };
  }

  async sleep(minutes: number | null): Promise<void> {
    this.error = '';
    try {
      await invoke('sleep_set', { minutes });
    } catch (e) {
      this.error = message(e);
    }
  }

  async change(patch: Partial<Omit<Alarm, 'station'>>): Promise<void> {
    this.alarm = { ...this.alarm, ...patch };
    await this.send();
  }

  /** Chooses the station to wake up to by its uuid; empty for the current playlist. */
  async choose(uuid: string, favorites: readonly Station[]): Promise<void> {
    const station = uuid === '' ? null : (favorites.find((f) => f.stationuuid === uuid) ?? null);
    this.alarm = { ...this.alarm, station };
    await this.send();
  }

  private async send(): Promise<void> {
    this.error = '';
    try {
      await invoke('alarm_set', { alarm: $state.snapshot(this.alarm) });
    } catch (e) {
      this.error = message(e);
    }
  }
}

/** Names as the back end matches them: trimmed, A to Z without regard to case. */
export function foldName(name: string): string {
  return name.trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export const SITE_TEXTS = {
  add: 'Add a site to search for songs',
  namePlaceholder: 'e.g. Spotify',
  urlPlaceholder: 'https://example.com/search/%song%',
  example: 'https://open.spotify.com/search/%song%',
};

export class SiteEditor {
  name = $state('');
  url = $state('https://');
  error = $state('');
  readonly site: Site | null;

  constructor(site: Site | null) {
    this.site = site;
    if (site) {
      this.name = site.name;
      this.url = site.url;
    }
  }

  get title(): string {
    return this.site ? `Edit ${this.site.name}` : SITE_TEXTS.add;
  }

  get canSubmit(): boolean {
    return this.name.trim() !== '' && this.url.trim().length >= 10;
  }

  /** Adds the site, then removes the old one when renamed; true when the dialog may close. */
  async submit(): Promise<boolean> {
    if (!this.canSubmit) return false;
    this.error = '';
    try {
      await invoke('search_site_add', { name: this.name, url: this.url });
      if (this.site && foldName(this.site.name) !== foldName(this.name))
        await invoke('search_site_remove', { name: this.site.name });
      return true;
    } catch (e) {
      this.error = message(e);
      return false;
    }
  }
}
