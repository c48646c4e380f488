// The page's copy of the program settings, the working encoders and the
// settings notices not yet dismissed. Every change replaces `settings` as a
// whole and saves the whole record.
import { api } from '../lib/api';
import { applyLanguage } from '../lib/i18n.svelte';
import type { DiscordTier, Language, Settings, VideoEncoderId } from '../lib/types';

export const SAVE_FAILED_NOTICE = 'settings.save_failed';
/** A change that was refused because it could not be written: it is not in use. */
export const CHANGE_NOT_SAVED = 'settings.change_not_saved';

function initialSettings(): Settings {
  // `clips` is filled by the first load; the clips store owns those values and
  // the native side keeps its own whatever this member holds.
  return {
    encoder: null,
    language: 'system',
    discord_tier: 'free',
    report: { log: true, id: '' },
  } as Settings;
}

export class SettingsStore {
  settings = $state<Settings>(initialSettings());
  encoders = $state<VideoEncoderId[]>([]);
  /** Whether the detected encoders have arrived: an empty list means none only then. */
  encodersKnown = $state(false);
  notices = $state<string[]>([]);

  #firstLoad: Promise<void> | null = null;
  // Nothing is saved until the stored record has been read: a save before
  // that would write the built-in defaults over the user's settings.
  #loaded = false;
  // The native side reports a failed write once per run: after a save that
  // worked took the notice away, the page shows the next failure itself.
  #failureCleared = false;

  /** The first load of this page life; every caller waits for the same one. */
  load(): Promise<void> {
    this.#firstLoad ??= this.#loadOnce().catch((error) => {
      console.warn('[brova] settings load:', error);
    });
    return this.#firstLoad;
  }

  async #loadOnce(): Promise<void> {
    const stored = await api.settingsGet();
    if (!stored || typeof stored !== 'object') throw new Error('settings_get answered no record');
    this.settings = stored;
    this.#loaded = true;
    applyLanguage(this.settings.language);
    await this.takeNotices();
    this.encoders = await api.availableEncoders();
    this.encodersKnown = true;
  }

  /** Whether the stored settings have been read (saves are refused before). */
  get loaded(): boolean {
    return this.#loaded;
  }

  setEncoder(encoder: VideoEncoderId | null): Promise<void> {
    this.settings = { ...this.settings, encoder };
    return this.save();
  }

  setDiscordTier(discord_tier: DiscordTier): Promise<void> {
    this.settings = { ...this.settings, discord_tier };
    return this.save();
  }

  setUsageLog(log: boolean): Promise<void> {
    this.settings = { ...this.settings, report: { ...this.settings.report, log } };
    return this.save();
  }

  setLanguage(language: Language): Promise<void> {
    this.settings = { ...this.settings, language };
    applyLanguage(language);
    return this.save();
  }

  /** The page's copy only: the native side stores identifiers itself. */
  setReportId(id: string): void {
    this.settings = { ...this.settings, report: { ...this.settings.report, id } };
  }

  dismissNotice(key: string): void {
    this.notices = this.notices.filter((notice) => notice !== key);
  }

  /** Sends the whole record as it stands now, then takes the notices (a failed write is one). */
  async save(): Promise<void> {
    if (!this.#loaded) return;
    let written: boolean | null = null;
    try {
      written = (await api.settingsSet(this.settings)) === true;
    } catch (error) {
      console.warn('[brova] settings save:', error);
    }
    await this.takeNotices().catch((error) => console.warn('[brova] settings notices:', error));
    if (written !== null) this.noteWrite(written);
  }

  /**
   * The outcome of a write of the settings file (this store's or the clip
   * settings'): one that worked clears the notice that saving fails; one that
   * failed after that shows it again.
   */
  noteWrite(written: boolean): void {
    if (written) {
      if (this.notices.includes(SAVE_FAILED_NOTICE)) this.#failureCleared = true;
      this.dismissNotice(SAVE_FAILED_NOTICE);
    } else if (this.#failureCleared && !this.notices.includes(SAVE_FAILED_NOTICE)) {
      this.#failureCleared = false;
      this.notices = [...this.notices, SAVE_FAILED_NOTICE];
    }
  }

  async takeNotices(): Promise<void> {
    const fresh = await api.settingsNotices();
    this.notices = [...this.notices, ...fresh];
  }
}

export const settingsStore = new SettingsStore();
