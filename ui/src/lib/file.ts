// The open file as every page sees it, built by the root view from the
// `media_open` answer.
import { fileName } from './media';
import type { MediaInfo, MediaOpenResult, TaskPage } from './types';

export interface FileRecord {
  path: string;
  name: string;
  info: MediaInfo;
  tasks: TaskPage[];
  playsDirectly: boolean;
  /** Its data ends before its index says: only its first part is there. */
  cutShort?: boolean;
}

export function fileRecord(path: string, opened: MediaOpenResult): FileRecord {
  return {
    path,
    name: fileName(path),
    info: opened.info,
    tasks: opened.tasks,
    playsDirectly: opened.plays_directly,
    cutShort: opened.cut_short === true,
  };
}

/** How long the part of a cut-short file that is there runs (its analysed length); null for a whole file. */
export function cutShortLength(file: Pick<FileRecord, 'cutShort' | 'info'>): number | null {
  return file.cutShort ? (file.info.duration_s ?? 0) : null;
}
