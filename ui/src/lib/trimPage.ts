// The trim page's own rules, kept pure so they can be checked without a
// window: which sound the preview plays and when, where playback of the kept
// pieces goes next, what a key press means, and the texts that follow the
// state (hint, summary, export label).
import { hasAudioEdits, keptPieces, timeTolerance, totalLength, type EditState, type Piece, type Silence, type TrimState } from './edit';
import { formatSize } from './format';
import { translate } from './i18n.svelte';
import { gapAfter, layoutPieces, ownSoundPieces, type PlacedPiece } from './trim';
import type { MediaInfo, TaskRequest, TrimFit } from './types';
import { mainVideoStream } from './media';

/** Files longer than this play their own sound: the preview would decode the whole sound into memory. */
export const previewLimitSeconds = 900;
export const thumbnailCount = 32;
export const thumbnailSide = 160;
export const waveformBuckets = 600;
/** Playing from this close to the timeline's end starts over at its beginning. */
export const restartMargin = 0.05;
/** A piece counts as played this close to its end. */
export const pieceEndMargin = 0.02;
/** A position this far before the current piece's start jumps to the start. */
export const earlyMargin = 0.3;
/** Sources are scheduled this far ahead of the audio clock, so the first one starts on time. */
export const previewLead = 0.03;

/** The time between two frames: one frame of the video, 1/30 s without a rate, 0.1 s without a picture. */
export function frameStep(info: MediaInfo): number {
  const video = mainVideoStream(info);
  if (!video) return 0.1;
  const fps = video.video?.fps;
  return fps && fps > 0 ? 1 / fps : 1 / 30;
}

/** The 32 frame times, at the middle of equal stretches of the file. */
export function thumbnailTimes(duration: number): number[] {
  return Array.from({ length: thumbnailCount }, (_, i) => ((i + 0.5) * duration) / thumbnailCount);
}

/**
 * The gain of the sound preview. A muted edit exports no sound at all, so
 * its preview is silent too, whatever sound pieces were moved.
 */
export function previewGain(state: Pick<EditState, 'mute' | 'volume'>): number {
  return state.mute ? 0 : (state.volume ?? 1);
}

/** The result's sound differs from the file's: sound edits, a volume, or muted. */
export function soundDiffers(state: Pick<EditState, 'mute' | 'volume' | 'trim'>): boolean {
  return hasAudioEdits(state.trim) || Math.abs(previewGain(state) - 1) > timeTolerance;
}

/** The page plays its own sound instead of the player's. */
export function previewActive(hasAudio: boolean, differs: boolean, duration: number): boolean {
  return hasAudio && differs && duration <= previewLimitSeconds;
}

export interface ScheduledSound {
  /** Seconds after the preview's start time. */
  delay: number;
  /** Source time where the sound starts. */
  offset: number;
  length: number;
}

/** One stretch of the file's sound placed on the timeline. */
export interface PlacedSound {
  start: number;
  end: number;
  at: number;
}

/**
 * What the preview plays from timeline time t: the file's own sound that is
 * left (unless it is off), then every moved sound piece. Nothing sounds past
 * the timeline's end.
 */
export function previewSchedule(trim: TrimState, t: number): ScheduledSound[] {
  const moved = trim.audio?.moved ?? [];
  const total = totalLength(trim.fragments);
  const own: PlacedSound[] = trim.audio?.originalOff ? [] : ownSoundPieces(trim.fragments, moved);
  const out: ScheduledSound[] = [];
  for (const piece of [...own, ...moved]) {
    const stop = Math.min(piece.at + (piece.end - piece.start), total);
    if (stop <= t) continue;
    const offset = Math.max(0, t - piece.at);
    const length = stop - piece.at - offset;
    if (length <= 0.005) continue;
    out.push({ delay: Math.max(0, piece.at - t), offset: piece.start + offset, length });
  }
  return out;
}

/** What playback of the kept pieces does at one position update. */
export type PlaybackStep =
  | { kind: 'none' }
  | { kind: 'pause' }
  /** Jump over an active silence inside the current piece. */
  | { kind: 'skip'; to: number }
  /** Go to the start of piece `index`. */
  | { kind: 'piece'; index: number; to: number };

/**
 * Playing the kept pieces only: a silence that is cut is jumped over, the end
 * of a piece continues at the next one, and a position well before the
 * current piece (after a reorder or an edge change) goes to its start.
 */
export function playbackStep(pieces: readonly Piece[], silences: readonly Silence[], current: number, position: number): PlaybackStep {
  const piece = pieces[current];
  if (!piece) return { kind: 'pause' };
  const silence = silences.find((s) => s.on && s.start <= position && position < s.end - pieceEndMargin);
  if (silence && silence.end < piece.end - pieceEndMargin) return { kind: 'skip', to: silence.end };
  const early = position < piece.start - earlyMargin;
  if (!early && position < piece.end - pieceEndMargin && !silence) return { kind: 'none' };
  const next = early ? current : current + 1;
  return next < pieces.length ? { kind: 'piece', index: next, to: pieces[next].start } : { kind: 'pause' };
}

