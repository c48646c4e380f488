// Pure helpers that read analysis records and name the task screens.
import { formatChannels, formatDuration, formatSize, languageName } from './format';
import { translate } from './i18n.svelte';
import type { MediaInfo, StreamInfo, TaskPage, VideoInfo } from './types';

export type Screen = 'trim' | 'compress' | 'convert' | 'extract' | 'audio' | 'join' | 'rotate';

export const SCREENS: readonly Screen[] = ['trim', 'compress', 'convert', 'extract', 'audio', 'join', 'rotate'];

export const screenOfPage: Record<TaskPage, Screen> = {
  trim: 'trim',
  compress: 'compress',
  convert: 'convert',
  extract_audio: 'audio',
  convert_audio: 'extract',
  mute: 'audio',
  replace_audio: 'audio',
  add_music: 'audio',
  join: 'join',
  rotate: 'rotate',
};

export const screenIcons: Record<Screen, string> = {
  trim: 'scissors',
  compress: 'shrink',
  convert: 'arrow-right-left',
  extract: 'music',
  audio: 'volume-2',
  join: 'combine',
  rotate: 'rotate-cw',
};

export function mainVideoStream(info: MediaInfo): StreamInfo | undefined {
  return info.streams.find((s) => s.kind === 'video' && !s.is_cover && s.video);
}

export function audioStreams(info: MediaInfo): StreamInfo[] {
  return info.streams.filter((s) => s.kind === 'audio');
}

/** Width and height as shown, after the display rotation. */
export function displaySize(video: VideoInfo): { width: number; height: number } {
  return video.rotation % 180 === 90
    ? { width: video.height, height: video.width }
    : { width: video.width, height: video.height };
}

export function orientationLabel(video: VideoInfo): string {
  const { width, height } = displaySize(video);
  if (width === height) return translate('ui.file.square');
  return translate(width > height ? 'ui.file.horizontal' : 'ui.file.vertical');
}

export function audioTrackLabel(stream: StreamInfo, n: number): string {
  const parts = [translate('ui.track', { n: n + 1 })];
  if (stream.language) parts.push(languageName(stream.language));
  if (stream.audio) parts.push(formatChannels(stream.audio));
  if (stream.title) parts.push(stream.title);
  return parts.join(' · ');
}

export function taskScreens(pages: readonly TaskPage[]): Screen[] {
  const screens: Screen[] = [];
  for (const page of pages) {
    const screen = screenOfPage[page];
    if (screen && !screens.includes(screen)) screens.push(screen);
  }
  return screens;
}

/** The name and hint keys of a screen for a file with these pages. */
export function screenLabel(screen: Screen, pages: readonly TaskPage[]): { name: string; hint: string } {
  const audioOnly = pages.includes('convert_audio');
  if (audioOnly && screen === 'extract') return { name: 'ui.home.task.convert_audio', hint: 'ui.home.hint.convert_audio' };
  if (audioOnly && screen === 'audio') return { name: 'ui.home.task.audio', hint: 'ui.home.hint.audio_track' };
  if (audioOnly && screen === 'join') return { name: 'ui.home.task.join', hint: 'ui.home.hint.join_audio' };
  if (screen === 'audio' && !pages.includes('mute')) return { name: 'ui.home.task.audio', hint: 'ui.home.hint.audio_add' };
  return { name: `ui.home.task.${screen}`, hint: `ui.home.hint.${screen}` };
}

export function defaultThumbnailTime(info: MediaInfo): number {
  return Math.min(0.1 * (info.duration_s ?? 0), 3);
}

export function durationAndSize(info: MediaInfo): string {
  return `${formatDuration(info.duration_s)} · ${formatSize(info.size_bytes)}`;
}

const CODEC_NAMES: Record<string, string> = {
  h264: 'H.264',
  hevc: 'HEVC (H.265)',
  av1: 'AV1',
  vp9: 'VP9',
  vp8: 'VP8',
  mpeg4: 'MPEG-4',
  prores: 'ProRes',
  aac: 'AAC',
  mp3: 'MP3',
  opus: 'Opus',
  vorbis: 'Vorbis',
  flac: 'FLAC',
  ac3: 'Dolby Digital',
  eac3: 'Dolby Digital Plus',
  subrip: 'SRT',
};

export function codecName(codec: string | null | undefined): string {
  if (codec === null || codec === undefined) return translate('media.unknown');
  return Object.hasOwn(CODEC_NAMES, codec) ? CODEC_NAMES[codec] : codec.toUpperCase();
}

export function containerName(format: string, path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = dot >= 0 ? path.slice(dot + 1).toLowerCase() : '';
  if (format === 'matroska,webm') return ext === 'webm' ? 'WebM' : 'MKV';
  const names = format.split(',');
  if (ext && names.includes(ext)) return ext.toUpperCase();
  return names[0].toUpperCase();
}

function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
}

export function fileName(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

export function folderOf(path: string): string {
  const at = lastSeparator(path);
  if (at > 0) return path.slice(0, at);
  // A file directly under the Linux root lies in "/".
  return at === 0 && path[0] === '/' && path.length > 1 ? '/' : path;
}

/** Characters kept whole before a cut name's extension. */
const KEPT_BEFORE_EXTENSION = 6;
/** The most characters before the extension a tail may keep to begin at a word. */
const KEPT_WORDS_BEFORE_EXTENSION = 16;

/**
 * A file name as two parts for a cut in the middle: the head may be cut with
 * an ellipsis, the tail (the end of the stem and the extension) always shows.
 * The tail begins at a word (after a blank, "_" or "-") where one begins close
 * enough to the extension, so that no word is cut in two at the tail.
 */
export function middleCut(name: string): { head: string; tail: string } {
  const dot = name.lastIndexOf('.');
  const stemEnd = dot > 0 ? dot : name.length;
  let at = Math.max(0, stemEnd - KEPT_BEFORE_EXTENSION);
  for (let i = at; i > 0 && stemEnd - i <= KEPT_WORDS_BEFORE_EXTENSION; i -= 1) {
    if (/[\s_-]/.test(name[i - 1]) || /[\s_-]/.test(name[i])) {
      at = i;
      break;
    }
  }
  return { head: name.slice(0, at), tail: name.slice(at) };
}
