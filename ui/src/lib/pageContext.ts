// What a file page knows about its place in the root view: its name and
// whether it is the page in front. The root view sets it on each page
// section; the pages read it to register their drop handler under their own
// name and to keep their keyboard shortcuts quiet while another page is shown.
import { getContext, setContext } from 'svelte';
import type { Release } from './bridge';
import { setDropHandler, type DropHandler } from './drop';
import type { Screen } from './media';

export type PageName = 'file' | Screen;

export interface PageContext {
  name: PageName;
  /** True while this page is the one in front and no top view covers the pages. */
  isFront(): boolean;
}

const KEY = Symbol('brova.page');

export function setPageContext(context: PageContext): void {
  setContext(KEY, context);
}

/** The page's context; outside the root view's pages a page counts as always in front. */
export function pageContext(): PageContext {
  return getContext<PageContext | undefined>(KEY) ?? { name: 'file', isFront: () => true };
}

/** Registers this page's drop handler under its name; answers the release (call it on destroy). */
export function registerDropHandler(context: PageContext, handler: DropHandler, hintKey = ''): Release {
  setDropHandler(handler, hintKey, context.name);
  return () => setDropHandler(null, '', context.name);
}

/**
 * A window key listener that acts only while the page is in front. Pass
 * `capture` for keys a page takes before the root view (Escape).
 */
export function onFrontKey(context: PageContext, handler: (event: KeyboardEvent) => void, capture = false): Release {
  const listener = (event: KeyboardEvent) => {
    if (context.isFront()) handler(event);
  };
  window.addEventListener('keydown', listener, capture);
  return () => window.removeEventListener('keydown', listener, capture);
}
