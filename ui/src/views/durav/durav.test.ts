import { describe, expect, it } from 'vitest';
import { faviconUrl, flagEmoji, menuSong, stationFormat, stationTags, timerText } from './durav';

describe('station texts', () => {
  it.each([
    ['de', '🇩🇪'],
    ['GB', '🇬🇧'],
    ['', ''],
    ['D', ''],
    ['DEU', ''],
    ['é1', ''],
  ])('flag of %j', (code, flag) => expect(flagEmoji(code)).toBe(flag));

  it.each([
    ['MP3', 128, 'MP3 128k'],
    ['UNKNOWN', 64, '64k'],
    ['', 0, ''],
    ['AAC+', 0, 'AAC+'],
  ])('format of %j %d', (codec, bitrate, text) => expect(stationFormat({ codec, bitrate })).toBe(text));

  it('splits tags at commas, trimmed, empty ones dropped', () => {
    expect(stationTags({ tags: ' jazz,, smooth jazz ,lounge,' })).toEqual(['jazz', 'smooth jazz', 'lounge']);
    expect(stationTags({ tags: '' })).toEqual([]);
  });

  it('cuts songs past 40 characters for menus', () => {
    const song = 'x'.repeat(50);
    expect(menuSong(song)).toBe('x'.repeat(39) + '…');
    expect(menuSong('y'.repeat(40))).toBe('y'.repeat(40));
  });

  it('addresses icons through the favicon scheme, encoded whole', () => {
    expect(faviconUrl({ favicon: 'https://a.example/i.png?x=1&y=2' })).toBe(
      'favicon://localhost/https%3A%2F%2Fa.example%2Fi.png%3Fx%3D1%26y%3D2',
    );
    expect(faviconUrl({ favicon: '' })).toBe(null);
  });

  it('writes the timer button', () => {
    const alarm = { on: true, time: '07:30', daily: false, station: null };
    expect(timerText(null, null)).toBe('⏾ Sleep');
    expect(timerText({ sleep_left: 61, alarm }, 61)).toBe('⏾ 2 min · ⏰ 07:30');
    expect(timerText({ sleep_left: null, alarm: { ...alarm, on: false } }, null)).toBe('⏾ Sleep');
  });
});
