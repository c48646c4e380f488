// The join page's list rules: which files fit, the mode's texts, moving an
// item, and the verdict shown under the list.
import { audioStreams, displaySize, mainVideoStream } from './media';
import type { JoinIssue, MediaInfo } from './types';

export type JoinWord = 'count' | 'count_one' | 'add' | 'pick_title' | 'rejected' | 'too_few' | 'instant';

/** The mode's key for a word: "task.join." in video mode, "task.join.solo." for sound files. */
export function joinKey(solo: boolean, word: JoinWord): string {
  // The video mode's "too few" text lives among the join errors.
  if (!solo && word === 'too_few') return 'task.join.error.too_few';
  return `${solo ? 'task.join.solo.' : 'task.join.'}${word}`;
}

/** Sound-only mode: the open file has no picture (a cover does not count). */
export function soloJoin(info: MediaInfo | null | undefined): boolean {
  return info !== null && info !== undefined && mainVideoStream(info) === undefined;
}

export function fitsJoin(solo: boolean, info: MediaInfo): boolean {
  const video = mainVideoStream(info) !== undefined;
  return solo ? !video && audioStreams(info).length > 0 : video;
}

/** The list with the item at `from` moved to `to`; the same list when nothing moves. */
export function moveItem<T>(list: readonly T[], from: number, to: number): readonly T[] {
  if (to < 0 || to >= list.length || to === from || from < 0 || from >= list.length) return list;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export interface ItemBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The first item other than the dragged one whose box holds the point, on
 * both axes (the list wraps into rows), or -1 over none of them.
 */
export function itemUnder(boxes: readonly (ItemBox | undefined)[], dragged: number, x: number, y: number): number {
  return boxes.findIndex(
    (box, i) => i !== dragged && box !== undefined && x >= box.left && x <= box.right && y >= box.top && y <= box.bottom,
  );
}

export function distinctKeys(issues: readonly JoinIssue[]): string[] {
  return [...new Set(issues.map((issue) => issue.key))];
}

/** "width×height" of the first item's picture, empty without one. */
export function firstSize(info: MediaInfo | undefined): string {
  const video = info ? mainVideoStream(info)?.video : undefined;
  if (!video) return '';
  const { width, height } = displaySize(video);
  return `${width}×${height}`;
}

export type JoinVerdict =
  | { kind: 'too_few' }
  | { kind: 'error'; key: string }
  | { kind: 'checking' }
  | { kind: 'instant' }
  | { kind: 'recode'; keys: string[] };

export function joinVerdict(count: number, checkError: string, issues: readonly JoinIssue[] | null): JoinVerdict {
  if (count < 2) return { kind: 'too_few' };
  if (checkError) return { kind: 'error', key: checkError };
  if (issues === null) return { kind: 'checking' };
  if (issues.length === 0) return { kind: 'instant' };
  return { kind: 'recode', keys: distinctKeys(issues) };
}
