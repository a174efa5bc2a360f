// The player's keyboard table, shared by both looks.

export type PlayerAction =
  | 'previous' | 'play' | 'pause' | 'stop' | 'next' | 'shuffle' | 'repeat' | 'open'
  | 'seekBack' | 'seekForward' | 'volumeUp' | 'volumeDown' | 'playPause';

const LETTERS: Record<string, PlayerAction> = {
  z: 'previous', x: 'play', c: 'pause', v: 'stop', b: 'next', s: 'shuffle', r: 'repeat', l: 'open',
};
const ARROWS: Record<string, PlayerAction> = {
  ArrowLeft: 'seekBack', ArrowRight: 'seekForward', ArrowUp: 'volumeUp', ArrowDown: 'volumeDown',
};

export type KeyContext = {
  /** Focus is in one of the view's range inputs (the original look keeps arrows for it). */
  inRange?: boolean;
  /** Focus is on a button (the original look keeps Space for it). */
  onButton?: boolean;
  /** The layout name field is open. */
  naming?: boolean;
};

type KeyLike = { key: string; ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean };

/** The action of a key press, or null when the player leaves the key alone. */
export function keyAction(e: KeyLike, ctx: KeyContext = {}): PlayerAction | null {
  if (e.ctrlKey || e.altKey || e.metaKey || ctx.naming) return null;
  if (e.key.length === 1 && LETTERS[e.key.toLowerCase()]) return LETTERS[e.key.toLowerCase()];
  if (ARROWS[e.key]) return ctx.inRange ? null : ARROWS[e.key];
  if (e.key === ' ' || e.key === 'Spacebar') return ctx.onButton ? null : 'playPause';
  return null;
}
