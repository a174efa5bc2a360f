// The player's options menu (a native pop-up menu) and the start-up self-test call.
import { openFiles } from './engine';
import { setMiniVisMode, miniVisMode, type MiniVisMode } from './miniVis';
import { get } from 'svelte/store';
import { appWindow, dialogs, invoke, popupMenu, type MenuItem } from './shell';
import { THEMES, currentTheme, setTheme } from './themes';
import { checkNow, lastKnownAuto, noteAuto, refreshAuto } from './update';

export type MenuCallbacks = {
  /** Asks the listener for a layout name, starting from the suggestion, and saves the layout. */
  save: (suggested: string) => void;
  /** Shows a short confirmation. */
  told: (text: string) => void;
  /** Shows a failure text. */
  failed: (text: string) => void;
};

export type SkinState = { look: string; current: string | null; installed: string[] };
export type LayoutList = { names: string[]; default: string | null };

/** What the menu is built from, asked afresh every time it opens. */
export type MenuState = {
  skin: SkinState;
  layouts: LayoutList | string;
  sleepLeft: number | null;
  onTop: boolean;
  autoUpdate: boolean;
  mode: MiniVisMode;
  theme: string;
};

type Action = () => Promise<unknown> | unknown;

const ELLIPSIS = '…';
const SLEEP_MINUTES = [15, 30, 45, 60, 90];

/** "Layout N" for the smallest N from 1 whose lower-case form is not a saved name's. */
export function suggestLayoutName(names: string[]): string {
  const taken = new Set(names.map((n) => n.toLowerCase()));
  let n = 1;
  while (taken.has(`layout ${n}`)) n++;
  return `Layout ${n}`;
}

/** Builds the menu's entries and the action of each chosen id. */
export function buildOptionsMenu(state: MenuState, cb: MenuCallbacks) {
  const actions = new Map<number, Action>();
  const item = (label: string, action: Action, checked?: boolean): MenuItem => {
    const id = actions.size + 1;
    actions.set(id, action);
    return checked === undefined ? { id, label } : { id, label, checked };
  };
  const sep: MenuItem = { separator: true };
  const { skin } = state;
  const original = skin.look === 'original';
  const classic = skin.look === 'classic';

  const skins: MenuItem[] = [
    ...THEMES.map((t) =>
      item(t.name, () => {
        setTheme(t.id);
        return invoke('skin_original');
      }, original && state.theme === t.id),
    ),
    item('Museum', () => invoke('skin_use', { name: null }), classic && skin.current == null),
  ];
  if (skin.installed.length > 0) {
    skins.push(sep);
    for (const name of skin.installed)
      skins.push(item(name, () => invoke('skin_use', { name }), classic && skin.current === name));
  }
  skins.push(sep, item(`Load Skin File (.wsz)${ELLIPSIS}`, () => loadSkin(cb)));
  if (skin.installed.length > 0)
    skins.push({
      label: 'Remove',
      items: skin.installed.map((name) => item(name, () => removeSkin(name))),
    });

  const layouts: MenuItem[] = [];
  const list = state.layouts;
  if (typeof list === 'string') {
    layouts.push({ id: null, label: list, enabled: false });
  } else if (list.names.length === 0) {
    layouts.push({ id: null, label: 'No saved layouts yet', enabled: false });
  } else {
    for (const name of list.names)
      layouts.push(
        item(name === list.default ? `${name}   (opens at launch)` : name, () =>
          invoke('layout_apply', { name }),
        ),
      );
  }
  const names = typeof list === 'string' ? [] : list.names;
  layouts.push(sep, item(`Save Current Layout${ELLIPSIS}`, () => cb.save(suggestLayoutName(names))));
  if (names.length > 0 && typeof list !== 'string') {
    layouts.push(
      {
        label: 'Update with Current Windows',
        items: names.map((name) =>
          item(name, async () => {
            await invoke('layout_save', { name });
            cb.told(`Updated ${name}`);
          }),
        ),
      },
      {
        label: 'Open at Launch',
        items: [
          item('None', async () => {
            await invoke('layout_default', { name: null });
            cb.told('No layout at launch');
          }, list.default == null),
          sep,
          ...names.map((name) =>
            item(name, async () => {
              await invoke('layout_default', { name });
              cb.told(`${name} opens at launch`);
            }, list.default === name),
          ),
        ],
      },
      { label: 'Delete', items: names.map((name) => item(name, () => deleteLayout(name, cb))) },
    );
  }

  const modes: [string, MiniVisMode][] = [['Spectrum', 'spectrum'], ['Oscilloscope', 'scope'], ['Off', 'off']];
  const n = state.sleepLeft == null ? 0 : Math.ceil(state.sleepLeft / 60);
  const timer = state.sleepLeft != null;
  const sleep: MenuItem[] = [
    item(timer ? `Off (${n} min left)` : 'Off', () => invoke('sleep_set', { minutes: null }), !timer),
    ...SLEEP_MINUTES.map((m) => item(`In ${m} minutes`, () => invoke('sleep_set', { minutes: m }))),
  ];

  const items: MenuItem[] = [
    item(`Open Files${ELLIPSIS}`, openFiles),
    sep,
    item('Playlist', () => invoke('open_playlist')),
    item('Equalizer', () => invoke('open_eq')),
    item('Library', () => invoke('open_library')),
    item('Durav', () => invoke('open_durav')),
    item('Visualizer', () => invoke('open_visualizer')),
    sep,
    { label: 'Skins', items: skins },
    { label: 'Window Layouts', items: layouts },
    {
      label: 'Player Visualizer',
      items: modes.map(([label, mode]) => item(label, () => setMiniVisMode(mode), state.mode === mode)),
    },
    { label: timer ? `Sleep Timer (${n} min)` : 'Sleep Timer', items: sleep },
    item('Always on Top', () => appWindow.setAlwaysOnTop(!state.onTop), state.onTop),
    sep,
    item(`Check for Updates${ELLIPSIS}`, checkNow),
    item('Check for Updates Automatically', () => setAuto(!state.autoUpdate), state.autoUpdate),
    sep,
    item('Quit Varno Durav', () => appWindow.close()),
  ];
  return { items, actions };
}

