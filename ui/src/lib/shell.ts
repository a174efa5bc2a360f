// The page side of the desktop shell: commands, events, byte channels, the current window,
// native menus and dialogs, and addresses of the resource schemes.
//
// The shell's bridge lives in an isolated script world of the top frame. The page talks to it
// with DOM events carrying JSON text: "dorv:invoke" out; "dorv:reply" and "dorv:event" in. A
// synchronous "dorv:hello" answered by "dorv:welcome" tells whether the bridge is there at all.
// A large answer skips the bridge: the shell runs the script `__dorvAnswer({"id":N,"ok":...})`
// in this world, which the engine reads as JSON, so the page gets the value without a string of
// it. A large array may come in parts ahead of it, `__dorvAnswer({"id":N,"part":[...]})`; the
// answer then says how many (`"parts":K`) and holds the last elements. Byte channel messages
// skip the bridge too: the shell calls `__dorvBytes(channel, base64)` in this world.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = Record<string, unknown>;

type Waiter = {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
  parts?: unknown[][]; // of an array answer, sent ahead of it
};

const ROUTE_LABELS = ['eq', 'playlist', 'library', 'durav', 'visualizer'];

function detect(): { label: string } | null {
  if (typeof document === 'undefined') return null;
  let info: { label: string } | null = null;
  const welcome = (e: Event) => {
    try {
      info = JSON.parse(String((e as CustomEvent).detail));
    } catch {
      info = null;
    }
  };
  document.addEventListener('dorv:welcome', welcome);
  document.dispatchEvent(new CustomEvent('dorv:hello'));
  document.removeEventListener('dorv:welcome', welcome);
  return info;
}

