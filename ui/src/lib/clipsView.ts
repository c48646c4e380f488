// The pure rules of the clips view, its settings tab and the settings view's
// report card: the level meter, clip summaries, hotkey capture, monitor
// labels and the report identifier.
import { formatDuration, formatRelativeTime, formatSize } from './format';
import { translate } from './i18n.svelte';
import type { ClipRecord, ClipsStatus } from './types';

export { levelPercent } from './levelMeter';

/** One meter tick: a peak shows at once, silence lets the bar fall by 30 % per tick. */
export function nextLevel(current: number, read: number): number {
  return Math.max(read, 0.7 * current);
}

export const CLIPPING_LEVEL = 0.99;

/** How often a shown list tells anew how long ago each clip was made. */
export const WHEN_REFRESH_MS = 30_000;

export function clipSummary(clip: ClipRecord, now: number = Date.now()): string {
  return [formatRelativeTime(clip.created_at * 1000, now), formatDuration(clip.duration_s), formatSize(clip.size_bytes)]
    .filter((part) => part !== '')
    .join(' · ');
}

export function clipThumbTime(clip: ClipRecord): number {
  return Math.min(clip.duration_s * 0.1, 3);
}

/**
 * The game, with the word a result made from a clip was named with: a trimmed clip is
 * "juego (recortado)", never the same title as the clip it came from.
 */
export function clipTitle(clip: ClipRecord): string {
  if (!clip.game) return clip.name;
  const made = / (\([^()]*\))\.mp4$/i.exec(clip.name);
  return made ? `${clip.game} ${made[1]}` : clip.game;
}

/** The text of a physical key code, independent of the keyboard layout. */
export function keyCodeName(code: string): string {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return code;
}

export type HotkeyCapture =
  | { kind: 'cancel' }
  | { kind: 'wait' }
  | { kind: 'done'; hotkey: string };

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

/** What one key press means while a new hotkey is being captured. */
export function captureHotkey(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>): HotkeyCapture {
  if (event.key === 'Escape') return { kind: 'cancel' };
  if (MODIFIER_KEYS.has(event.key)) return { kind: 'wait' };
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  if (parts.length === 0 && !/^F[0-9]+$/.test(event.code)) return { kind: 'wait' };
  return { kind: 'done', hotkey: [...parts, keyCodeName(event.code)].join('+') };
}

export function monitorCount(sizes: string[], monitorIdx: number | null | undefined): number {
  return Math.max(sizes.length, (monitorIdx ?? 0) + 1, 1);
}

export function monitorLabel(index: number, sizes: string[]): string {
  const name = translate('ui.clips.monitor_n', { n: index + 1 });
  return index < sizes.length ? `${name} · ${sizes[index]}` : name;
}

export function monitorSize(size: { width: number; height: number }): string {
  return `${size.width}×${size.height}`;
}

export function memoryNote(status: ClipsStatus | null): string {
  if (status?.enabled && status.buffer_mb > 0) {
    return translate('ui.clips.set.memory', { mb: Math.round(status.buffer_mb) });
  }
  return translate('ui.clips.set.memory_hint');
}

/**
 * Whether the capture may draw a border around what it records: only an
 * older Windows does. Elsewhere (this program's Linux window among them) the
 * note never applies; on Windows, a missing or failed version question keeps
 * the cautious answer.
 */
export function isOldWindows(userAgent: string, platformVersion: string | null | undefined): boolean {
  if (!/Windows/.test(userAgent)) return false;
  if (platformVersion === null || platformVersion === undefined) return true;
  const leading = /^\d+/.exec(platformVersion === '' ? '0' : platformVersion);
  if (!leading) return false;
  return Number(leading[0]) < 13;
}

/** The report identifier written in a report text, if any. */
export function reportIdOf(text: string): string | null {
  return /Identificador: (\S+)/.exec(text)?.[1] ?? null;
}
