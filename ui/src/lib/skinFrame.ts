// The geometry and colours of the classic title frame of a secondary window.
import { frameTitleWidth } from './skinGlyphs';
import { cssString } from './skinFont';
import type { PlaylistColors } from './skin.svelte';

export type FrameLayout = { width: number; tiles: number; titleWidth: number; gap: number; gapLeft: number };

/** The frame of a window `innerWidth` screen pixels wide (skin pixels are two screen pixels). */
export function frameLayout(innerWidth: number, title: string): FrameLayout {
  const width = Math.max(100, Math.ceil(innerWidth / 2));
  const titleWidth = frameTitleWidth(title);
  const gap = titleWidth + 12;
  return {
    width,
    tiles: Math.max(0, Math.ceil((width - 50) / 25)),
    titleWidth,
    gap,
    gapLeft: Math.round((width - gap) / 2),
  };
}

/** The title's colour: the skin's playlist colours for an added skin, our own for the built-in. */
export function frameTitleColour(colors: PlaylistColors, current: string | null, focused: boolean): string {
  if (current !== null) return focused ? colors.current : colors.normal;
  return focused ? '#f4f0e0' : '#a0a0b0';
}

/** The body's custom properties carrying the playlist colours into the museum stylesheet. */
export function paletteProperties(colors: PlaylistColors): [string, string][] {
  return [
    ['--pl-normal', colors.normal],
    ['--pl-current', colors.current],
    ['--pl-bg', colors.normal_bg],
    ['--pl-sel', colors.selected_bg],
    ['--pl-font', `${cssString(colors.font)}, Arial, sans-serif`],
  ];
}
