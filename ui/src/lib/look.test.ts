import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';

let fake: FakeShell | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

async function look(handler?: () => unknown, reload = () => {}) {
  vi.resetModules();
  fake = installFakeShell('main', handler ? { skin_state: handler } : {});
  return (await import('./look')).startLook(reload);
}

describe('start-up look', () => {
  // First: the listeners of pages started by later cases stay on the document.
  it('reloads on a skin event with another look only', async () => {
    const reload = vi.fn();
    expect(await look(() => ({ look: 'original' }), reload)).toBe('original');
    fake!.emit('skin', { look: 'original', current: 'Blue' });
    expect(reload).not.toHaveBeenCalled();
    fake!.emit('skin', { look: 'classic' });
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['original', () => ({ look: 'original' }), 'original'],
    ['classic', () => ({ look: 'classic' }), 'classic'],
    ['none', () => ({}), 'classic'],
    ['a failure', () => {
      throw new Error('skins are not ready');
    }, 'classic'],
    ['no skin commands at all', undefined, 'original'],
  ])('%s gives %s', async (_name, handler, expected) => expect(await look(handler)).toBe(expected));

});
