// The convert and extract pages' decisions, as pure functions.
import { audioStreams } from './media';
import type { MediaInfo, StreamInfo, TaskRequest } from './types';

/** An MP4 (or M4V) path, whatever the case of its extension. */
export function isMp4Path(path: string): boolean {
  return /\.(mp4|m4v)$/i.test(path);
}

export type ConvertVerdict =
  | { kind: 'error'; key: string }
  | { kind: 'checking' }
  | { kind: 'already_mp4' }
  | { kind: 'instant' }
  | { kind: 'recode_chosen' }
  | { kind: 'recode_needed'; blockers: string[] };

/** What the convert page says about the file: the first that applies. */
export function convertVerdict(checkError: string, blockers: string[] | null, isMp4: boolean, maxCompat: boolean): ConvertVerdict {
  if (checkError) return { kind: 'error', key: checkError };
  if (blockers === null) return { kind: 'checking' };
  if (isMp4) return { kind: 'already_mp4' };
  if (blockers.length > 0) return { kind: 'recode_needed', blockers };
  return maxCompat ? { kind: 'recode_chosen' } : { kind: 'instant' };
}

export const extractFormats = ['m4a', 'mp3', 'wav'] as const;
export type ExtractFormat = (typeof extractFormats)[number];

/** The track an extract starts on: the first default sound stream, else the first one. */
export function initialTrack(info: MediaInfo): number | null {
  const tracks = audioStreams(info);
  return (tracks.find((s) => s.is_default) ?? tracks[0])?.index ?? null;
}

export function currentStream(tracks: readonly StreamInfo[], track: number | null): StreamInfo | undefined {
  return tracks.find((s) => s.index === track) ?? tracks[0];
}

/** The extract request; the track is named only when there is a choice. */
export function extractRequest(path: string, info: MediaInfo, format: ExtractFormat, track: number | null): TaskRequest | null {
  const tracks = audioStreams(info);
  if (tracks.length === 0) return null;
  return { kind: 'extract', input: path, format, track: tracks.length > 1 ? track : null };
}

/** The note under a format: M4A is instant only for an AAC track. */
export function formatNote(format: ExtractFormat, codec: string | null | undefined): string {
  if (format === 'm4a') return codec === 'aac' ? 'task.extract.m4a_instant' : 'task.extract.m4a';
  return `task.extract.${format}`;
}
