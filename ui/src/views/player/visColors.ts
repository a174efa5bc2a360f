// The original player's 24 mini-visualizer colours, made from the current colour theme.
import { recolor, type Theme } from '../../lib/themes';

export function visColors(theme: Theme): string[] {
  const hsl = (h: number, s: number, l: number) => recolor(theme, h, s, l);
  const bars = Array.from({ length: 16 }, (_, k) => hsl(110 - 5 * k, 0.75, 0.62 - 0.022 * k));
  return [
    '#000000',
    hsl(120, 0.4, 0.07),
    ...bars,
    '#ffffff',
    hsl(114, 1, 0.88),
    hsl(110, 0.8, 0.72),
    hsl(110, 0.76, 0.58),
    hsl(110, 0.64, 0.37),
    hsl(110, 0.76, 0.58),
  ];
}
