import { flushSync } from 'svelte';
import { expect, it } from 'vitest';
import type { Snapshot } from '../../lib/engine';
import { Player } from './player.svelte';

const snap = (part: Partial<Snapshot> = {}) => ({
  status: 'playing', source: 'Varno - Tone', title: '', error: '', notice: '', index: 0, count: 1,
  shuffle: false, repeat: 'off', seconds: 10, duration: 100, live: false, volume: 0.7, balance: 0,
  ...part,
}) as Snapshot;

it('the clock and the title reach the page only when their text changes', () => {
  const p = new Player(220);
  const clocks: string[] = [];
  const titles: string[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      clocks.push(p.clock);
    });
    $effect(() => {
      titles.push(p.title);
    });
  });
  flushSync();
  for (const seconds of [10.1, 10.4, 10.9, 11.2, 11.3]) {
    p.snapshot = snap({ seconds, volume: seconds / 20 });
    flushSync();
  }
  p.snapshot = snap({ seconds: 11.5, title: 'Song' });
  flushSync();
  stop();
  expect(clocks).toEqual(['-:--', '0:10', '0:11']);
  expect(titles).toEqual([
    "Varno Durav - the world's radio, free - click here to tune in",
    'Varno - Tone (1:40)',
    'Song (Varno - Tone) (1:40)',
  ]);
});
