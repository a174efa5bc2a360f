// The update prompt of the player page: an unforced check 15 s after start, and the listener's
// own check from the options menu.
import { dialogs, invoke } from './shell';

export type UpdateOffer = { version: string; current: string; date: string; notes: string; url: string };
export type UpdateStatus = { update: UpdateOffer | null; auto: boolean; current: string };

export const CHECK_DELAY_MS = 15_000;

// The `auto` of the latest answer (true until one comes): the options menu shows it at once
// rather than waiting on a check that may hang on the network.
let knownAuto = true;
let refreshing: Promise<void> | null = null;

/** Automatic checks as last known. */
export function lastKnownAuto(): boolean {
  return knownAuto;
}

/** Keeps an answer's `auto`, or the listener's own switch. */
export function noteAuto(auto: boolean): void {
  knownAuto = auto;
}

function note(status: UpdateStatus | null | undefined): UpdateStatus | null | undefined {
  if (status && typeof status.auto === 'boolean') knownAuto = status.auto;
  return status;
}

/** An unforced check whose answer only refreshes `auto`; one at a time, never waited on.
 * A failure changes nothing (the back end records only checks that worked). */
export function refreshAuto(): void {
  refreshing ??= invoke<UpdateStatus>('update_check', { force: false })
    .then(note, () => undefined)
    .then(() => {
      refreshing = null;
    });
}

/** The text of the offer dialog. */
export function offerText(u: UpdateOffer): string {
  let text = `Varno Durav ${u.version} is available. You have ${u.current}.`;
  if (u.notes) text += `\n\nWhat's new:\n${u.notes}`;
  return `${text}\n\nDownload it now? Your music, playlists and settings are kept when you install it.`;
}

async function offer(u: UpdateOffer): Promise<void> {
  const yes = await dialogs.ask(offerText(u), {
    title: 'A new Varno Durav is available',
    kind: 'info',
    yes: 'Download',
    no: 'Later',
  });
  if (yes) await invoke('update_download', { url: u.url });
}

/** 15 s from now, an unforced check; every failure is ignored. */
export function checkLater(): void {
  setTimeout(async () => {
    try {
      const status = note(await invoke<UpdateStatus>('update_check', { force: false }));
      if (status?.update) await offer(status.update);
    } catch {
      // The automatic check stays silent.
    }
  }, CHECK_DELAY_MS);
}

/** A forced check: offers an update, says when there is none, shows a failure. */
export async function checkNow(): Promise<void> {
  let status: UpdateStatus | null | undefined;
  try {
    status = note(await invoke<UpdateStatus>('update_check', { force: true }));
  } catch (err) {
    await dialogs.message(String(err), { title: "Couldn't check for updates", kind: 'warning' }).catch(() => {});
    return;
  }
  if (status?.update) {
    await offer(status.update).catch((err) =>
      dialogs.message(String(err), { kind: 'warning' }).catch(() => {}),
    );
  } else {
    await dialogs
      .message(`You have the newest Varno Durav (${status?.current ?? ''}).`, {
        title: 'Varno Durav is up to date',
        kind: 'info',
      })
      .catch(() => {});
  }
}
