import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EqSettings } from '../../lib/engine';
import { installFakeShell, type FakeShell, type Handler } from '../../test/fake_shell';
import { deferred, settle } from '../../test/settle';
import type { EqModel, Preset } from './eq.svelte';
import { eqResponse, originalGraphPoints } from './response';

let shell: FakeShell | undefined;
const zeros = () => Array(10).fill(0);
const eq = (on: boolean, preamp = 0, bands = zeros()): EqSettings => ({ on, preamp, bands });
const preset = (name: string, preamp: number, bands: number[], builtin = true): Preset => ({
  name,
  preamp,
  bands,
  builtin,
});
const ROCK = preset('Rock', 0, [5, 4, 3, 1, -1, -1, 0, 2, 3, 4]);
const FLAT_PRESET = preset('Flat', 0, zeros());

async function load(handlers: Record<string, Handler> = {}) {
  vi.resetModules();
  shell?.uninstall();
  shell = installFakeShell('eq', { eq_set: () => null, ...handlers });
  const mod = await import('./eq.svelte');
  const model: EqModel = new mod.EqModel();
  return { mod, model, shell };
}

const sets = (s: FakeShell) => s.calls.filter((c) => c.name === 'eq_set').map((c) => c.args);

afterEach(() => {
  vi.useRealTimers();
  shell?.uninstall();
  shell = undefined;
});

