// What the player view shows of the engine's snapshot (the "engine" event and `snapshot`).

export type Snapshot = {
  status: string;
  source: string;
  title: string;
  error: string;
  seconds: number | null;
  duration: number | null;
  live: boolean;
  volume: number | null;
};

/** "m:ss" (or "h:mm:ss"); an empty text for an unknown time. */
export function clock(seconds: number | null | undefined): string {
  if (seconds == null || !Number.isFinite(seconds) || seconds < 0) return '';
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** The line naming what plays: the station or track, then its song title when there is one. */
export function nowPlayingText(s: Snapshot): string {
  if (s.error) return s.error;
  const what = [s.source, s.title].filter((t) => t && t.length > 0).join(' — ');
  if (s.status === 'stopped' && !what) return 'Stopped';
  if (s.status === 'connecting') return what ? `Connecting: ${what}` : 'Connecting…';
  return what || s.status;
}

/** The time line: position and length for files, the position alone for live streams. */
export function timeText(s: Snapshot): string {
  const at = clock(s.seconds);
  if (!at || s.status === 'stopped') return '';
  if (s.live || s.duration == null) return at;
  return `${at} / ${clock(s.duration)}`;
}

export const AUDIO_EXTENSIONS = [
  'mp3', 'flac', 'ogg', 'oga', 'opus', 'm4a', 'aac', 'wav', 'aif', 'aiff', 'wma', 'm3u', 'm3u8', 'pls',
];
