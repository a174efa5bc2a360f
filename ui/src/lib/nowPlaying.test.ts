import { describe, expect, it } from 'vitest';
import { clock, nowPlayingText, timeText, type Snapshot } from './nowPlaying';

const base: Snapshot = {
  status: 'playing', source: '', title: '', error: '', seconds: 0, duration: null, live: false,
  volume: 0.7,
};

describe('now playing', () => {
  it.each([
    [null, ''], [Number.NaN, ''], [-1, ''], [0, '0:00'], [61.9, '1:01'], [3725, '1:02:05'],
  ])('clock(%s) is %j', (s, text) => expect(clock(s as number | null)).toBe(text));

  it.each([
    [{ source: 'Radio One', title: 'Artist - Song' }, 'Radio One — Artist - Song'],
    [{ source: 'Varno - Tone' }, 'Varno - Tone'],
    [{ status: 'connecting', source: 'Radio One' }, 'Connecting: Radio One'],
    [{ status: 'stopped' }, 'Stopped'],
    [{ status: 'error', error: 'could not open the file' }, 'could not open the file'],
  ])('%j reads %j', (part, text) => expect(nowPlayingText({ ...base, ...part })).toBe(text));

  it('shows the length of files and only the position of live streams', () => {
    expect(timeText({ ...base, seconds: 5, duration: 65 })).toBe('0:05 / 1:05');
    expect(timeText({ ...base, seconds: 5, live: true })).toBe('0:05');
    expect(timeText({ ...base, status: 'stopped', seconds: 5 })).toBe('');
  });
});
