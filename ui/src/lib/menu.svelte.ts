// The side menu's folding, shared by every side menu and kept across starts.
export const MENU_STORAGE_KEY = 'brova.menu.collapsed';

function storedCollapsed(): boolean {
  try {
    return localStorage.getItem(MENU_STORAGE_KEY) === '1';
  } catch {
    return false;
  }
}

import { MENU_FOLD_WIDTH, windowLayout } from './windowWidth.svelte';

// `opened`: unfolded by the user in a narrow window, where it starts folded (not kept).
export const menu = $state({ collapsed: storedCollapsed(), opened: false });

/** In a narrow window the list takes the page's room: it shows folded until the user unfolds it. */
export function narrowMenu(): boolean {
  return windowLayout.width > 0 && windowLayout.width <= MENU_FOLD_WIDTH;
}

export function menuFolded(): boolean {
  return narrowMenu() ? !menu.opened : menu.collapsed;
}

export function toggleMenu(): void {
  if (narrowMenu()) {
    menu.opened = !menu.opened;
    return;
  }
  menu.collapsed = !menu.collapsed;
  try {
    localStorage.setItem(MENU_STORAGE_KEY, menu.collapsed ? '1' : '0');
  } catch {
    // Folding still works for this run.
  }
}
