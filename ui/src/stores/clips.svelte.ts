// The page's one view of the clip recorder: whether it answers, its live
// status, the page's copy of its settings and the newest saved clips.
import { clipsApi, errorKey } from '../lib/api';
import type { Release } from '../lib/bridge';
import type { ClipRecord, ClipsSettings, ClipsStatus, TrashFailure } from '../lib/types';
import { CHANGE_NOT_SAVED, SAVE_FAILED_NOTICE, settingsStore } from './settings.svelte';

export const RECENT_CLIPS = 24;
export const CLIPS_GENERIC_ERROR = 'ui.clips.error.generic';
// A rejection that comes after the native side stored the change.
const STORED_BUT_REFUSED = new Set(['clips.error.hotkey_taken']);

export type ClipsBackend = typeof clipsApi;

export class ClipsStore {
  available = $state(false);
  /** The first status is on its way: views keep the recorder's place meanwhile. */
  starting = $state(false);
  status = $state<ClipsStatus | null>(null);
  settings = $state<ClipsSettings | null>(null);
  recent = $state<ClipRecord[]>([]);
  /** Why the last save failed (a locale key), wherever it was asked for; empty once a clip is saved. */
  saveFailure = $state('');
  backend: ClipsBackend;

  constructor(backend: ClipsBackend = clipsApi) {
    this.backend = backend;
  }

  /** Fills the store and follows the recorder; answers the release of its listeners. */
  async init(): Promise<Release> {
    // Listen first: a status change while the first status is on its way is
    // then kept, and wins over that (older or equal) answer.
    let statusEvents = 0;
    this.starting = true;
    const releases = await Promise.all([
      this.backend.onStatus((status) => {
        statusEvents += 1;
        this.status = status;
      }),
      this.backend.onSaved((clip) => {
        this.saveFailure = '';
        this.add(clip);
      }),
      this.backend.onFailed((key) => (this.saveFailure = key)),
    ]);
    const release = () => releases.forEach((r) => r());
    try {
      const before = statusEvents;
      const status = await this.backend.status();
      const settings = await this.backend.settingsGet();
      if (statusEvents === before) this.status = status;
      this.settings = settings;
    } catch (error) {
      release();
      this.starting = false;
      console.warn('[brova] clip recorder unavailable:', error);
      return () => {};
    }
    this.available = true;
    this.starting = false;
    void this.refresh();
    return release;
  }

  add(clip: ClipRecord): void {
    this.recent = [clip, ...this.recent.filter((c) => c.path !== clip.path)].slice(0, RECENT_CLIPS);
  }

  async refresh(): Promise<void> {
    try {
      this.recent = await this.backend.list(RECENT_CLIPS);
    } catch {
      // The list keeps what it had.
    }
  }

  /** Stores the settings with the patch over them: "" on success, else a locale key. */
  async update(patch: Partial<ClipsSettings>): Promise<string> {
    if (!this.settings) return CLIPS_GENERIC_ERROR;
    const next: ClipsSettings = { ...this.settings, ...patch };
    try {
      await this.backend.settingsSet(next);
    } catch (error) {
      const key = errorKey(error);
      if (STORED_BUT_REFUSED.has(key)) {
        settingsStore.noteWrite(true);
        await this.#reread();
      } else {
        // The same values anew, so every control that showed the refused change shows them again.
        this.settings = { ...this.settings };
      }
      // Settings that could not be written are refused whole: the change is not in use.
      return key === SAVE_FAILED_NOTICE ? CHANGE_NOT_SAVED : key;
    }
    settingsStore.noteWrite(true);
    this.settings = next;
    await this.#rereadStatus();
    if ('folder' in patch) void this.refresh();
    return '';
  }

  async #rereadStatus(): Promise<void> {
    try {
      this.status = await this.backend.status();
    } catch {
      // The status event keeps it current.
    }
  }

  // The native side kept part of a refused change: read back what it holds.
  async #reread(): Promise<void> {
    try {
      this.settings = await this.backend.settingsGet();
    } catch {
      // The page's copy stays, handed out anew like any refused change.
      if (this.settings) this.settings = { ...this.settings };
    }
    await this.#rereadStatus();
  }

  async trash(paths: string[]): Promise<TrashFailure[]> {
    try {
      return await this.backend.trash(paths);
    } finally {
      await this.refresh();
    }
  }

  /** Saves a clip now: "" on success, else the locale key, which is also the store's save failure. */
  async saveNow(): Promise<string> {
    try {
      await this.backend.saveNow();
      return '';
    } catch (error) {
      // Kept with the values its text names (the folder a clip is made in).
      this.saveFailure = typeof error === 'string' ? error : errorKey(error);
      return this.saveFailure;
    }
  }

  openFolder = () => this.backend.openFolder();
  pickFolder = () => this.backend.pickFolder();
  micLevel = () => this.backend.micLevel();
  microphones = () => this.backend.microphones();
}

export const clipsStore = new ClipsStore();
