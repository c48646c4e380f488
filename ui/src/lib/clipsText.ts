// Texts of the clip recorder's state and hotkey.
import { translate } from './i18n.svelte';
import type { ClipsStatus } from './types';

/** A clip error's text; a key that no table has shows the generic clip error. */
export function clipErrorText(key: string): string {
  const text = translate(key);
  return text === key ? translate('ui.clips.error.generic') : text;
}

export function clipStatusText(status: ClipsStatus): string {
  if (!status.enabled) return translate('ui.clips.state.off');
  if (status.error) return clipErrorText(status.error);
  if (status.paused) return translate('ui.clips.state.paused');
  if (status.recording && status.target) return translate('ui.clips.state.recording_target', { target: status.target });
  if (status.recording) return translate('ui.clips.state.recording');
  if (status.source === 'game') return translate('ui.clips.state.waiting_game');
  return translate('ui.clips.state.starting');
}

export function hotkeyParts(text: string): string[] {
  return text.split('+').map((part) => part.trim()).filter((part) => part.length > 0);
}
