import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';

let fake: FakeShell;
let u: typeof import('./update');
const offer = { version: '1.1.0', current: '1.0.9', date: '2027-01-01', notes: 'Faster.', url: 'https://x/dl' };
const flush = async () => {
  for (let i = 0; i < 8; i++) await Promise.resolve();
};

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.resetModules();
  fake = installFakeShell('main', { 'shell:message': () => null, update_download: () => null });
  u = await import('./update');
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe('update prompt', () => {
  it.each([
    [{ ...offer }, "Varno Durav 1.1.0 is available. You have 1.0.9.\n\nWhat's new:\nFaster.\n\nDownload it now? Your music, playlists and settings are kept when you install it."],
    [{ ...offer, notes: '' }, 'Varno Durav 1.1.0 is available. You have 1.0.9.\n\nDownload it now? Your music, playlists and settings are kept when you install it.'],
  ])('offer text %#', (o, text) => expect(u.offerText(o)).toBe(text));

  it('checks 15 s later, offers the update and downloads on yes', async () => {
    fake.handlers.update_check = () => ({ update: offer, auto: true, current: '1.0.9' });
    fake.handlers['shell:ask'] = () => true;
    u.checkLater();
    vi.advanceTimersByTime(14_999);
    await flush();
    expect(fake.calls).toEqual([]);
    vi.advanceTimersByTime(1);
    await flush();
    expect(fake.calls.map((c) => [c.name, c.name === 'shell:ask' ? { ...(c.args as object), text: '…' } : c.args])).toEqual([
      ['update_check', { force: false }],
      ['shell:ask', { text: '…', title: 'A new Varno Durav is available', kind: 'info', yes: 'Download', no: 'Later' }],
      ['update_download', { url: 'https://x/dl' }],
    ]);
  });

  it('stays silent when the automatic check fails', async () => {
    fake.handlers.update_check = () => {
      throw new Error("Couldn't reach the update server. Check your internet connection.");
    };
    u.checkLater();
    vi.advanceTimersByTime(15_000);
    await flush();
    expect(fake.calls.map((c) => c.name)).toEqual(['update_check']);
  });

  it.each([
    ['none', () => ({ update: null, auto: true, current: '1.0.9' }),
      { text: 'You have the newest Varno Durav (1.0.9).', title: 'Varno Durav is up to date', kind: 'info' }],
    ['a failure', () => {
      throw new Error('The update server answered 503 Service Unavailable.');
    }, { text: 'The update server answered 503 Service Unavailable.', title: "Couldn't check for updates", kind: 'warning' }],
  ])('checkNow with %s says so', async (_name, answer, message) => {
    fake.handlers.update_check = answer;
    await u.checkNow();
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['update_check', { force: true }], ['shell:message', message],
    ]);
  });

  it('checkNow offers an update and does nothing on Later', async () => {
    fake.handlers.update_check = () => ({ update: offer, auto: true, current: '1.0.9' });
    fake.handlers['shell:ask'] = () => false;
    await u.checkNow();
    expect(fake.calls.map((c) => c.name)).toEqual(['update_check', 'shell:ask']);
  });
});
