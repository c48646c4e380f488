// The narrow-window rules follow the window's own width, not the page's CSS
// width: the native side zooms the page (never below 0.85), so a 760-px window
// is about 894 CSS px wide and a CSS media query would never see it narrow.
// The root element carries the window's width (`data-window-width`) and one
// class per rule it falls under (`window-860` … `window-640`); styles key their
// narrow rules on those classes, and scripts read `windowLayout`.
import type { UiScale } from './types';

export const WIDTH_STEPS = [860, 820, 760, 640] as const;

/** The side list of other tasks folds in windows this wide or narrower. */
export const MENU_FOLD_WIDTH = 860;

export const windowLayout = $state({ width: 0 });

/** The window's width in its own pixels: the CSS width times the applied zoom. */
export function windowWidth(cssWidth: number, zoom: number | undefined): number {
  return Math.round(cssWidth * (zoom && zoom > 0 ? zoom : 1));
}

export function applyWindowWidth(root: HTMLElement, width: number): void {
  windowLayout.width = width;
  root.dataset.windowWidth = String(width);
  for (const step of WIDTH_STEPS) root.classList.toggle(`window-${step}`, width <= step);
}

/**
 * Keeps the root element's width classes up to date: at once with the zoom
 * last known, then with the zoom the native side answers (the newest answer
 * wins). A zoom change resizes the page's viewport, which asks again.
 */
export function followWindowWidth(askScale: () => Promise<UiScale | null>, win: Window = window): () => void {
  let zoom = 1;
  let asked = 0;
  const apply = () => applyWindowWidth(win.document.documentElement, windowWidth(win.innerWidth, zoom));
  const update = () => {
    apply();
    const mine = ++asked;
    askScale().then(
      (scale) => {
        if (mine !== asked || !scale) return;
        zoom = scale.zoom;
        apply();
      },
      () => {},
    );
  };
  update();
  win.addEventListener('resize', update);
  return () => win.removeEventListener('resize', update);
}
