import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';
import { baseName, formatTime, nextRepeat, songLabel } from './engine';

describe('formatTime', () => {
  it.each([
    [0, '0:00'], [59.99, '0:59'], [75.9, '1:15'], [3600, '60:00'], [9000, '150:00'], [-3, '0:00'],
    [Number.NaN, '0:00'],
  ])('%s -> %s', (s, text) => expect(formatTime(s)).toBe(text));
});

describe('nextRepeat', () => {
  it.each([
    ['off', 'all'], ['all', 'one'], ['one', 'off'], ['ONE', 'off'], ['', 'off'], [undefined, 'off'],
  ])('%s -> %s', (mode, next) => expect(nextRepeat(mode)).toBe(next));
});

describe('songLabel and baseName', () => {
  it.each([
    [{ artist: 'Varno', title: 'Tone' }, 'Varno - Tone'],
    [{ artist: '', title: 'Tone' }, 'Tone'],
  ])('songLabel %j', (t, text) => expect(songLabel(t)).toBe(text));

  it.each([
    ['C:\\Music\\a.mp3', 'a.mp3'], ['/home/u/b.flac', 'b.flac'], ['/home/u/', ''], ['c.ogg', 'c.ogg'],
    ['/a\\b/c.wav', 'c.wav'],
  ])('baseName %s', (path, name) => expect(baseName(path)).toBe(name));
});

describe('openFiles', () => {
  let fake: FakeShell;
  afterEach(() => fake.uninstall());

  async function load(chosen: unknown, playFails = false) {
    vi.resetModules();
    fake = installFakeShell('main', {
      'shell:open': () => chosen,
      play_files: () => {
        if (playFails) throw new Error('could not read the playlist');
        return null;
      },
    });
    return import('./engine');
  }

  it('offers one Music filter of music then playlist files and plays the chosen ones', async () => {
    const engine = await load(['/m/a.mp3', '/m/b.pls']);
    await engine.openFiles();
    expect(fake.calls[0]).toEqual({
      name: 'shell:open',
      args: {
        multiple: true,
        filters: [{
          name: 'Music',
          extensions: ['mp3', 'flac', 'wav', 'm4a', 'm4b', 'aac', 'ogg', 'oga', 'opus', 'aiff',
            'aif', 'm3u', 'm3u8', 'pls'],
        }],
      },
      bytes: undefined,
    });
    expect(fake.calls[1]).toMatchObject({ name: 'play_files', args: { paths: ['/m/a.mp3', '/m/b.pls'] } });
  });

  it.each([[null], [[]]])('does nothing when the dialog gives %j', async (chosen) => {
    const engine = await load(chosen);
    await engine.openFiles();
    expect(fake.calls.map((c) => c.name)).toEqual(['shell:open']);
  });

  it('passes a failure of play_files to the caller', async () => {
    const engine = await load(['/m/x.m3u'], true);
    await expect(engine.openFiles()).rejects.toBe('could not read the playlist');
  });
});
