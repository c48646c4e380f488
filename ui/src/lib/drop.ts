// The page-wide slots through which task pages take dropped files. A page
// registers under its own screen name (see pageContext.ts), and the root view
// hands a drop only to the handler of the page in front, so a page kept
// alive behind another never receives files meant for the one in front.
export type DropHandler = (paths: string[]) => void;

interface Slot {
  handler: DropHandler;
  hint: string;
}

interface HeldDrop {
  owner: string;
  paths: string[];
  /** Whether the drop still belongs to the page when it arrives. */
  wanted: () => boolean;
}

/**
 * The screens whose pages take dropped files, with the hint each shows when
 * it opens. A page's module loads the first time it is shown, so for a moment
 * the screen is in front before its handler is registered.
 */
export const PAGE_DROP_HINTS: Readonly<Record<string, string>> = {
  join: 'ui.drop.add_clips',
  audio: 'ui.drop.use_track',
};

const slots = new Map<string, Slot>();
const UNOWNED = '';
let held: HeldDrop | null = null;

/**
 * Registers (or with null, removes) the handler of `owner`; the last
 * registration of an owner wins. A drop held for the owner goes to its first
 * handler, if it is still wanted.
 */
export function setDropHandler(next: DropHandler | null | undefined, hintKey = '', owner = UNOWNED): void {
  if (!next) {
    slots.delete(owner);
    return;
  }
  slots.set(owner, { handler: next, hint: hintKey });
  if (held?.owner !== owner) return;
  const drop = held;
  held = null;
  if (drop.wanted()) queueMicrotask(() => next(drop.paths));
}

/** The handler registered by `owner` (by default the unowned slot). */
export function dropHandler(owner = UNOWNED): DropHandler | null {
  return slots.get(owner)?.handler ?? null;
}

/** The hint of `owner`'s handler, or of its page while that is still loading. */
export function dropHint(owner = UNOWNED): string {
  return slots.get(owner)?.hint ?? PAGE_DROP_HINTS[owner] ?? '';
}

/** Whether `owner` is a screen whose page takes drops, registered or still loading. */
export function takesDrops(owner: string): boolean {
  return slots.has(owner) || owner in PAGE_DROP_HINTS;
}

/**
 * Keeps files dropped on a page that has not registered its handler yet;
 * its registration receives them. Drops held for the same page add up.
 */
export function holdDrop(owner: string, paths: string[], wanted: () => boolean): void {
  held = { owner, paths: held?.owner === owner ? [...held.paths, ...paths] : paths, wanted };
}