async function setAuto(on: boolean) {
  await invoke('update_auto', { on });
  noteAuto(on);
}

async function loadSkin(cb: MenuCallbacks) {
  const path = await dialogs.open({
    title: 'Choose a classic skin',
    filters: [{ name: 'Classic skin', extensions: ['wsz', 'zip'] }],
  });
  if (typeof path !== 'string') return;
  const name = await invoke<string>('skin_add', { path });
  cb.told(`Skin: ${name}`);
}

async function removeSkin(name: string) {
  const yes = await dialogs.confirm(
    `Remove the skin "${name}" from Varno Durav? The original file you loaded isn't touched.`,
    { title: 'Remove skin', kind: 'warning', yes: 'Remove' },
  );
  if (yes) await invoke('skin_remove', { name });
}

async function deleteLayout(name: string, cb: MenuCallbacks) {
  const yes = await dialogs.confirm(
    `Delete the layout "${name}"? Your windows stay where they are.`,
    { title: 'Delete layout', kind: 'warning', yes: 'Delete' },
  );
  if (!yes) return;
  await invoke('layout_delete', { name });
  cb.told(`Deleted ${name}`);
}

const NO_SKIN: SkinState = { look: 'original', current: null, installed: [] };

/** Asks for what the menu shows; failures read as the defaults. The update check item shows
 * automatic checks as last known and starts an unforced check without waiting for it. */
export async function menuState(): Promise<MenuState> {
  refreshAuto();
  const [skin, layouts, timers, onTop] = await Promise.allSettled([
    invoke<SkinState>('skin_state'),
    invoke<LayoutList>('layouts'),
    invoke<{ sleep_left: number | null }>('timers_state'),
    appWindow.isAlwaysOnTop(),
  ]);
  const value = <T>(r: PromiseSettledResult<T>, fallback: T) => (r.status === 'fulfilled' && r.value != null ? r.value : fallback);
  const skinValue = value(skin, NO_SKIN);
  return {
    // Until skins come, the look the page runs is the original one.
    skin: { ...NO_SKIN, ...skinValue, installed: skinValue.installed ?? [] },
    layouts: layouts.status === 'fulfilled' ? layouts.value : String(layouts.reason),
    sleepLeft: value(timers, { sleep_left: null }).sleep_left ?? null,
    onTop: value(onTop, false) === true,
    // A check that answers at once (not due) is already in; one on the network is not waited for.
    autoUpdate: lastKnownAuto(),
    mode: get(miniVisMode),
    theme: currentTheme().id,
  };
}

/** Builds the menu afresh and pops it up at a point of the page. */
export async function openOptionsMenu(cb: MenuCallbacks, at: { x: number; y: number }): Promise<void> {
  const { items, actions } = buildOptionsMenu(await menuState(), cb);
  let chosen;
  try {
    chosen = await popupMenu(items, at.x, at.y);
  } catch (err) {
    return cb.failed(String(err));
  }
  const action = typeof chosen === 'number' ? actions.get(chosen) : undefined;
  if (!action) return;
  try {
    await action();
  } catch (err) {
    cb.failed(String(err));
  }
}

let selftest: Promise<unknown> | null = null;

/**
 * Asks the back end once per page whether this start is a self-test run; the page start-up and
 * the player share the answer. A failure counts as the null answer (no self-test).
 */
export function runSelftest(): Promise<unknown> {
  selftest ??= invoke('selftest').catch(() => null);
  return selftest;
}
