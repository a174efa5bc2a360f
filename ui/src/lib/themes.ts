// Colour themes of the original look: the stylesheets read every palette colour through a
// "--c-<hex>" custom property; a theme sets those properties on the body, the first removes them.

export type Theme = {
  id: string;
  name: string;
  accent: number;
  vivid: number;
  tint: number;
  tintAmount: number;
  lift?: number;
};

export const THEMES: Theme[] = [
  { id: '', name: 'Varno Original', accent: 110, vivid: 1, tint: 0, tintAmount: 0 },
  { id: 'midnight', name: 'Varno Midnight', accent: 200, vivid: 0.8, tint: 218, tintAmount: 0.16, lift: 0.06 },
  { id: 'amber', name: 'Varno Amber', accent: 36, vivid: 0.85, tint: 30, tintAmount: 0.09 },
  { id: 'dusk', name: 'Varno Dusk', accent: 340, vivid: 0.55, tint: 275, tintAmount: 0.12, lift: 0.1 },
  { id: 'graphite', name: 'Varno Graphite', accent: 210, vivid: 0.08, tint: 215, tintAmount: 0.04, lift: 0.14 },
];

export const THEME_KEY = 'dorv.theme';

export const PALETTE = [
  '000', '0000', '0008', '000a', '000b', '000d', '041', '080808', '0a0a0a', '0c0c0c', '0e0e0e',
  '0fa801', '0fbc01', '0fbc0180', '0fd400', '111', '111e', '141414', '151515', '191919', '1a1a1a',
  '1c1c1c', '1d4a18', '1d6a14', '1f5a17', '222', '262626', '2a1512', '2a2a2a', '2b2b2b', '2c2c2c',
  '2d5a27', '2f6b28', '333', '383838', '3a3a3a', '3c7a33', '444', '4a4a4a', '4bd83a', '555',
  '57e544', '57e544b0', '5a5a5a', '666', '6a6a6a', '777', '7d9c78', '888', '8a8a8a', '969696',
  '999', '9a9a9a', 'aaa', 'b5b5b5', 'bbb', 'cfcfcf', 'cfe8cb', 'd8c37a', 'ddd', 'e0e05a', 'e8e8e8',
  'eee', 'f2f2f2', 'f5c542', 'ff8a7a', 'fff',
];

/** Hue (degrees), saturation, lightness and alpha of a palette hex of 3, 4, 6 or 8 digits. */
export function hexToHsl(hex: string): [number, number, number, number] {
  const full = hex.length <= 4 ? [...hex].map((c) => c + c).join('') : hex;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255);
  const a = full.length === 8 ? parseInt(full.slice(6, 8), 16) / 255 : 1;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l, a];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = 60 * ((g - b) / d + (g < b ? 6 : 0));
  else if (max === g) h = 60 * ((b - r) / d + 2);
  else h = 60 * ((r - g) / d + 4);
  return [h, s, l, a];
}

/** The CSS colour an HSL colour becomes under a theme. */
export function recolor(theme: Theme, h: number, s: number, l: number, a = 1): string {
  const alpha = a < 1 ? ` / ${a.toFixed(3)}` : '';
  if (s > 0.2 && h >= 60 && h <= 165) {
    const lift = l > 0.3 ? Math.min(0.92, l + (theme.lift ?? 0)) : l;
    const hue = (theme.accent + h - 110 + 360) % 360;
    return `hsl(${hue} ${(s * theme.vivid * 100).toFixed(1)}% ${(lift * 100).toFixed(1)}%${alpha})`;
  }
  if (s <= 0.2) {
    const sat = theme.tintAmount * 100 * (1 - Math.abs(l - 0.45));
    return `hsl(${theme.tint} ${sat.toFixed(1)}% ${(l * 100).toFixed(1)}%${alpha})`;
  }
  return `hsl(${h} ${s * 100}% ${l * 100}%${alpha})`;
}

function storedId(): string {
  try {
    return localStorage.getItem(THEME_KEY) ?? '';
  } catch {
    return '';
  }
}

/** The theme whose id is stored, the first one when none matches. */
export function currentTheme(): Theme {
  const id = storedId();
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

/** Sets (or, for the first theme, removes) the palette properties on the body. */
export function applyTheme(theme: Theme): void {
  const style = document.body.style;
  for (const hex of PALETTE) {
    if (theme.id) style.setProperty(`--c-${hex}`, recolor(theme, ...hexToHsl(hex)));
    else style.removeProperty(`--c-${hex}`);
  }
  document.body.dataset.theme = theme.id;
  for (const fn of watchers) fn(theme);
}

const watchers = new Set<(theme: Theme) => void>();

/** Calls `fn` with each theme applied from now on; returns the unsubscriber. */
export function onTheme(fn: (theme: Theme) => void): () => void {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

let following = false;

/** Applies the current theme now and again whenever another window stores a new one. */
export function followTheme(): void {
  applyTheme(currentTheme());
  if (following) return;
  following = true;
  window.addEventListener('storage', (e) => {
    if (e.key === THEME_KEY) applyTheme(currentTheme());
  });
}

/** Stores the theme id and recolours this page at once. */
export function setTheme(id: string): void {
  try {
    localStorage.setItem(THEME_KEY, id);
  } catch {
    // Without storage the choice still applies to this page.
  }
  applyTheme(currentTheme());
}
