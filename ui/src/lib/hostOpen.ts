// Files that the native side asks the page to open: a file handed to the
// program ("brova FILE", a file manager's "Open with"), and the open file
// again after the window's page was restarted, with a notice saying so.
import type { RootState } from './root.svelte';

export const RESTARTED_KEY = 'ui.window.restarted';

type Opener = Pick<RootState, 'openFile' | 'notice'>;

function pathOf(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export async function openHandedFile(root: Opener, payload: unknown): Promise<void> {
  const path = pathOf(payload);
  if (path) await root.openFile(path);
}

export async function pageRestarted(root: Opener, payload: unknown): Promise<void> {
  const path = pathOf((payload as { path?: unknown } | null)?.path);
  // Opening clears the notice line: the restart notice comes after it.
  if (path) await root.openFile(path);
  root.notice = { title: '', key: RESTARTED_KEY, kind: 'info' };
}
