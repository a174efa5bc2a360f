// Texts of the music library shared with the playlist views.

/** The summed playing time: "2 d 3 h", "1 h 5 min" or "7 min"; absent durations count 0. */
export function totalTimeText(entries: readonly { duration?: number | null }[]): string {
  const s = entries.reduce((sum, e) => sum + (e.duration ?? 0), 0);
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d} d ${h} h`;
  if (h > 0) return `${h} h ${m} min`;
  return `${m} min`;
}
