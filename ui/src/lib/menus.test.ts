import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';
import { settle } from '../test/settle';

let shell: FakeShell | undefined;

afterEach(() => {
  shell?.uninstall();
  shell = undefined;
});

describe('menus', () => {
  it('hold the tooltips back from the first menu shown until the last one goes', async () => {
    vi.resetModules();
    shell = installFakeShell('library', { 'shell:tooltips': () => null });
    const { hidesTooltips } = await import('./menus');
    const [a, b] = [document.createElement('div'), document.createElement('div')];
    const first = hidesTooltips(a);
    const second = hidesTooltips(b);
    first.destroy();
    first.destroy();
    await settle();
    expect(shell.calls.map((c) => c.args)).toEqual([{ on: false }]);
    second.destroy();
    await settle();
    expect(shell.calls.map((c) => c.args)).toEqual([{ on: false }, { on: true }]);
  });
});
