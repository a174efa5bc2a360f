// When the package page's loop may stop: nothing plays and the samples have stood still for a
// while. The tap keeps sending the same samples slowly while nothing sounds, and a station that
// is still connecting sends frames too, so only a change of the samples counts as sound.
import { sameSamples, type PcmFrame } from '../../lib/pcm';
import type { PlayState } from './protocol';

export const REST_MS = 2000;

export class RestWatch {
  #lastFrame: PcmFrame | null = null;
  #changedAt: number;
  #play: PlayState | null = null;

  constructor(now: number) {
    this.#changedAt = now;
  }

  /** A sample frame came at `now`; true when its samples differ from the previous frame's. */
  frame(frame: PcmFrame, now: number): boolean {
    const changed = !sameSamples(this.#lastFrame, frame);
    this.#lastFrame = frame;
    if (changed) this.#changedAt = now;
    return changed;
  }

  /** A new play state; true when what a page shows of it (the playing flag, the title) changed. */
  play(play: PlayState): boolean {
    const before = this.#play;
    this.#play = play;
    return before === null || before.playing !== play.playing || before.title !== play.title;
  }

  /** Whether the loop may stop at `now`. */
  due(now: number): boolean {
    return !this.#play?.playing && now - this.#changedAt >= REST_MS;
  }
}
