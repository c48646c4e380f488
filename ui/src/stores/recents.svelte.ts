// The files opened in this run, newest first (in memory only).
import type { FileRecord } from '../lib/file';

export const RECENT_FILES = 5;

class RecentsStore {
  recents = $state<FileRecord[]>([]);

  remember(record: FileRecord): void {
    this.recents = [record, ...this.recents.filter((r) => r.path !== record.path)].slice(0, RECENT_FILES);
  }

  drop(path: string): void {
    this.recents = this.recents.filter((r) => r.path !== path);
  }
}

export const recentsStore = new RecentsStore();
