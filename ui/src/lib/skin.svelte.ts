// The classic skin in the page: a store mirroring the back end's skin state, the addresses of
// the skin's bitmaps and the CSS that shows one sprite of them.
import { inShell, invoke, listen } from './shell';
import type { Position, Sprite } from './skinSprites';
import './skin.css';

export * from './skinSprites';
export { textGlyph } from './skinGlyphs';

export type PlaylistColors = {
  normal: string;
  current: string;
  normal_bg: string;
  selected_bg: string;
  font: string;
};

export type SkinState = {
  look: 'classic' | 'original';
  current: string | null;
  installed: unknown[];
  version: number;
  colors: PlaylistColors;
  vis: string[];
  /** The bitmaps the skin in use has itself; the others are the built-in skin's. */
  bitmaps: string[];
};

export const skinStore: SkinState = $state({
  look: 'classic',
  current: null,
  installed: [],
  version: 0,
  colors: {
    normal: '#00E000',
    current: '#FFFFFF',
    normal_bg: '#000000',
    selected_bg: '#1E3A8A',
    font: 'Arial',
  },
  vis: [],
  bitmaps: [],
});

declare global {
  interface Window {
    __DORV_SKIN_BASE__?: string;
  }
}

type Base = { base: string; png: boolean };

/** Where the bitmaps come from: a page-defined base, the skin scheme, or the built-in files. */
export function skinBase(
  defined = typeof window !== 'undefined' ? window.__DORV_SKIN_BASE__ : undefined,
  shell = inShell,
  agent = typeof navigator !== 'undefined' ? navigator.userAgent : '',
): Base {
  if (defined !== undefined) return { base: defined, png: true };
  if (shell) return { base: agent.includes('Windows') ? 'http://skin.localhost/' : 'skin://localhost/', png: false };
  return { base: '/assets/skins/dorv-default/', png: true };
}

const BASE = skinBase();

/** Copies the keys of a skin state (or event payload) into the store. */
export function mergeSkin(state: unknown): void {
  if (!state || typeof state !== 'object') return;
  const into = skinStore as Record<string, unknown>;
  for (const [key, value] of Object.entries(state)) into[key] = value;
}

let started = false;

/** Starts following the back end's skin, once per page and only inside the shell. */
export function initSkin(): void {
  if (started || !inShell || window.__DORV_SKIN_BASE__ !== undefined) return;
  started = true;
  invoke('skin_state').then(mergeSkin, () => {});
  listen('skin', mergeSkin);
}

/** The address of one bitmap, with the skin's version so a new skin is fetched anew. */
export function skinBitmapAddress(name: string, base: Base = BASE): string {
  return `${base.base}${name}${base.png ? '.png' : ''}?v=${skinStore.version}`;
}

/** A CSS url() of one bitmap. */
export function skinBitmapUrl(name: string): string {
  return `url("${skinBitmapAddress(name)}")`;
}

/** CSS declarations showing a sprite of a bitmap, at a position when one is given. */
export function spriteStyle(name: string, sprite: Sprite, at?: Position | Sprite): string {
  const [x, y, w, h] = sprite;
  let css = `background-image: ${skinBitmapUrl(name)}; background-position: ${-x}px ${-y}px; width: ${w}px; height: ${h}px;`;
  if (at) css += ` left: ${at[0]}px; top: ${at[1]}px;`;
  return css;
}

/** The "--down" custom property of a button: where its pressed sprite lies. */
export function downStyle(sprite: Sprite | Position): string {
  return ` --down: ${-sprite[0]}px ${-sprite[1]}px;`;
}
