// Where the keyboard focus goes when the page changes under it. A view or
// page that replaces the one holding the focus (or a start button that turns
// disabled) would leave it on the document body, and a keyboard user would
// have to Tab from the top again: it goes to the new place's heading instead.
import type { PageName } from './pageContext';
import type { TopView } from './root.svelte';

/** The heading a place starts with: its first first-level heading. */
export function startHeading(place: ParentNode | null): HTMLElement | null {
  return place?.querySelector<HTMLElement>('h1') ?? null;
}

/** The focus is lost: on nothing, on the body, on a disabled control or inside an inert part. */
export function focusLost(doc: Document = document): boolean {
  const active = doc.activeElement;
  if (!active || active === doc.body || active === doc.documentElement) return true;
  if ((active as HTMLButtonElement).disabled === true) return true;
  return active.closest('[inert]') !== null;
}

/** Focuses a heading without scrolling: pages slide in clipped, and a scroll would move the slide. */
export function focusHeading(heading: HTMLElement): void {
  if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}

/** The element of the view or page that shows, inside the main area. */
export function placeOf(main: ParentNode, view: TopView, front: PageName | null): Element | null {
  if (view !== null || front === null) return main.querySelector(`[data-view="${view ?? 'home'}"]`);
  const section = main.querySelector(`.pages section[data-page="${front}"]`);
  return section && !section.hasAttribute('inert') ? section : null;
}

/**
 * After a move to `view` (or, with no view, to the open file's `front` page),
 * puts the focus on that place's heading as soon as it is drawn (pages load
 * on first use), unless the focus already sits inside it. Returns the
 * function that stops waiting, for the next move.
 */
export function focusOnArrival(main: HTMLElement, view: TopView, front: PageName | null): () => void {
  const arrive = (): boolean => {
    const place = placeOf(main, view, front);
    const heading = startHeading(place);
    if (!place || !heading) return false;
    if (!place.contains(document.activeElement) || focusLost()) focusHeading(heading);
    return true;
  };
  if (arrive()) return () => {};
  const watcher = new MutationObserver(() => {
    if (arrive()) watcher.disconnect();
  });
  watcher.observe(main, { childList: true, subtree: true, attributes: true, attributeFilter: ['inert'] });
  return () => watcher.disconnect();
}
