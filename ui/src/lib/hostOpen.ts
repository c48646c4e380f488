// Files that the native side asks the page to open: a file handed to the
// program ("brova FILE", a file manager's "Open with"), and the open file
// again after the window's page was restarted, where the user was, with a
// notice saying so.
import { previousPlace, taskToRestore, viewToRestore, type PagePlace } from './pagePlace';
import type { RootState } from './root.svelte';

export const RESTARTED_KEY = 'ui.window.restarted';

type Opener = Pick<RootState, 'openFile' | 'notice' | 'goHome' | 'showView'>;

function pathOf(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export async function openHandedFile(root: Opener, payload: unknown): Promise<void> {
  const path = pathOf(payload);
  if (path) await root.openFile(path);
}

/**
 * The page was loaded again after its web process died: the open file (as
 * the native side knows it) comes back on the page that was in front, or
 * behind the top view that showed, with a notice saying what happened. A
 * file handed to the program that the old page never opened opens as it
 * would have: on its own page, whatever was in front before.
 */
export async function pageRestarted(root: Opener, payload: unknown, place: PagePlace | null = previousPlace()): Promise<void> {
  const reloaded = payload as { path?: unknown; handed?: unknown } | null;
  const path = pathOf(reloaded?.path);
  if (path && reloaded?.handed === true) {
    await root.openFile(path);
  } else {
    if (path) await root.openFile(path, taskToRestore(place, path));
    const view = viewToRestore(place);
    if (view === 'home') root.goHome();
    else if (view) root.showView(view);
  }
  // Opening and showing clear the notice line: the restart notice comes last.
  root.notice = { title: '', key: RESTARTED_KEY, kind: 'info' };
}
