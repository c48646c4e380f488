// What the export bar shows, worked out from its inputs and state: the key
// that decides whether a request needs a new output name, the message line,
// and the change chips of the edit chain.
import type { ChainItem } from './edit';
import { formatSize } from './format';
import { currentLanguage } from './i18n.svelte';
import type { TaskRecord, TaskRequest } from './types';

/** How long the bar waits after the last change before asking for an output name. */
export const prepareDelay = 150;

/** The file whose edit state a page exports. */
export interface ExportChanges {
  path: string;
  duration: number;
  size: number;
}

/** A request's content as text, made once per change: a rebuild with the same content gives the same text. */
export function requestText(request: TaskRequest | null): string {
  return request ? JSON.stringify(request) : '';
}

/** A request rebuilt with the same content and the same suffix needs no new name. */
export function prepareKey(text: string, suffix: string): string {
  return `${text}|${suffix}`;
}

/**
 * Whether the file's pending changes leave nothing to export: the page has no
 * request, the edit chain builds none, and some change is more than a size
 * target the file already fits (that one asks for nothing, it removes nothing).
 */
export function leavesNothing(
  items: readonly ChainItem[],
  request: TaskRequest | null,
  built: TaskRequest | null,
): boolean {
  return request === null && built === null && items.some((item) => !(item.id === 'compress' && item.fits));
}

export interface MessageInputs {
  prepareError: string;
  error: string;
  /** The task the last start made: its record, or null until the record arrives; undefined when none was started. */
  started?: TaskRecord | null;
  nothingLeft: boolean;
  blocked: boolean;
  recodes: boolean;
  recodeNote: boolean;
  /** The export writes a 10-bit picture in 8 bits: said on every page, the re-encoding ones too. */
  lowersDepth: boolean;
}

export type ExportMessage =
  | { kind: 'error'; key: string }
  | { kind: 'started' }
  | { kind: 'ended'; key: string }
  | { kind: 'note'; key: string }
  | null;

/** The one message the bar shows: the first that applies. */
export function exportMessage(m: MessageInputs): ExportMessage {
  if (m.prepareError && !m.blocked) return { kind: 'error', key: m.prepareError };
  if (m.error) return { kind: 'error', key: m.error };
  // The started task is followed: a cancelled or failed one is said so and can be started again; a done one is in the list.
  if (m.started === null || m.started?.state === 'active') return { kind: 'started' };
  if (m.started?.state === 'cancelled') return { kind: 'ended', key: 'ui.export.cancelled' };
  if (m.started?.state === 'failed') return { kind: 'ended', key: m.started.error ?? 'queue.error.generic' };
  if (m.nothingLeft && !m.blocked) return { kind: 'note', key: 'task.chain.nothing_left' };
  if (m.lowersDepth) return { kind: 'note', key: 'ui.export.eight_bit' };
  if (m.recodes && m.recodeNote) return { kind: 'note', key: 'ui.export.recodes' };
  return null;
}

/** What stands in the bar's destination when there is no output name: the page's note or why there is none. */
export type DestinationNote = { text: string } | { key: string } | null;

/**
 * Null while there is a name to show. Without one the bar never shows a bare "…" (which reads as a cut name):
 * with nothing to save, the page's own note or the general one; with a name refused, that it cannot be saved
 * yet (the message line says why); else that the name is being worked out.
 */
export function destinationNote(output: string, hasRequest: boolean, prepareError: string, idleNote: string): DestinationNote {
  if (output) return null;
  if (!hasRequest) return idleNote ? { text: idleNote } : { key: 'ui.export.nothing_to_save' };
  if (prepareError) return { key: 'ui.export.no_name' };
  return { key: 'ui.export.naming' };
}

export interface Chip {
  item: ChainItem;
  icon: string;
  key: string;
  params?: Record<string, string | number>;
  removeHint: string;
}

const REMOVE = 'ui.export.remove_change';

/** One chip per pending change; `clock` formats the seconds that removed silences save. */
export function chainChips(items: readonly ChainItem[], clock: (seconds: number) => string): Chip[] {
  const hasAudio = items.some((item) => item.id === 'audio');
  return items.map((item): Chip => {
    switch (item.id) {
      case 'trim':
        return { item, icon: 'scissors', key: 'task.chain.trim', removeHint: hasAudio ? 'task.chain.trim_help_audio' : REMOVE };
      case 'silences':
        return {
          item,
          icon: 'volume-x',
          key: 'task.chain.silences',
          params: { n: item.count, saved: clock(item.saved) },
          removeHint: 'task.chain.silences_help',
        };
      case 'audio':
        return { item, icon: 'audio-lines', key: 'task.chain.audio', removeHint: REMOVE };
      case 'volume':
        return { item, icon: 'volume-2', key: 'task.chain.volume', params: { n: item.percent }, removeHint: REMOVE };
      case 'mute':
        return { item, icon: 'volume-x', key: 'task.chain.mute', removeHint: REMOVE };
      case 'compress':
        return { item, icon: 'shrink', key: item.fits ? 'task.chain.compress_fits' : 'task.chain.compress', removeHint: REMOVE };
    }
  });
}

/** A translated text: its key and the values of its placeholders. */
export interface KeyText {
  key: string;
  params?: Record<string, string>;
}

/** Keys of a place without room, each with its text that tells the figures. */
const ROOM_TEXTS: Record<string, string> = {
  'queue.error.no_room': 'queue.error.no_room_sizes',
  'queue.error.work_no_room': 'queue.error.work_no_room_sizes',
};

/**
 * An error told with the figures it came with: a drive (or the private work
 * folder) without room says what the result needs and what is free.
 */
export function errorWithFigures(key: string, figures: Record<string, number>): KeyText {
  const { needed, free } = figures;
  const withSizes = ROOM_TEXTS[key];
  if (withSizes && needed > 0 && free >= 0 && free !== undefined) {
    return { key: withSizes, params: { needed: formatSize(needed), free: formatSize(free) } };
  }
  return { key };
}

const REFUSED_CHARACTERS = ':*?"<>|\\';
const DEVICE_NAMES = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

/**
 * Why a drive refused a file name, as exactly as the name tells it: an
 * invisible control character, else every character it cannot hold (each
 * once, in the name's order, listed in the page's language), a dot or blank
 * at its end, a name kept for devices, a missing type; else the general rule.
 */
export function badNameText(name: string): KeyText {
  const chars = [...name];
  const control = chars.some((char) => {
    const code = char.codePointAt(0) ?? 0;
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
  });
  if (control) return { key: 'ui.export.bad_name.control' };
  const refused = [...new Set(chars.filter((char) => REFUSED_CHARACTERS.includes(char)))];
  if (refused.length === 1) return { key: 'ui.export.bad_name.char', params: { char: refused[0] } };
  if (refused.length > 1) {
    const list = new Intl.ListFormat(currentLanguage(), { type: 'conjunction' }).format(refused);
    return { key: 'ui.export.bad_name.chars', params: { chars: list } };
  }
  if (/[. ]$/.test(name)) return { key: 'ui.export.bad_name.end' };
  const base = name.split('.')[0].trimEnd();
  if (DEVICE_NAMES.test(base)) return { key: 'ui.export.bad_name.reserved', params: { name: base } };
  if (!/\.[^.]+$/.test(name)) return { key: 'ui.export.bad_name.type' };
  return { key: 'queue.error.bad_name' };
}
