import { describe, expect, it } from 'vitest';
import { replacesTaken } from './nameBox';

describe('name box', () => {
  it.each([
    ['Evening', ['evening'], true], ['  EVENING ', ['Evening'], true], ['Evening 2', ['Evening'], false],
    ['', [''], false], ['   ', ['Work'], false], ['Work', [], false],
  ])('%j against %j replaces: %s', (text, taken, yes) => expect(replacesTaken(text, taken)).toBe(yes));
});
