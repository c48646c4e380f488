// The page-wide slots through which task pages take dropped files. A page
// registers under its own screen name (see pageContext.ts), and the root view
// hands a drop only to the handler of the page in front, so a page kept
// alive behind another never receives files meant for the one in front.
export type DropHandler = (paths: string[]) => void;

interface Slot {
  handler: DropHandler;
  hint: string;
}

const slots = new Map<string, Slot>();
const UNOWNED = '';

/** Registers (or with null, removes) the handler of `owner`; the last registration of an owner wins. */
export function setDropHandler(next: DropHandler | null | undefined, hintKey = '', owner = UNOWNED): void {
  if (next) slots.set(owner, { handler: next, hint: hintKey });
  else slots.delete(owner);
}

/** The handler registered by `owner` (by default the unowned slot). */
export function dropHandler(owner = UNOWNED): DropHandler | null {
  return slots.get(owner)?.handler ?? null;
}

export function dropHint(owner = UNOWNED): string {
  return slots.get(owner)?.hint ?? '';
}
