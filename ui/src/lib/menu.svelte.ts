// The side menu's folding, shared by every side menu and kept across starts.
export const MENU_STORAGE_KEY = 'brova.menu.collapsed';

function storedCollapsed(): boolean {
  try {
    return localStorage.getItem(MENU_STORAGE_KEY) === '1';
  } catch {
    return false;
  }
}

export const menu = $state({ collapsed: storedCollapsed() });

export function toggleMenu(): void {
  menu.collapsed = !menu.collapsed;
  try {
    localStorage.setItem(MENU_STORAGE_KEY, menu.collapsed ? '1' : '0');
  } catch {
    // Folding still works for this run.
  }
}
