// What a key cap reads in the page's language: the keys whose names differ
// between languages come from the locale tables; the others (letters, F
// keys, Ctrl, Alt, Esc, arrows) read the same everywhere.
import { translate } from './i18n.svelte';

const NAMED: Record<string, string> = {
  space: 'ui.key.space',
  del: 'ui.key.delete',
  delete: 'ui.key.delete',
  shift: 'ui.key.shift',
  enter: 'ui.key.enter',
  backspace: 'ui.key.backspace',
};

/** One key, or a combination such as "Ctrl+Shift+F9", as its caps read. */
export function keyCap(combo: string): string {
  return combo
    .split('+')
    .map((part) => {
      const key = NAMED[part.trim().toLowerCase()];
      return key === undefined ? part.trim() : translate(key);
    })
    .join('+');
}
