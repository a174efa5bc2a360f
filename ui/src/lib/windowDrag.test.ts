import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';

let fake: FakeShell;
afterEach(() => {
  fake.uninstall();
  document.body.innerHTML = '';
});

// Where the shell's root-window pointer is; the events' own screen positions are stale.
let root = { x: 0, y: 0 };

async function setup(label = 'playlist') {
  vi.resetModules();
  root = { x: 0, y: 0 };
  fake = installFakeShell(label, {
    drag_start: () => null,
    drag_end: () => null,
    window_shade: () => null,
    'shell:pointer': () => ({ ...root }),
  });
  const { windowDrag } = await import('./windowDrag');
  const node = document.createElement('div');
  node.innerHTML = '<span class="t">Title</span><button>x</button><i data-control>c</i>';
  document.body.append(node);
  Object.defineProperty(node, 'offsetHeight', { value: 30, configurable: true });
  node.getBoundingClientRect = () => ({ top: 0, left: 0, bottom: 30, right: 200, width: 200, height: 30, x: 0, y: 0, toJSON() {} });
  return { node, windowDrag };
}

const pointer = (type: string, x: number, y: number, target: Element, button = 0) =>
  target.dispatchEvent(
    new PointerEvent(type, { bubbles: true, button, screenX: x, screenY: y, pointerId: 1 }),
  );
const names = () => fake.calls.map((c) => c.name).filter((n) => n !== 'shell:pointer');
const moves = () => fake.calls.filter((c) => c.name === 'drag_move').map((c) => c.args);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('windowDrag', () => {
  it("starts, moves by the root pointer's offsets from its start and ends a drag", async () => {
    const { node, windowDrag } = await setup();
    fake.handlers.drag_move = () => null;
    windowDrag(node);
    root = { x: 500, y: 300 };
    pointer('pointerdown', 100, 50, node.querySelector('.t')!);
    await settle();
    // Dragged up and left: the page's screen positions lag the moving window.
    for (const [x, y] of [[490, 280], [470, 240]]) {
      root = { x, y };
      pointer('pointermove', 100, 50, node);
      await settle();
      await settle();
    }
    pointer('pointerup', 100, 50, node);
    await settle();
    expect(fake.calls.filter((c) => c.name !== 'shell:pointer').map((c) => [c.name, c.args])).toEqual([
      ['drag_start', {}], ['drag_move', { dx: -10, dy: -20 }], ['drag_move', { dx: -30, dy: -60 }],
      ['drag_end', {}],
    ]);
  });

  it("falls back to the events' screen positions where the shell has no pointer", async () => {
    const { node, windowDrag } = await setup();
    fake.handlers.drag_move = () => null;
    delete fake.handlers['shell:pointer'];
    windowDrag(node);
    pointer('pointerdown', 100, 50, node.querySelector('.t')!);
    pointer('pointermove', 110, 45, node);
    await settle();
    await settle();
    expect(moves()).toEqual([{ dx: 10, dy: -5 }]);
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
    // The first move's answer is held back until the test lets it go.
    let answer = () => {};
    fake.handlers.drag_move = () => new Promise<null>((r) => (answer = () => r(null)));
    windowDrag(node);
    pointer('pointerdown', 0, 0, node);
    await settle();
    root = { x: 1, y: 1 };
    pointer('pointermove', 1, 1, node);
    await settle();
    await settle();
    // Three moves before the first answer arrives: one call now, one with the newest offset after.
    for (const [x, y] of [[2, 2], [3, 4]]) {
      root = { x, y };
      pointer('pointermove', x, y, node);
      await settle();
    }
    expect(moves()).toEqual([{ dx: 1, dy: 1 }]);
    fake.handlers.drag_move = () => null;
    answer();
    for (let i = 0; i < 4; i++) await settle();
    expect(moves()).toEqual([{ dx: 1, dy: 1 }, { dx: 3, dy: 4 }]);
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

  it('folds at the drawn height of a zoomed frame, not its own pixels', async () => {
    const { node, windowDrag } = await setup();
    // A classic frame: 20 pixels of its own, drawn 40 high.
    Object.defineProperty(node, 'offsetHeight', { value: 20 });
    node.getBoundingClientRect = () => ({ top: 0, left: 0, bottom: 40, right: 200, width: 200, height: 40, x: 0, y: 0, toJSON() {} });
    windowDrag(node);
    node.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientY: 35 }));
    await settle();
    expect(fake.calls.map((c) => c.args)).toEqual([{ bar: 40 }]);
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
