import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fake_shell';
import { settle } from '../test/settle';
import {
  balanceFrame, digitSprite, eqSliderFrame, levelFrame, mainSprites, skinBase, skinBitmapAddress,
  skinStore, spriteStyle, textGlyph, timeBitmap, timeParts, volumeFrame,
} from './skin.svelte';
import { frameLayout, frameTitleColour, paletteProperties } from './skinFrame';
import { frameGlyph, frameTitleWidth } from './skinGlyphs';

describe('bitmap addresses', () => {
  it.each([
    ['a page base', 'https://x.test/s/', false, '', 'https://x.test/s/main.png?v=0'],
    ['the shell', undefined, true, 'Mozilla/5.0 (X11; Linux x86_64)', 'skin://localhost/main?v=0'],
    ['the shell on Windows', undefined, true, 'Mozilla/5.0 (Windows NT 10.0)', 'http://skin.localhost/main?v=0'],
    ['no shell', undefined, false, '', '/assets/skins/dorv-default/main.png?v=0'],
  ])('%s', (_name, defined, shell, agent, address) => {
    expect(skinBitmapAddress('main', skinBase(defined, shell, agent))).toBe(address);
  });

  it('spriteStyle places a sprite and names the version', () => {
    expect(spriteStyle('cbuttons', mainSprites.play, [39, 88])).toBe(
      'background-image: url("/assets/skins/dorv-default/cbuttons.png?v=0"); background-position: -23px 0px;' +
        ' width: 23px; height: 18px; left: 39px; top: 88px;',
    );
    expect(spriteStyle('main', mainSprites.background)).not.toContain('left');
  });
});

describe('sprite functions', () => {
  it('frames follow their index and stay inside their strips', () => {
    expect(volumeFrame(19)).toEqual([0, 285, 68, 13]);
    expect(balanceFrame(27)).toEqual([9, 405, 38, 13]);
    expect(volumeFrame(99)).toEqual(volumeFrame(27));
    expect(digitSprite(7)).toEqual([63, 0, 9, 13]);
    expect(eqSliderFrame(0)).toEqual([13, 164, 14, 63]);
    expect(eqSliderFrame(13)).toEqual([208, 164, 14, 63]);
    expect(eqSliderFrame(14)).toEqual([13, 229, 14, 63]);
    expect(eqSliderFrame(27)).toEqual([208, 229, 14, 63]);
  });

  it.each([
    [0.7, 19],
    [0, 0],
    [1, 27],
    [-0.5, 14],
  ])('level %s draws frame %s', (level, frame) => expect(levelFrame(level)).toBe(frame));
});

describe('time display', () => {
  it.each([
    ['a skin without nums_ex', ['main', 'numbers'], 'numbers'],
    ['a skin with only nums_ex', ['main', 'nums_ex'], 'nums_ex'],
    ['a skin with both', ['main', 'numbers', 'nums_ex'], 'nums_ex'],
    ['nothing known yet', [], 'numbers'],
  ])('%s draws from %s', (_what, own, bitmap) => expect(timeBitmap(own)).toBe(bitmap));

  it.each([
    ['numbers', true, [[20, 6, 5, 1], [36, 32]]],
    ['numbers', false, [[9, 6, 5, 1], [36, 32]]],
    ['nums_ex', true, [[99, 0, 9, 13], [36, 26]]],
    ['nums_ex', false, [[90, 0, 9, 13], [36, 26]]],
  ] as const)('%s with minus %s', (bitmap, minus, [sign, signAt]) => {
    const parts = timeParts(bitmap, [1, 2, 5, 9], minus);
    expect(parts.map((p) => p.bitmap)).toEqual(Array(5).fill(bitmap));
    expect([parts[0].sprite, parts[0].at]).toEqual([sign, signAt]);
    expect(parts.slice(1).map((p) => [p.sprite, p.at])).toEqual([
      [[9, 0, 9, 13], [48, 26]],
      [[18, 0, 9, 13], [60, 26]],
      [[45, 0, 9, 13], [78, 26]],
      [[81, 0, 9, 13], [90, 26]],
    ]);
  });
});