function labelFromHash(): string {
  const route = typeof location === 'undefined' ? '' : location.hash.replace(/^#/, '');
  return ROUTE_LABELS.includes(route) ? route : 'main';
}

const bridge = detect();

/** True when the page runs in the desktop shell (false in a plain browser and in tests). */
export const inShell: boolean = bridge !== null;
/** The label of the window this page belongs to. */
export const label: string = bridge?.label ?? labelFromHash();

let nextId = 1;
/** When the page's first command was sent and answered (epoch milliseconds), for the figures. */
export const timing: { sent?: number; answered?: number } = {};
const now = () => performance.timeOrigin + performance.now();
const waiting = new Map<number, Waiter>();
const listeners = new Map<string, Set<(payload: never) => void>>();
const channels = new Map<number, (bytes: Uint8Array) => void>();

// The engine's own decoder where it has one: no string of the bytes on the way.
const fromBase64 = (Uint8Array as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function decodeBase64(text: string): Uint8Array {
  if (fromBase64) return fromBase64.call(Uint8Array, text);
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

export function encodeBase64(bytes: Uint8Array): string {
  let raw = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    raw += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(raw);
}

function parse(e: Event): Record<string, unknown> | null {
  try {
    const value = JSON.parse(String((e as CustomEvent).detail));
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

// Settles the waiting call an answer belongs to; an answer for no waiting call is dropped.
function settle(r: Record<string, unknown> | null): void {
  if (!r || typeof r.id !== 'number') return;
  const w = waiting.get(r.id);
  if (!w) return;
  if ('part' in r) {
    if (Array.isArray(r.part)) (w.parts ??= []).push(r.part);
    return;
  }
  waiting.delete(r.id);
  const parts = w.parts ?? [];
  if ('error' in r) w.reject(String(r.error));
  else if ('bytes' in r) w.resolve(decodeBase64(String(r.bytes)));
  else if ((r.parts ?? 0) !== parts.length || (parts.length && !Array.isArray(r.ok)))
    w.reject('the answer reached the page cut short');
  else w.resolve(parts.length ? ([] as unknown[]).concat(...parts, r.ok) : (r.ok ?? null));
}

if (inShell) {
  document.addEventListener('dorv:reply', (e) => settle(parse(e)));
  document.addEventListener('dorv:event', (e) => {
    const m = parse(e);
    if (!m || typeof m.event !== 'string') return;
    for (const handler of [...(listeners.get(m.event) ?? [])]) (handler as (p: unknown) => void)(m.payload);
  });
}

/**
 * Calls a back-end command with one object of camelCase arguments (or raw bytes). Resolves with
 * the JSON answer (a Uint8Array for a byte answer); rejects with the error text.
 */
export function invoke<T = unknown>(name: string, args: Args | Uint8Array = {}): Promise<T> {
  if (!inShell) return Promise.reject('not running in the Varno Durav shell');
  return new Promise<T>((resolve, reject) => {
    const id = nextId++;
    if (id === 1) {
      timing.sent = now();
      const done = (f: (v: never) => void) => (v: unknown) => {
        timing.answered = now();
        f(v as never);
      };
      waiting.set(id, { resolve: done(resolve), reject: done(reject) });
    } else {
      waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
    }
    const message =
      args instanceof Uint8Array ? { id, name, bytes: encodeBase64(args) } : { id, name, args };
    document.dispatchEvent(new CustomEvent('dorv:invoke', { detail: JSON.stringify(message) }));
  });
}

/** Calls `handler` with the payload of every back-end event `event`; returns the unsubscriber. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler as (payload: never) => void);
  return () => {
    set.delete(handler as (payload: never) => void);
  };
}

/** An ordered stream of byte messages from the back end to this page. Pass it in command args. */
export class Channel {
  readonly id: number;
  private static next = 1;
  constructor(onmessage: (bytes: Uint8Array) => void) {
    this.id = Channel.next++;
    channels.set(this.id, onmessage);
  }
  close(): void {
    channels.delete(this.id);
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

export function channel(onmessage: (bytes: Uint8Array) => void): Channel {
  return new Channel(onmessage);
}

/** The current window. */
export const appWindow = {
  label,
  minimize: () => invoke<null>('shell:minimize'),
  unminimize: () => invoke<null>('shell:unminimize'),
  close: () => invoke<null>('shell:close'),
  toggleMaximize: () => invoke<null>('shell:toggle_maximize'),
  isMaximized: () => invoke<boolean>('shell:is_maximized'),
  isMinimized: () => invoke<boolean>('shell:is_minimized'),
  setFullscreen: (on: boolean) => invoke<null>('shell:set_fullscreen', { on }),
  isFullscreen: () => invoke<boolean>('shell:is_fullscreen'),
  setAlwaysOnTop: (on: boolean) => invoke<null>('shell:set_always_on_top', { on }),
  isAlwaysOnTop: () => invoke<boolean>('shell:is_always_on_top'),
  startDragging: () => invoke<null>('shell:start_dragging'),
  /** Shows or holds back the window's tooltips (held back while a menu of the page is open). */
  setTooltips: (on: boolean) => invoke<null>('shell:tooltips', { on }),
};

/** A native menu entry: an item (a check item when `checked` is given), a submenu, a separator. */
export type MenuItem =
  | { id: Json; label: string; enabled?: boolean; checked?: boolean }
  | { label: string; items: MenuItem[]; enabled?: boolean }
  | { separator: true };

/** Shows a native pop-up menu at page coordinates; resolves with the chosen id, or null. */
export function popupMenu(items: MenuItem[], x: number, y: number): Promise<Json> {
  return invoke<Json>('shell:menu', { items, x: Math.round(x), y: Math.round(y) });
}

export type DialogKind = 'info' | 'warning' | 'error';
export type FileFilter = { name: string; extensions: string[] };

export const dialogs = {
  message: (text: string, o: { title?: string; kind?: DialogKind } = {}) =>
    invoke<null>('shell:message', { text, ...o }),
  /** A question with two buttons; true for `yes`. */
  ask: (text: string, o: { title?: string; kind?: DialogKind; yes?: string; no?: string } = {}) =>
    invoke<boolean>('shell:ask', { text, ...o }),
  /** OK / Cancel; true for OK. */
  confirm: (
    text: string,
    o: { title?: string; kind?: DialogKind; yes?: string; no?: string } = {},
  ) => invoke<boolean>('shell:confirm', { text, ...o }),
  open: (o: {
    title?: string;
    filters?: FileFilter[];
    multiple?: boolean;
    directory?: boolean;
    folder?: string;
  } = {}) => invoke<string | string[] | null>('shell:open', o),
  save: (o: { title?: string; filters?: FileFilter[]; defaultName?: string; folder?: string } = {}) =>
    invoke<string | null>('shell:save', o),
};

/** Files dropped on this window, with their paths. */
export function onDrop(handler: (drop: { paths: string[]; x: number; y: number }) => void) {
  return listen('shell:drop', handler);
}

/** The address of `path` on one of the resource schemes: `<scheme>://localhost/<path>`. */
export function schemeUrl(scheme: 'art' | 'favicon' | 'skin' | 'vis', path: string): string {
  return `${scheme}://localhost/${path.replace(/^\/+/, '')}`;
}

declare global {
  interface Window {
    __dorv?: { invoke: typeof invoke; listen: typeof listen; label: string; timing: typeof timing };
    __dorvAnswer?: (answer: unknown) => void;
    __dorvBytes?: (channel: unknown, data: unknown) => void;
  }
}

if (inShell && typeof window !== 'undefined' && window.top === window) {
  window.__dorv = { invoke, listen, label, timing };
  // Returns nothing: the shell is told only that the script ran.
  window.__dorvAnswer = (answer: unknown) => {
    settle(answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : null);
  };
  window.__dorvBytes = (channel: unknown, data: unknown) => {
    if (typeof channel === 'number' && typeof data === 'string') channels.get(channel)?.(decodeBase64(data));
  };
}
