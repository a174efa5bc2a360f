import { describe, expect, it } from 'vitest';
import { keyAction } from './keys';

describe('player keys', () => {
  it.each([
    ['z', {}, 'previous'], ['Z', {}, 'previous'], ['x', {}, 'play'], ['c', {}, 'pause'],
    ['v', {}, 'stop'], ['b', {}, 'next'], ['s', {}, 'shuffle'], ['R', {}, 'repeat'], ['l', {}, 'open'],
    ['ArrowLeft', {}, 'seekBack'], ['ArrowRight', {}, 'seekForward'], ['ArrowUp', {}, 'volumeUp'],
    ['ArrowDown', {}, 'volumeDown'], [' ', {}, 'playPause'],
    ['ArrowLeft', { inRange: true }, null], ['ArrowUp', { inRange: true }, null],
    [' ', { onButton: true }, null], ['z', { onButton: true }, 'previous'],
    ['z', { naming: true }, null], ['a', {}, null], ['Enter', {}, null], ['F1', {}, null],
  ])('%j with %j -> %s', (key, ctx, action) => expect(keyAction({ key }, ctx)).toBe(action));

  it.each([['ctrlKey'], ['altKey'], ['metaKey']])('leaves keys alone with %s held', (mod) =>
    expect(keyAction({ key: 'z', [mod]: true })).toBeNull(),
  );
});
