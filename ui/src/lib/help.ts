// The help popover's rows: keys (named as `keyCap` reads them) and a text key.
import { hotkeyParts } from './clipsText';

export interface HelpRow {
  keys: string[];
  text: string;
}

const FIXED_ROWS: readonly HelpRow[] = [
  { keys: ['Esc', 'Alt+←'], text: 'ui.help.back' },
  { keys: ['Space'], text: 'ui.help.space' },
  { keys: ['J', 'L'], text: 'ui.help.jump' },
  { keys: ['←', '→'], text: 'ui.help.step' },
  { keys: ['I', 'O'], text: 'ui.help.mark' },
  { keys: ['S'], text: 'ui.help.cut' },
  { keys: ['Del'], text: 'ui.help.delete' },
  { keys: ['Ctrl+Z'], text: 'ui.help.undo' },
];

/** The rows, with the clip hotkey's row only when the hotkey has a part. */
export function helpRows(clipHotkey: string | null | undefined): HelpRow[] {
  const keys = hotkeyParts(clipHotkey ?? '');
  return keys.length > 0 ? [...FIXED_ROWS, { keys, text: 'ui.help.clip' }] : [...FIXED_ROWS];
}
