import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';

type ShellModule = typeof import('./shell');

let fake: FakeShell | null = null;

async function load(label?: string): Promise<ShellModule> {
  vi.resetModules();
  if (label) fake = installFakeShell(label);
  return import('./shell');
}

afterEach(() => {
  fake?.uninstall();
  fake = null;
  delete window.__dorv;
  delete window.__dorvAnswer;
  location.hash = '';
});

describe('outside the shell', () => {
  it('knows it is not in the shell and takes the label from the route', async () => {
    location.hash = '#playlist';
    const shell = await load();
    expect(shell.inShell).toBe(false);
    expect(shell.label).toBe('playlist');
    expect(window.__dorv).toBeUndefined();
    await expect(shell.invoke('play')).rejects.toBe('not running in the Varno Durav shell');
  });

  it('falls back to main for an unknown route', async () => {
    location.hash = '#nowhere';
    expect((await load()).label).toBe('main');
  });
});

describe('in the shell', () => {
  let shell: ShellModule;
  beforeEach(async () => {
    shell = await load('eq');
  });

  it('takes its label from the bridge and offers window.__dorv', () => {
    expect(shell.inShell).toBe(true);
    expect(shell.label).toBe('eq');
    expect(window.__dorv?.label).toBe('eq');
    expect(window.__dorv?.invoke).toBe(shell.invoke);
  });

  it('round trips values and error texts, matching answers by id', async () => {
    fake!.handlers.get_setting = (args) => ({ key: args.key, n: [1, 2.5] });
    fake!.handlers.fails = () => {
      throw new Error('that file is not there any more');
    };
    const [a, b, c] = await Promise.allSettled([
      shell.invoke('get_setting', { key: 'volume' }),
      shell.invoke('fails'),
      shell.invoke('Play'),
    ]);
    expect(a).toEqual({ status: 'fulfilled', value: { key: 'volume', n: [1, 2.5] } });
    expect(b).toEqual({ status: 'rejected', reason: 'that file is not there any more' });
    expect(c).toEqual({ status: 'rejected', reason: 'Command Play not found' });
    expect(fake!.calls.map((x) => x.name)).toEqual(['get_setting', 'fails', 'Play']);
  });

  it('takes a large answer from the shell\'s script, once, for a waiting call only', async () => {
    fake!.handlers.library_tracks = () => new Promise(() => {});
    const pending = shell.invoke('library_tracks', {}); // the module's first call: id 1
    const answer = window.__dorvAnswer!;
    expect(answer({ id: 7, ok: ['not waited for'] })).toBeUndefined();
    expect(answer(null)).toBeUndefined();
    expect(answer({ id: 1, ok: [{ title: 'é' }] })).toBeUndefined();
    answer({ id: 1, ok: ['too late'] });
    await expect(pending).resolves.toEqual([{ title: 'é' }]);
    const failing = shell.invoke('library_tracks', {});
    answer({ id: 2, part: [1] });
    answer({ id: 2, error: 'database is gone' });
    await expect(failing).rejects.toBe('database is gone');
  });

  it('joins an array answer sent in parts, in order, and refuses one short of a part', async () => {
    fake!.handlers.library_tracks = () => new Promise(() => {});
    const answer = window.__dorvAnswer!;
    const whole = shell.invoke('library_tracks', {}); // id 1
    answer({ id: 1, part: [{ n: 1 }, [2]] });
    answer({ id: 1, part: [3] });
    answer({ id: 1, parts: 2, ok: [4, 5] });
    await expect(whole).resolves.toEqual([{ n: 1 }, [2], 3, 4, 5]);
    const lastEmpty = shell.invoke('library_tracks', {}); // id 2
    answer({ id: 2, part: ['a'] });
    answer({ id: 2, parts: 1, ok: [] });
    await expect(lastEmpty).resolves.toEqual(['a']);
    const short = shell.invoke('library_tracks', {}); // id 3
    answer({ id: 3, part: ['a'] });
    answer({ id: 3, parts: 2, ok: ['c'] });
    await expect(short).rejects.toBe('the answer reached the page cut short');
  });

  it('sends and receives raw bytes', async () => {
    fake!.handlers.echo = () => new Uint8Array([0, 255, 7]);
    const answer = await shell.invoke('echo', new Uint8Array([1, 2, 3]));
    expect(answer).toEqual(new Uint8Array([0, 255, 7]));
    expect(fake!.calls[0].bytes).toBe('AQID');
  });

  it('delivers events to listeners until they unsubscribe', () => {
    const seen: unknown[] = [];
    const stop = shell.listen('library', (p) => seen.push(p));
    fake!.emit('library', { scanning: true });
    fake!.emit('other', 1);
    stop();
    fake!.emit('library', { scanning: false });
    expect(seen).toEqual([{ scanning: true }]);
  });

  it('routes channel bytes by id and serialises channels for the back end', async () => {
    const got: number[][] = [];
    const ch = shell.channel((b) => got.push([...b]));
    const other = shell.channel(() => got.push([-1]));
    fake!.handlers.subscribe = () => null;
    await shell.invoke('subscribe', { onFrame: ch });
    expect(fake!.calls[0].args).toEqual({ onFrame: `__CHANNEL__:${ch.id}` });
    fake!.sendBytes(ch.id, 'AQI=');
    window.__dorvBytes?.(String(ch.id), 'AQI=');
    window.__dorvBytes?.(ch.id, null);
    ch.close();
    fake!.sendBytes(ch.id, 'AQI=');
    expect(got).toEqual([[1, 2]]);
    other.close();
  });

  it('sends window operations, menus and dialogs as shell commands', async () => {
    for (const name of ['shell:set_fullscreen', 'shell:menu', 'shell:ask', 'shell:open'])
      fake!.handlers[name] = () => null;
    await shell.appWindow.setFullscreen(true);
    await shell.popupMenu([{ id: 'a', label: 'Add' }, { separator: true }], 10.6, 20.2);
    await shell.dialogs.ask('Download it now?', { title: 'New', yes: 'Download', no: 'Later' });
    await shell.dialogs.open({ filters: [{ name: 'Audio', extensions: ['mp3'] }], multiple: true });
    expect(fake!.calls).toEqual([
      { name: 'shell:set_fullscreen', args: { on: true } },
      { name: 'shell:menu', args: { items: [{ id: 'a', label: 'Add' }, { separator: true }], x: 11, y: 20 } },
      { name: 'shell:ask', args: { text: 'Download it now?', title: 'New', yes: 'Download', no: 'Later' } },
      { name: 'shell:open', args: { filters: [{ name: 'Audio', extensions: ['mp3'] }], multiple: true } },
    ]);
  });

  it('ignores malformed bridge texts', () => {
    const seen: unknown[] = [];
    shell.listen('x', (p) => seen.push(p));
    document.dispatchEvent(new CustomEvent('dorv:event', { detail: '{' }));
    document.dispatchEvent(new CustomEvent('dorv:reply', { detail: '{"id":999,"ok":1}' }));
    expect(seen).toEqual([]);
  });
});

describe('helpers', () => {
  it('builds scheme addresses in one form', async () => {
    const { schemeUrl } = await load();
    expect(schemeUrl('art', '0123456789abcdef')).toBe('art://localhost/0123456789abcdef');
    expect(schemeUrl('vis', '/milk/index.html')).toBe('vis://localhost/milk/index.html');
    expect(schemeUrl('favicon', encodeURIComponent('https://x.test/i.png'))).toBe(
      'favicon://localhost/https%3A%2F%2Fx.test%2Fi.png',
    );
  });

  it('base64 round trips large byte arrays', async () => {
    const { encodeBase64, decodeBase64 } = await load();
    const big = new Uint8Array(70000).map((_, i) => (i * 7) & 255);
    expect(decodeBase64(encodeBase64(big))).toEqual(big);
  });
});