describe('serialised eq_set sends', () => {
  it('a drag keeps one unsaved call in flight, sends the newest next, and saves on release', async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    const { model, shell } = await load({
      eq_set: (a) => {
        if (a.save) return null;
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    model.set(4, 1, false);
    model.set(4, 2, false);
    model.set(4, 3, false);
    await settle();
    expect(sets(shell)).toHaveLength(1);
    answers[0].resolve(null);
    await settle();
    // 2 was overtaken by 3 while the first call was out.
    expect(sets(shell).map((a) => (a as { eq: EqSettings }).eq.bands[4])).toEqual([1, 3]);
    model.set(4, 4, false);
    await settle();
    expect(sets(shell)).toHaveLength(2);
    model.set(4, 4.5, true);
    answers[1].resolve(null);
    await settle();
    const all = sets(shell) as { eq: EqSettings; save: boolean }[];
    expect(all.map((a) => [a.eq.bands[4], a.save])).toEqual([
      [1, false],
      [3, false],
      [4.5, true],
    ]);
    expect(model.live).toBeNull();
    expect(model.saved.bands[4]).toBe(4.5);
  });

  it('while dragging the dragged value is shown over the engine event', async () => {
    const { model, shell } = await load({ snapshot: () => ({ eq: eq(false) }), eq_presets: () => [] });
    const stop = model.mount();
    await settle();
    model.set(0, 6, false);
    shell.emit('engine', { eq: eq(true, 0, [1, 0, 0, 0, 0, 0, 0, 0, 0, 0]) });
    await settle();
    expect(model.shown.bands[0]).toBe(6);
    model.set(0, 6, true);
    await settle();
    shell.emit('engine', { eq: eq(true, 0, [2, 0, 0, 0, 0, 0, 0, 0, 0, 0]) });
    await settle();
    expect(model.shown.bands[0]).toBe(2);
    stop();
  });

  it('a failed saved send still makes the value the saved one and shows the error', async () => {
    const { model } = await load({
      eq_set: () => {
        throw new Error('Could not save settings');
      },
    });
    model.set(-1, 3, true);
    await settle();
    expect(model.live).toBeNull();
    expect(model.saved.preamp).toBe(3);
    expect(model.error).toBe('Could not save settings');
  });
});

describe('slider mapping', () => {
  // slider, value, clamp, the setting sent (from flat, off)
  it.each([
    ['a band rounds to the half dB', 4, 2.3, false, eq(true, 0, [0, 0, 0, 0, 2.5, 0, 0, 0, 0, 0])],
    ['rounds down below the quarter', 4, 2.2, false, eq(true, 0, [0, 0, 0, 0, 2, 0, 0, 0, 0, 0])],
    ['the preamp', -1, -7.76, false, eq(true, -8)],
    ['the last band', 9, 12, false, eq(true, 0, [0, 0, 0, 0, 0, 0, 0, 0, 0, 12])],
    ['unclamped past the end', 0, 14, false, eq(true, 0, [14, 0, 0, 0, 0, 0, 0, 0, 0, 0])],
    ['clamped when asked', 0, 14, true, eq(true, 0, [12, 0, 0, 0, 0, 0, 0, 0, 0, 0])],
    ['clamped below', -1, -30, true, eq(true, -12)],
  ])('%s', async (_, index, value, clamp, want) => {
    const { model, shell } = await load();
    model.set(index, value, true, clamp);
    await settle();
    expect(sets(shell)).toEqual([{ eq: want, save: true }]);
  });

  it.each([
    // pointer y over a slider at top 100, 108 high (travel 4 .. 104)
    ['the top of the travel', 104, 12],
    ['above the slider', 50, 12],
    ['the middle', 154, 0],
    ['the bottom of the travel', 204, -12],
    ['below the slider', 300, -12],
    ['a quarter down', 129, 6],
  ])('pointer at %s reads %d dB', async (_, y, want) => {
    const { mod } = await load();
    expect(mod.valueAt(y, 100, 108)).toBeCloseTo(want, 9);
  });

  it.each([
    ['wheel up adds half a dB', -100, 3, 3.5],
    ['wheel down takes half a dB', 100, 3, 2.5],
    ['wheel stops at +12', -100, 12, 12],
    ['wheel stops at -12', 100, -12, -12],
  ])('%s', async (_, delta, start, want) => {
    const { model, shell } = await load();
    model.saved = eq(true, 0, [0, start, 0, 0, 0, 0, 0, 0, 0, 0]);
    model.wheel(1, delta);
    await settle();
    expect((sets(shell)[0] as { eq: EqSettings }).eq.bands[1]).toBe(want);
  });

  it('moving any slider switches the equalizer on; the switch turns it off again', async () => {
    const { model, shell } = await load();
    model.set(2, 1, true);
    await settle();
    expect(model.shown.on).toBe(true);
    model.toggle();
    await settle();
    expect((sets(shell)[1] as { eq: EqSettings }).eq).toEqual(eq(false, 0, [0, 0, 1, 0, 0, 0, 0, 0, 0, 0]));
  });

  it.each([
    [-1, 3, 'Preamp: +3.0 dB'],
    [0, -2.5, '60 Hz: -2.5 dB'],
    [3, 0, '600 Hz: 0.0 dB'],
    [4, 12, '1 kHz: +12.0 dB'],
    [9, -12, '16 kHz: -12.0 dB'],
  ])('slider %d at %d reads "%s", cleared 1,800 ms after the last change', async (index, value, text) => {
    vi.useFakeTimers();
    const { model } = await load();
    model.set(index, value, false);
    expect(model.status).toBe(text);
    await vi.advanceTimersByTimeAsync(1000);
    model.set(index, value, false);
    await vi.advanceTimersByTimeAsync(1700);
    expect(model.status).toBe(text);
    await vi.advanceTimersByTimeAsync(100);
    expect(model.status).toBe('');
  });
});

describe('presets', () => {
  it.each([
    ['equal to a preset', eq(true, 0, [5, 4, 3, 1, -1, -1, 0, 2, 3, 4]), 'Rock'],
    ['the first of two equal ones', eq(false), 'Flat'],
    ['one band off', eq(true, 0, [5, 4, 3, 1, -1, -1, 0, 2, 3, 3.5]), 'Custom'],
    ['another preamp', eq(true, 1, [5, 4, 3, 1, -1, -1, 0, 2, 3, 4]), 'Custom'],
  ])('%s reads %s', async (_, shown, name) => {
    const { mod } = await load();
    expect(mod.presetName([ROCK, FLAT_PRESET, preset('Zero', 0, zeros(), false)], shown)).toBe(name);
  });

  it('choosing a preset applies it switched on, saved', async () => {
    const { model, shell } = await load();
    model.menuOpen = true;
    model.choose(ROCK);
    await settle();
    expect(sets(shell)).toEqual([{ eq: eq(true, 0, ROCK.bands), save: true }]);
    expect(model.menuOpen).toBe(false);
  });

  it('reset to flat keeps the switch', async () => {
    const { model, shell } = await load();
    model.saved = eq(false, 3, ROCK.bands);
    model.resetFlat();
    await settle();
    expect(sets(shell)).toEqual([{ eq: eq(false), save: true }]);
  });

  it.each([
    ['Custom proposes My EQ', eq(true, 2, ROCK.bands), 'My EQ'],
    ['a preset proposes its name', eq(true, 0, ROCK.bands), 'Rock'],
  ])('export: %s', async (_, shown, name) => {
    const { model, shell } = await load({ eq_presets: () => [ROCK], 'shell:save': () => '/x.eqf', eq_export: () => null });
    await model.loadPresets();
    model.saved = shown;
    await model.exportFile();
    const [dialog, exported] = shell.calls.slice(1);
    expect(dialog.args).toMatchObject({ defaultName: name + '.eqf', filters: [{ name: 'EQ preset', extensions: ['eqf'] }] });
    expect(exported).toEqual({
      name: 'eq_export',
      args: { path: '/x.eqf', presets: [{ name, preamp: shown.preamp, bands: shown.bands, builtin: false }] },
    });
  });

  it.each([
    [3, 'Added 3 presets'],
    [1, 'Added 1 preset'],
    [0, 'Added 0 presets'],
  ])('importing %d presets says "%s" and reloads', async (n, text) => {
    const { model, shell } = await load({ 'shell:open': () => '/in.eqf', eq_import: () => n, eq_presets: () => [] });
    await model.importFile();
    expect(model.status).toBe(text);
    expect(shell.calls.map((c) => c.name)).toEqual(['shell:open', 'eq_import', 'eq_presets']);
    expect(shell.calls[0].args).toMatchObject({ filters: [{ name: 'EQ presets', extensions: ['eqf'] }] });
  });

  it('a cancelled import does nothing', async () => {
    const { model, shell } = await load({ 'shell:open': () => null });
    await model.importFile();
    expect(shell.calls.map((c) => c.name)).toEqual(['shell:open']);
  });

  it('saving reloads the list only when the save worked', async () => {
    let fail = true;
    const { model, shell } = await load({
      eq_preset_save: () => {
        if (fail) throw new Error('Give the preset a name');
        return null;
      },
      eq_presets: () => [],
    });
    model.saved = eq(true, 1, ROCK.bands);
    await model.savePreset(' ');
    expect(model.error).toBe('Give the preset a name');
    fail = false;
    await model.savePreset('Mine');
    expect(shell.calls.map((c) => c.name)).toEqual(['eq_preset_save', 'eq_preset_save', 'eq_presets']);
    expect(shell.calls[1].args).toEqual({ preset: { name: 'Mine', preamp: 1, bands: ROCK.bands, builtin: false } });
  });

  it('deleting a preset reloads the list', async () => {
    const { model, shell } = await load({ eq_preset_delete: () => null, eq_presets: () => [ROCK] });
    await model.deletePreset('Mine');
    expect(shell.calls.map((c) => [c.name, c.args])).toEqual([
      ['eq_preset_delete', { name: 'Mine' }],
      ['eq_presets', {}],
    ]);
    expect(model.presets).toEqual([ROCK]);
  });

  it('without the preset commands the error shows and the sliders still work', async () => {
    const { model, shell } = await load({ snapshot: () => ({ eq: eq(true, 2) }) });
    model.mount();
    await settle();
    expect(model.saved).toEqual(eq(true, 2));
    expect(model.error).toBe('Command eq_presets not found');
    expect(model.currentName).toBe('Custom');
    model.set(1, 3, true);
    await settle();
    expect(model.error).toBe('');
    expect(sets(shell)).toHaveLength(1);
  });

  it('own presets are those not built in; the name box starts empty for Custom', async () => {
    const { model } = await load({ eq_presets: () => [ROCK, preset('Mine', 1, zeros(), false)] });
    await model.loadPresets();
    expect(model.own.map((p) => p.name)).toEqual(['Mine']);
    expect(model.builtin.map((p) => p.name)).toEqual(['Rock']);
    model.saved = eq(true, 1, zeros());
    expect(model.suggestedName).toBe('Mine');
    model.saved = eq(true, 7, zeros());
    expect(model.suggestedName).toBe('');
  });
});

describe('response graph', () => {
  it.each([
    [60, 6],
    [1000, -9],
    [16000, 12],
  ])('a band of %d Hz peaks at its own gain (%d dB)', (f0, g) => {
    expect(eqResponse(f0, g, f0)).toBeCloseTo(g, 6);
    expect(Math.abs(eqResponse(f0, g, f0 < 1000 ? 10000 : 40))).toBeLessThan(0.5);
  });

  it('a band of 0 dB is flat', () => {
    expect(eqResponse(1000, 0, 300)).toBeCloseTo(0, 9);
  });

  it.each([
    ['off is flat on the midline, whatever the setting', eq(false, 12, Array(10).fill(12)), () => '20.0'],
    ['the preamp lifts the whole line', eq(true, 6), () => '14.0'],
    ['clipped at +18 dB', eq(true, 12, Array(10).fill(12)), (x: number) => (x > 20 && x < 190 ? '2.0' : null)],
  ])('%s', (_, setting, y) => {
    const points = originalGraphPoints(setting).split(' ');
    expect(points).toHaveLength(101);
    points.forEach((p, i) => {
      const [px, py] = p.split(',');
      expect(Number(px)).toBe(i * 2);
      const want = y(i * 2);
      if (want !== null) expect(py).toBe(want);
    });
  });
});