/** The page's keyboard shortcuts, before the conditions that depend on what has the focus. */
export type TrimKey = 'undo' | 'play' | 'toggle' | 'back' | 'forward' | 'step-back' | 'step-forward' | 'cut-before' | 'cut-after' | 'split' | 'delete';

export function trimKeyOf(key: string, ctrl: boolean, shift: boolean): TrimKey | null {
  if (ctrl) return key.toLowerCase() === 'z' ? 'undo' : null;
  switch (key) {
    case ' ':
      return 'play';
    case 'ArrowLeft':
      return shift ? 'back' : 'step-back';
    case 'ArrowRight':
      return shift ? 'forward' : 'step-forward';
    case 'Delete':
    case 'Backspace':
      return 'delete';
  }
  const letter: Record<string, TrimKey> = { k: 'toggle', j: 'back', l: 'forward', i: 'cut-before', o: 'cut-after', s: 'split' };
  return letter[key.toLowerCase()] ?? null;
}

/** Whether any piece has a stretch of the file removed after it that can be brought back. */
export function hasGap(pieces: readonly Piece[]): boolean {
  return pieces.some((_, i) => gapAfter(pieces, i) !== null);
}

export interface HintInput {
  hasAudio: boolean;
  differs: boolean;
  previewActive: boolean;
  audioSel: { lane: 'orig' | 'moved' } | null;
  selected: number | null;
  pieces: readonly Piece[];
}

/** The hint line under the timeline: the first that applies, or null. */
export function hintKey({ hasAudio, differs, previewActive, audioSel, selected, pieces }: HintInput): string | null {
  if (hasAudio && differs && !previewActive) return 'task.trim.no_mix';
  if (audioSel?.lane === 'orig') return 'task.trim.sound_hint';
  if (audioSel?.lane === 'moved') return 'task.trim.moved_hint';
  if (selected === null && pieces.length > 1) return 'task.trim.pick_hint';
  if (hasGap(pieces)) return 'task.trim.restore_hint';
  return null;
}

/** The summary's pieces text: the kept count and, for two or more, the joins. */
export function piecesText(count: number): string {
  const pieces = count === 1 ? translate('task.trim.piece_one') : translate('task.trim.piece_many', { n: count });
  if (count < 2) return pieces;
  const joins = count === 2 ? translate('task.trim.join_one') : translate('task.trim.join_many', { n: count - 1 });
  return `${pieces} · ${joins}`;
}

/** The size target's name: Discord with its size, or the size alone. */
export function destinationLabel(fit: TrimFit | null): string | null {
  if (!fit) return null;
  const size = formatSize(fit.size_bytes);
  return fit.discord ? translate('task.trim.fit.discord', { size }) : size;
}

/** The start button's label. */
export function exportActionLabel(proposing: boolean, fit: TrimFit | null): string {
  if (!proposing || !fit) return translate('task.trim.action');
  return fit.discord
    ? translate('task.trim.fit.action_discord')
    : translate('task.trim.fit.action_size', { size: formatSize(fit.size_bytes) });
}

/**
 * The name of a task the trim page started, where its kind would say less: a trim saved at a size (run as a
 * compression, or as a trim compressed to the size it promised when over it) is listed as the trim it is, for
 * Discord or at its size. Null where the kind says it.
 */
export function startedTaskName(
  request: TaskRequest | null,
  fit: TrimFit | null,
): { key: string; params?: Record<string, string> } | null {
  const size = savedSize(request);
  if (size === null) return null;
  if (fit?.discord && fit.size_bytes === size) return { key: 'ui.jobs.kind.trim_discord' };
  return { key: 'ui.jobs.kind.trim_size', params: { size: formatSize(size) } };
}

/** The size a trim is saved at: a compression's target, or the size a trim promises to fit (compressed to it if over). */
function savedSize(request: TaskRequest | null): number | null {
  if (request?.kind === 'compress_cut') return request.target_bytes;
  if (request?.kind === 'trim' || request?.kind === 'trim_segments') return request.fit_bytes ?? null;
  return null;
}

/** The piece whose start lies nearest after a delete at index i (or the new last piece). */
export function pieceAfterDelete(pieces: readonly Piece[], i: number): PlacedPiece | null {
  const placed = layoutPieces(pieces);
  return placed[Math.min(i, placed.length - 1)] ?? null;
}

export const keptLength = (trim: TrimState): number => totalLength(keptPieces(trim));

/** The key under which a sound tip is remembered as seen. */
export const tipKey = (n: number): string => `brova.tip.sound.${n}`;

export function tipSeen(storage: Pick<Storage, 'getItem'> | null, n: number): boolean {
  try {
    return storage?.getItem(tipKey(n)) === '1';
  } catch {
    return false;
  }
}

export function rememberTip(storage: Pick<Storage, 'setItem'> | null, n: number): void {
  try {
    storage?.setItem(tipKey(n), '1');
  } catch {
    // A tip that cannot be remembered shows again; nothing else depends on it.
  }
}
