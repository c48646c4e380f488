// The files opened in this run, newest first. They live in memory and in the
// window's session storage, so a page loaded again after its web process
// died still lists them.
import type { FileRecord } from '../lib/file';
import { keep, readKept } from '../lib/sessionKeep';

export const RECENT_FILES = 5;
export const RECENTS_KEY = 'brova.recents';

function isRecordList(value: unknown): value is FileRecord[] {
  return (
    Array.isArray(value) &&
    value.every(
      (r) =>
        typeof r === 'object' && r !== null && typeof r.path === 'string' && typeof r.name === 'string' &&
        typeof r.info === 'object' && r.info !== null && Array.isArray(r.info.streams) && Array.isArray(r.tasks) &&
        typeof r.playsDirectly === 'boolean',
    )
  );
}

export class RecentsStore {
  recents = $state<FileRecord[]>(readKept(RECENTS_KEY, isRecordList)?.slice(0, RECENT_FILES) ?? []);

  remember(record: FileRecord): void {
    this.#set([record, ...this.recents.filter((r) => r.path !== record.path)].slice(0, RECENT_FILES));
  }

  drop(path: string): void {
    this.#set(this.recents.filter((r) => r.path !== path));
  }

  #set(recents: FileRecord[]): void {
    this.recents = recents;
    keep(RECENTS_KEY, recents);
  }
}

export const recentsStore = new RecentsStore();