describe('text bitmap', () => {
  it.each([
    ['a', [0, 0]],
    ['Z', [125, 0]],
    ['"', [130, 0]],
    [' ', [150, 0]],
    ['0', [0, 6]],
    ['…', [50, 6]],
    ['#', [150, 6]],
    ['å', [0, 12]],
    ['Å', [0, 12]],
    ['É', [20, 0]],
    ['<', [110, 6]],
    ['`', [80, 6]],
    ['€', [150, 0]],
    ['😀', [150, 0]],
  ])('%s', (ch, [x, y]) => expect(textGlyph(ch)).toEqual([x, y, 5, 6]));
});

describe('title frame', () => {
  it('measures titles in the frame font', () => {
    expect(frameTitleWidth('ab')).toBe(9);
    expect(frameTitleWidth('I €')).toBe(3 + 1 + 1 + 1 + 0);
    expect(frameGlyph('€')).toEqual([]);
  });

  it('lays the frame out', () => {
    expect(frameLayout(199, 'AB')).toEqual({ width: 100, tiles: 2, titleWidth: 9, gap: 21, gapLeft: 40 });
    expect(frameLayout(1101, 'AB').width).toBe(551);
  });

  it('colours the title', () => {
    const c = { ...skinStore.colors, normal: '#111111', current: '#222222' };
    expect(frameTitleColour(c, null, true)).toBe('#f4f0e0');
    expect(frameTitleColour(c, null, false)).toBe('#a0a0b0');
    expect(frameTitleColour(c, 'Blue', true)).toBe('#222222');
    expect(frameTitleColour(c, 'Blue', false)).toBe('#111111');
  });

  it('keeps a hostile font name inside one CSS string', () => {
    const font = paletteProperties({ ...skinStore.colors, font: 'x"; } body { color: red' });
    expect(font.at(-1)).toEqual(['--pl-font', '"x\\"; } body { color: red", Arial, sans-serif']);
  });
});

describe('the store', () => {
  let fake: FakeShell | null = null;
  afterEach(() => {
    fake?.uninstall();
    fake = null;
  });

  it('starts from the back end and follows the skin event', async () => {
    vi.resetModules();
    const colors = { normal: '#00FF00', current: '#FFFFFF', normal_bg: '#000000', selected_bg: '#0000FF', font: 'Tahoma' };
    fake = installFakeShell('main', {
      skin_state: () => ({ look: 'classic', current: null, installed: [], version: 3, colors, vis: ['#000000'] }),
    });
    const skin = await import('./skin.svelte');
    expect(skin.skinStore.version).toBe(0);
    skin.initSkin();
    skin.initSkin();
    await settle();
    expect(fake.calls.filter((c) => c.name === 'skin_state')).toHaveLength(1);
    expect(skin.skinStore.colors.font).toBe('Tahoma');
    expect(skin.skinBitmapAddress('main')).toBe('skin://localhost/main?v=3');
    fake.emit('skin', { current: 'Blue', version: 4 });
    expect(skin.skinStore.current).toBe('Blue');
    expect(skin.skinBitmapUrl('pledit')).toBe('url("skin://localhost/pledit?v=4")');
    expect(skin.skinStore.colors.font).toBe('Tahoma');
  });

  it('keeps its start values when skin_state fails', async () => {
    vi.resetModules();
    fake = installFakeShell('main', {
      skin_state: () => {
        throw new Error('no skins');
      },
    });
    const skin = await import('./skin.svelte');
    skin.initSkin();
    await settle();
    expect(skin.skinStore.look).toBe('classic');
    expect(skin.skinStore.colors.normal).toBe('#00E000');
  });
});
