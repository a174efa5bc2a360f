// The classic equalizer's slider maths and its native presets menu.
import type { MenuItem } from '../../lib/shell';
import type { EqModel, Preset } from './eq.svelte';

/** The gain under a pointer over a classic slider of height `h` (63 skin pixels at 1x). */
export function classicValueAt(y: number, top: number, h: number): number {
  const u = h / 63;
  const p = (y - top - 5.5 * u) / Math.max(1e-6, h - 11 * u);
  return 12 - Math.min(1, Math.max(0, p)) * 24;
}

/** The slider's background frame (0..27) and its thumb's top (0..51) for a gain. */
export function classicSlider(value: number): { frame: number; thumbTop: number } {
  return {
    frame: Math.round(((value + 12) / 24) * 27),
    thumbTop: Math.round(((12 - value) / 24) * 51),
  };
}

type Action = () => unknown;

/** The presets menu and what each of its ids does. */
export function presetsMenu(model: EqModel): { items: MenuItem[]; actions: Map<string, Action> } {
  const actions = new Map<string, Action>();
  let n = 0;
  const item = (label: string, run: Action, checked?: boolean): MenuItem => {
    const id = `m${n++}`;
    actions.set(id, run);
    return checked === undefined ? { id, label } : { id, label, checked };
  };
  const current = model.currentName;
  const pick = (p: Preset) => item(p.name, () => model.choose(p), p.name === current);
  const own = model.own;
  const items: MenuItem[] = model.builtin.map(pick);
  if (own.length) items.push({ separator: true }, ...own.map(pick));
  items.push(
    { separator: true },
    item('Reset to Flat', () => model.resetFlat()),
    item('Save Current as…', () => model.startSave()),
  );
  if (own.length)
    items.push({ label: 'Delete', items: own.map((p) => item(p.name, () => model.deletePreset(p.name))) });
  items.push(
    { separator: true },
    item('Import .eqf File…', () => model.importFile()),
    item('Export Current as .eqf…', () => model.exportFile()),
  );
  return { items, actions };
}
