// The choose view's list: which of the analysed files can be joined.
import { audioStreams, mainVideoStream } from './media';
import type { MediaInfo } from './types';

export interface ChooseItem {
  path: string;
  name: string;
  file: { path: string; name: string; info: MediaInfo } | null;
  /** Locale key of the analysis failure, or empty. */
  error: string;
}

export interface Joinable {
  items: ChooseItem[];
  /** "ui.multi.join" for videos, "ui.multi.join_audio" for sound files. */
  labelKey: string;
  hintKey: string;
}

/** The videos when there are two or more, else the sound files when there are two or more, else none. */
export function joinable(items: readonly ChooseItem[]): Joinable | null {
  const videos = items.filter((item) => item.file && mainVideoStream(item.file.info));
  if (videos.length >= 2) return { items: videos, labelKey: 'ui.multi.join', hintKey: 'ui.multi.join_hint' };
  const sounds = items.filter(
    (item) => item.file && !mainVideoStream(item.file.info) && audioStreams(item.file.info).length > 0,
  );
  if (sounds.length >= 2) return { items: sounds, labelKey: 'ui.multi.join_audio', hintKey: 'ui.multi.join_hint_audio' };
  return null;
}
