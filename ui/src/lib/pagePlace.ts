// Where the user is in the window: the open file, its page in front and the
// top view. Kept in the window's session storage as it changes, so that a
// page loaded again after its web process died comes back to the same place.
import type { Screen } from './media';
import type { PageName } from './pageContext';
import { keep, readKept } from './sessionKeep';

export const PLACE_KEY = 'brova.place';

/** The top views a restart comes back to; the others need what the page lost (a recording, dropped paths). */
const RESTORED_VIEWS = ['home', 'clips', 'settings'] as const;
export type RestoredView = (typeof RESTORED_VIEWS)[number];

export interface PagePlace {
  path: string | null;
  page: PageName | null;
  view: string | null;
}

function isPlace(value: unknown): value is PagePlace {
  if (typeof value !== 'object' || value === null) return false;
  const place = value as Record<string, unknown>;
  return [place.path, place.page, place.view].every((field) => field === null || typeof field === 'string');
}

// Read once, before this page life writes its own place over it.
const previous = readKept(PLACE_KEY, isPlace);

export function keepPlace(place: PagePlace): void {
  keep(PLACE_KEY, place);
}

/** The place of the page life before this one, in the window's session. */
export function previousPlace(): PagePlace | null {
  return previous;
}

/** The task page to bring back for `path`, when the last place was one of that file's. */
export function taskToRestore(place: PagePlace | null, path: string): Screen | null {
  return place?.path === path && place.view === null && place.page !== null && place.page !== 'file' ? place.page : null;
}

/** The top view to bring back, when the last place was one a restart can show. */
export function viewToRestore(place: PagePlace | null): RestoredView | null {
  const view = place?.view;
  return RESTORED_VIEWS.find((v) => v === view) ?? null;
}
