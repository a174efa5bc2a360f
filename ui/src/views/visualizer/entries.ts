// The visualization list of the visualizer view and the texts it derives: the installed
// packages followed by the built-in MilkDrop entry, stepping, news after a catalogue refresh.
import { schemeUrl } from '../../lib/shell';

/** One row of `visualizers_list`. */
export type VisualizerInfo = {
  id: string;
  name: string;
  version: string;
  author: string;
  description: string;
  entry: string;
  api?: number;
  publish?: boolean;
  markets?: boolean;
  builtin: boolean;
};

/** The `visualizers_refresh` answer: package ids in catalogue order. */
export type RefreshResult = { added: string[]; updated: string[]; later: string[]; failed: string[] };

export const MILKDROP_ID = 'milkdrop';
export const DEFAULT_ID = 'tolvik';
export const MILKDROP: VisualizerInfo = {
  id: MILKDROP_ID,
  name: 'MilkDrop classics',
  version: '',
  author: '',
  entry: '',
  description: 'Classic presets, changing every 15 seconds',
  builtin: true,
};

export const TEXTS = {
  hitProblem: 'The visualizer hit a problem: ',
  couldNotStart: 'The visualizer could not start: ',
  noWebgl:
    'MilkDrop needs WebGL 2, which this system does not offer. The other visualizations still work.',
  everything: 'You have every visualization',
  checking: 'Checking…',
  getNew: 'Get new visualizations',
};

/** Rows that look like `VisualizerInfo`; anything else is dropped. */
export function installedRows(answer: unknown): VisualizerInfo[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (r): r is VisualizerInfo =>
      !!r && typeof r === 'object' && typeof r.id === 'string' && typeof r.name === 'string',
  );
}

export function listOf(installed: VisualizerInfo[]): VisualizerInfo[] {
  return [...installed, MILKDROP];
}

/** The entry with the chosen id, else the first entry. */
export function shownEntry(list: VisualizerInfo[], chosen: string): VisualizerInfo {
  return list.find((v) => v.id === chosen) ?? list[0] ?? MILKDROP;
}

/** The id `d` places after (or before) the shown entry, wrapping around. */
export function stepId(list: VisualizerInfo[], shown: VisualizerInfo, d: number): string {
  const at = Math.max(0, list.findIndex((v) => v.id === shown.id));
  const n = list.length;
  return list[(((at + d) % n) + n) % n].id;
}

/** The frame's address of a package's start page, on the vis scheme. */
export function frameUrl(v: VisualizerInfo): string {
  const entry = (v.entry || 'index.html').split('/').map(encodeURIComponent).join('/');
  return schemeUrl('vis', `${encodeURIComponent(v.id)}/${entry}`);
}

/** The news line after a refresh; `silent` refreshes say only what is new. */
export function refreshNews(r: RefreshResult, silent: boolean): string {
  const fresh = [...(r.added ?? []), ...(r.updated ?? [])];
  let news = fresh.length > 0 ? `New: ${fresh.join(', ')}` : silent ? '' : TEXTS.everything;
  if (silent) return news;
  if (r.later?.length) news += ` · ${r.later.join(', ')} need a newer Varno Durav`;
  if (r.failed?.length) news += ` · couldn't download ${r.failed.join(', ')}`;
  return news;
}

/** A silent refresh is due more than a day after the last successful one. */
export function refreshDue(checked: unknown, nowSeconds: number): boolean {
  const last = typeof checked === 'number' && Number.isFinite(checked) ? checked : 0;
  return nowSeconds - last > 86400;
}

/** An error text without its leading code ("bad-key: ", "limit: " ...). */
export function withoutCode(text: string): string {
  return text.replace(/^[a-z-]+: /, '');
}

/** The key form asks for a key when the quotes service says there is none or it is bad. */
export function asksForKey(problem: string): boolean {
  return problem.startsWith('no-key') || problem.startsWith('bad-key');
}

export const KEY_MIN = 8;
