import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';

let fake: FakeShell;
afterEach(() => {
  fake.uninstall();
  document.body.innerHTML = '';
});

async function setup(label = 'playlist') {
  vi.resetModules();
  fake = installFakeShell(label, {
    drag_start: () => null,
    drag_end: () => null,
    window_shade: () => null,
  });
  const { windowDrag } = await import('./windowDrag');
  const node = document.createElement('div');
  node.innerHTML = '<span class="t">Title</span><button>x</button><i data-control>c</i>';
  document.body.append(node);
  Object.defineProperty(node, 'offsetHeight', { value: 30 });
  node.getBoundingClientRect = () => ({ top: 0, left: 0, bottom: 30, right: 200, width: 200, height: 30, x: 0, y: 0, toJSON() {} });
  return { node, windowDrag };
}

const pointer = (type: string, x: number, y: number, target: Element, button = 0) =>
  target.dispatchEvent(
    new PointerEvent(type, { bubbles: true, button, screenX: x, screenY: y, pointerId: 1 }),
  );
const names = () => fake.calls.map((c) => c.name);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('windowDrag', () => {
  it('starts, moves by screen offsets and ends a drag', async () => {
    const { node, windowDrag } = await setup();
    fake.handlers.drag_move = () => null;
    windowDrag(node);
    pointer('pointerdown', 100, 50, node.querySelector('.t')!);
    pointer('pointermove', 110, 45, node);
    await settle();
    pointer('pointerup', 110, 45, node);
    await settle();
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['drag_start', {}], ['drag_move', { dx: 10, dy: -5 }], ['drag_end', {}],
    ]);
  });

  it.each([
    ['a button', 'button', 0], ['a data-control element', 'i', 0], ['the secondary button', '.t', 2],
  ])('does not drag from %s', async (_what, selector, button) => {
    const { node, windowDrag } = await setup();
    windowDrag(node);
    pointer('pointerdown', 1, 1, node.querySelector(selector)!, button);
    pointer('pointermove', 9, 9, node);
    pointer('pointerup', 9, 9, node);
    await settle();
    expect(names()).toEqual([]);
  });

  it('keeps one drag_move in flight and sends the newest offset after it', async () => {
    const { node, windowDrag } = await setup();
    // The fake shell answers in a later microtask, as the real bridge does.
    fake.handlers.drag_move = () => null;
    windowDrag(node);
    pointer('pointerdown', 0, 0, node);
    // Three moves before the first answer arrives: one call now, one with the newest offset after.
    pointer('pointermove', 1, 1, node);
    pointer('pointermove', 2, 2, node);
    pointer('pointermove', 3, 4, node);
    expect(fake.calls.filter((c) => c.name === 'drag_move').map((c) => c.args)).toEqual([
      { dx: 1, dy: 1 },
    ]);
    await settle();
    await settle();
    expect(fake.calls.filter((c) => c.name === 'drag_move').map((c) => c.args)).toEqual([
      { dx: 1, dy: 1 }, { dx: 3, dy: 4 },
    ]);
  });

  it('hands the drag to the window manager when the back end has no drag_start', async () => {
    const { node, windowDrag } = await setup();
    delete fake.handlers.drag_start;
    fake.handlers['shell:start_dragging'] = () => null;
    windowDrag(node);
    pointer('pointerdown', 0, 0, node);
    await settle();
    pointer('pointermove', 5, 5, node);
    pointer('pointerup', 5, 5, node);
    await settle();
    expect(names()).toEqual(['drag_start', 'shell:start_dragging']);
  });

  it.each([
    ['playlist', 29, { bar: 30 }],
    ['playlist', 30, { bar: 30 }],
    ['playlist', 31, null],
    ['main', 10, null],
  ])('a double-click in %s at %s px folds to %j', async (label, y, args) => {
    const { node, windowDrag } = await setup(label);
    windowDrag(node);
    node.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientY: y }));
    await settle();
    expect(fake.calls.map((c) => c.args)).toEqual(args ? [args] : []);
  });

  it('takes the bar option over the node height, and ignores buttons', async () => {
    const { node, windowDrag } = await setup();
    windowDrag(node, { bar: 14.2 });
    node.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientY: 20 }));
    node.querySelector('button')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientY: 2 }));
    node.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientY: 3 }));
    await settle();
    expect(fake.calls.map((c) => c.args)).toEqual([{ bar: 15 }]);
  });
});
