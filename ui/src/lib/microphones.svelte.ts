// The computer's microphones as last read, shared by the microphone pickers,
// and the check before a recording that the chosen one is still plugged in:
// a microphone can go away while a page stays open.
import { clipsStore } from '../stores/clips.svelte';
import type { Microphone } from './types';

/** What a recording that cannot use the chosen microphone says. */
export const MIC_GONE = 'ui.mic.cannot_open';

class MicrophoneList {
  list = $state<Microphone[]>([]);
  #reads = 0;

  /** Reads the list again: answers it, or null when it could not be read (the list is then empty). */
  async refresh(): Promise<Microphone[] | null> {
    const read = ++this.#reads;
    let list: Microphone[] | null = null;
    try {
      list = await clipsStore.microphones();
    } catch {
      // Only the default entry shows.
    }
    if (read === this.#reads) this.list = list ?? [];
    return list;
  }
}

export const microphones = new MicrophoneList();

/**
 * Before anything records: "" when it may start, else the key that says the
 * chosen microphone is gone. A list that cannot be read decides nothing (the
 * recorder then says whether it can open the microphone).
 */
export async function chosenMicrophoneGone(): Promise<string> {
  const chosen = clipsStore.settings?.mic_device ?? '';
  const list = await microphones.refresh();
  if (chosen === '' || list === null) return '';
  return list.some((mic) => mic.id === chosen) ? '' : MIC_GONE;
}
