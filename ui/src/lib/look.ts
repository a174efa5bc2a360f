// The page's look, read once at start; a "skin" event with another look reloads the page.
import { inShell, invoke, listen } from './shell';

export type Look = 'classic' | 'original';

/**
 * Reads the look from `skin_state`. A failure gives the classic look, except while the command
 * table has no skin commands at all: then there are no classic views to show.
 */
export async function startLook(reload = () => location.reload()): Promise<Look> {
  if (!inShell) return 'classic';
  let look: Look;
  try {
    const state = await invoke<{ look?: string } | null>('skin_state');
    look = state?.look === 'original' ? 'original' : 'classic';
  } catch (err) {
    look = String(err) === 'Command skin_state not found' ? 'original' : 'classic';
  }
  listen<{ look?: string } | null>('skin', (state) => {
    if (state?.look && state.look !== look) reload();
  });
  return look;
}
