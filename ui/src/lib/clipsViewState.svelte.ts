// One showing of the clips view: its message line, the Discord copies and
// moves to the trash of its clips, the selection, the microphone meter and
// the hotkey capture of the settings tab. Everything here is lost when the
// view closes; the clips store keeps the recorder's own state.
import { errorKey } from './api';
import { captureHotkey, nextLevel } from './clipsView';
import { clipErrorText } from './clipsText';
import { translate } from './i18n.svelte';
import type { ClipRecord, ClipsSettings, Microphone } from './types';
import type { ClipsStore } from '../stores/clips.svelte';
import { copyForDiscord } from '../stores/share.svelte';

export type ClipsTab = 'recent' | 'settings';
export type CopyState = 'busy' | 'copied' | 'started';
export interface LossyOffer {
  height: number;
  bytes: number;
}

export interface ClipsViewCallbacks {
  /** Closes the open file when it is among the paths, and waits until it is let go. */
  onRelease: (paths: string[]) => Promise<void>;
  /** Drops the edit state of the paths. */
  onForget: (paths: string[]) => void;
}

export const METER_TICK_MS = 100;

export class ClipsViewState {
  tab = $state<ClipsTab>('recent');
  message = $state('');
  saving = $state(false);
  copyState = $state<Record<string, CopyState>>({});
  lossy = $state<Record<string, LossyOffer>>({});
  viewerPath = $state<string | null>(null);
  askingPath = $state<string | null>(null);
  picking = $state(false);
  picked = $state<string[]>([]);
  askingMany = $state(false);
  trashing = $state(false);
  trashErrors = $state<Record<string, string>>({});
  volume = $state(100);
  level = $state(0);
  microphones = $state<Microphone[]>([]);
  monitorSizes = $state<string[]>([]);
  capturing = $state(false);
  oldWindows = $state(true);

  readonly store: ClipsStore;
  readonly callbacks: ClipsViewCallbacks;
  // Meter answers of an earlier run are dropped once it stopped.
  #meterRun = 0;

  constructor(store: ClipsStore, callbacks: ClipsViewCallbacks) {
    this.store = store;
    this.callbacks = callbacks;
  }

  /** The meter runs only while the microphone is on, the recorder records and the recent tab shows. */
  get meterWanted(): boolean {
    return this.store.settings?.mic === true && this.store.status?.recording === true && this.tab === 'recent';
  }

  async applyClipsChange(patch: Partial<ClipsSettings>): Promise<void> {
    const key = await this.store.update(patch);
    this.message = key ? clipErrorText(key) : '';
  }

  /** A failure shows as the store's save failure, as one from the hotkey does. */
  async saveClipNow(): Promise<void> {
    this.saving = true;
    await this.store.saveNow();
    this.saving = false;
  }

  async openClipsFolder(): Promise<void> {
    try {
      await this.store.openFolder();
    } catch (rejection) {
      this.message = clipErrorText(errorKey(rejection));
    }
  }

  async pickClipsFolder(): Promise<void> {
    let folder: string | null;
    try {
      folder = await this.store.pickFolder();
    } catch (rejection) {
      this.message = clipErrorText(errorKey(rejection));
      return;
    }
    if (folder) await this.applyClipsChange({ folder });
  }

  async sendClipToDiscord(clip: ClipRecord, force = false): Promise<void> {
    const { path } = clip;
    this.copyState = { ...this.copyState, [path]: 'busy' };
    this.lossy = without(this.lossy, path);
    try {
      const outcome = await copyForDiscord(path, clip.size_bytes, force);
      if (outcome.kind === 'lossy') {
        this.lossy = { ...this.lossy, [path]: { height: outcome.height, bytes: outcome.bytes } };
        this.copyState = without(this.copyState, path);
        return;
      }
      this.copyState = { ...this.copyState, [path]: outcome.kind === 'copied' ? 'copied' : 'started' };
      this.message = '';
    } catch (rejection) {
      this.copyState = without(this.copyState, path);
      this.message = translate(errorKey(rejection));
    }
  }

  async trashClips(paths: string[]): Promise<void> {
    this.trashing = true;
    try {
      await this.callbacks.onRelease(paths);
      const failures = await this.store.trash(paths);
      const failed = new Set(failures.map((failure) => failure.path));
      this.callbacks.onForget(paths.filter((path) => !failed.has(path)));
      this.trashErrors = Object.fromEntries(failures.map((failure) => [failure.path, failure.key]));
      this.askingPath = null;
      this.askingMany = false;
      if (this.picking) {
        if (failures.length === 0) this.stopPicking();
        else this.picked = failures.map((failure) => failure.path);
      }
      this.message = '';
    } catch (rejection) {
      this.askingPath = null;
      this.askingMany = false;
      this.message = translate(errorKey(rejection));
    } finally {
      this.trashing = false;
    }
  }

  toggleClipPick(path: string): void {
    this.picked = this.picked.includes(path) ? this.picked.filter((p) => p !== path) : [...this.picked, path];
  }

  startPicking(): void {
    this.picking = true;
  }

  stopPicking(): void {
    this.picking = false;
    this.picked = [];
    this.askingMany = false;
  }

  /** Starts the meter's polling; the returned function stops it and empties the meter. */
  startMeter(schedule: (tick: () => void) => () => void = every(METER_TICK_MS)): () => void {
    const run = ++this.#meterRun;
    const stop = schedule(() => {
      this.store.micLevel().then(
        (read) => {
          if (run === this.#meterRun) this.level = nextLevel(this.level, read);
        },
        () => {
          if (run === this.#meterRun) this.level = 0;
        },
      );
    });
    return () => {
      stop();
      if (run === this.#meterRun) this.#meterRun += 1;
      this.level = 0;
    };
  }

  /** The window's key listener (capture phase): takes every key while a new hotkey is being captured. */
  onHotkeyKeydown(event: KeyboardEvent): void {
    if (!this.capturing) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const capture = captureHotkey(event);
    if (capture.kind === 'cancel') {
      this.capturing = false;
    } else if (capture.kind === 'done') {
      this.capturing = false;
      void this.applyClipsChange({ hotkey: capture.hotkey });
    }
  }
}

function without<T>(record: Record<string, T>, key: string): Record<string, T> {
  if (!(key in record)) return record;
  const copy = { ...record };
  delete copy[key];
  return copy;
}

function every(ms: number): (tick: () => void) => () => void {
  return (tick) => {
    const id = setInterval(tick, ms);
    return () => clearInterval(id);
  };
}
