// Texts, file types and the open-files dialog shared by the player, playlist and library views.
import { dialogs, invoke } from './shell';

/** The engine's picture of the player: the "engine" event's payload and `snapshot`'s answer. */
export type Snapshot = {
  status: string;
  source: string;
  title: string;
  detail: string;
  error: string;
  notice: string;
  id: number;
  index: number | null;
  count: number;
  queueVersion: number;
  shuffle: boolean;
  repeat: string;
  seconds: number;
  duration: number | null;
  live: boolean;
  path: string | null;
  stream: string | null;
  kbps: number | null;
  khz: number;
  volume: number;
  eq: EqSettings;
  balance: number;
  device: string;
  underruns: number;
  latencyMs: number;
};

export type EqSettings = { on: boolean; preamp: number; bands: number[] };

export const AUDIO_EXTENSIONS = [
  'mp3', 'flac', 'wav', 'm4a', 'm4b', 'aac', 'ogg', 'oga', 'opus', 'aiff', 'aif',
];
export const PLAYLIST_EXTENSIONS = ['m3u', 'm3u8', 'pls'];

export const REPEAT_LABELS: Record<string, string> = {
  off: 'Repeat: off',
  all: 'Repeat: all',
  one: 'Repeat: this song',
};

export const IDLE_TEXT = "Varno Durav - the world's radio, free - click here to tune in";

const REPEAT_CYCLE: Record<string, string> = { off: 'all', all: 'one', one: 'off' };

/** The repeat mode after `mode`: off, all, one, off; anything else gives off. */
export function nextRepeat(mode: unknown): string {
  return (typeof mode === 'string' && REPEAT_CYCLE[mode]) || 'off';
}

/** "artist - title", or the title alone without an artist. */
export function songLabel(track: { artist?: string | null; title: string }): string {
  return track.artist ? `${track.artist} - ${track.title}` : track.title;
}

/** The part of a path after its last "/" or "\". */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** Whole minutes (not wrapped at 60), ":" and whole seconds as two digits. */
export function formatTime(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Asks for music and playlist files and plays them; a cancelled dialog does nothing. */
export async function openFiles(): Promise<void> {
  const chosen = await dialogs.open({
    multiple: true,
    filters: [{ name: 'Music', extensions: [...AUDIO_EXTENSIONS, ...PLAYLIST_EXTENSIONS] }],
  });
  const paths = chosen == null ? [] : Array.isArray(chosen) ? chosen : [chosen];
  if (paths.length > 0) await invoke('play_files', { paths });
}
