// The home view's words: a translated sentence with a name set apart as
// text (never markup), and the pending-changes count of an open file.
import { chainItems } from './edit';
import type { EditState } from './edit';
import type { FileRecord } from './file';
import { translate } from './i18n.svelte';

export interface TextPart {
  text: string;
  /** True for the part that is the inserted value. */
  value: boolean;
}

/**
 * The key's text cut around the placeholder `name`, the value standing in for
 * it. A page renders each part as a text node, so a file name such as
 * "<b>x</b>.mp4" shows as written. Other placeholders are filled from `params`.
 */
export function textParts(key: string, name: string, value: string, params?: Record<string, string | number>): TextPart[] {
  const template = translate(key, params);
  const marker = `{${name}}`;
  const parts: TextPart[] = [];
  template.split(marker).forEach((text, i) => {
    if (i > 0) parts.push({ text: value, value: true });
    if (text) parts.push({ text, value: false });
  });
  return parts;
}

export function pendingCount(state: EditState, file: Pick<FileRecord, 'info'>): number {
  return chainItems(state, file.info.duration_s ?? 0, file.info.size_bytes).length;
}

export function pendingText(count: number): string {
  return count === 1 ? translate('ui.home.pending_one') : translate('ui.home.pending_other', { n: count });
}

/** Where a recent file's hover preview starts again: its thumbnail time plus this. */
export const previewLoopSeconds = 8;
