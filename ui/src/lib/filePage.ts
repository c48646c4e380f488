// What the file page and its media card show of an analysis, as pure
// functions: facts, tags, the poster's aspect, the order of the task tiles
// and the stream headings.
import { formatDuration, formatSize } from './format';
import { translate } from './i18n.svelte';
import { audioStreams, displaySize, mainVideoStream, orientationLabel, taskScreens, type Screen } from './media';
import type { MediaInfo, StreamInfo, TaskPage } from './types';

/** The screens shown as large tiles, first. */
export const largeScreens: readonly Screen[] = ['trim', 'compress'];

export function fileFacts(info: MediaInfo): string[] {
  const facts = [formatDuration(info.duration_s), formatSize(info.size_bytes)];
  const video = mainVideoStream(info)?.video;
  if (video) {
    const { width, height } = displaySize(video);
    facts.push(`${width}×${height} ${orientationLabel(video)}`);
  }
  return facts;
}

export function fileTags(info: MediaInfo): string[] {
  const video = mainVideoStream(info)?.video;
  if (!video) return [translate('ui.file.audio_only')];
  const tags = video.hdr ? ['HDR'] : [];
  tags.push(translate(audioStreams(info).length > 0 ? 'ui.file.with_sound' : 'ui.file.no_sound'));
  return tags;
}

/** Width over height of the picture as shown; 16/9 without a picture. */
export function posterAspect(info: MediaInfo): number {
  const video = mainVideoStream(info)?.video;
  if (!video) return 16 / 9;
  const { width, height } = displaySize(video);
  return width > 0 && height > 0 ? width / height : 16 / 9;
}

export function isTall(info: MediaInfo): boolean {
  return mainVideoStream(info) !== undefined && posterAspect(info) < 0.9;
}

/** The task screens, large ones first, the list's order kept otherwise. */
export function tileScreens(pages: readonly TaskPage[]): Screen[] {
  const large = (screen: Screen) => largeScreens.includes(screen);
  const screens = taskScreens(pages);
  return [...screens.filter(large), ...screens.filter((s) => !large(s))];
}

export function streamHeading(stream: StreamInfo): string {
  const kind = translate(stream.is_cover ? 'media.cover' : `media.${stream.kind}`);
  return stream.title ? `${kind} · ${stream.title}` : kind;
}

/** Up and down move through the tiles, wrapping at both ends; null for other keys. */
export function tileStep(key: string, index: number, count: number): number | null {
  const step = key === 'ArrowDown' ? 1 : key === 'ArrowUp' ? -1 : 0;
  if (step === 0 || index < 0 || count === 0) return null;
  return (index + step + count) % count;
}
