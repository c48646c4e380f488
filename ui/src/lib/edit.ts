// The edit model: pure functions over lists of time pieces, the request
// builder that turns a file's pending edits into one task request, and the
// chain of pending changes the export bar shows.
import type { AudioEdit, MovedAudio, Segment, TaskRequest } from './types';

export type Piece = Segment;

export interface Silence extends Piece {
  on: boolean;
}

export interface TrimAudio {
  /** Where the original sound is split into blocks (display only). */
  cuts: number[];
  moved: MovedAudio[];
  originalOff: boolean;
}

/** The trim page's model; the trim model may keep more fields, only these are read here. */
export interface TrimState {
  fragments: Piece[];
  silences: Silence[];
  audio: TrimAudio | null;
}

export interface HistoryEntry {
  value: TrimState | null;
  action: string;
}

export interface EditState {
  trim: TrimState | null;
  mute: boolean;
  compress: number | null;
  compressChosen: boolean;
  volume: number;
  history: HistoryEntry[];
}

export type ChainItem =
  | { id: 'trim'; seconds: number; pieces: number }
  | { id: 'silences'; count: number; saved: number }
  | { id: 'audio' }
  | { id: 'volume'; percent: number }
  | { id: 'mute' }
  | { id: 'compress'; target: number; fits: boolean };

export type ChainId = ChainItem['id'];
export type PieceProblem = 'empty' | 'out_of_range' | 'too_short';

export const minPiece = 0.1;
export const timeTolerance = 1e-6;
/** A piece, or what is left of a cut piece, must be longer than this to survive. */
export const cutThreshold = 0.099999;
export const historyLimit = 50;

export const DEFAULT_EDIT_STATE: Readonly<EditState> = Object.freeze({
  trim: null,
  mute: false,
  compress: null,
  compressChosen: false,
  volume: 1,
  history: [],
});

export function wholeFile(duration: number): Piece[] {
  return duration > 0 ? [{ start: 0, end: duration }] : [];
}

export function totalLength(pieces: readonly Piece[]): number {
  return pieces.reduce((sum, p) => sum + (p.end - p.start), 0);
}

export function cutRange(pieces: readonly Piece[], a: number, b: number): Piece[] {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  const out: Piece[] = [];
  for (const piece of pieces) {
    if (hi <= piece.start + timeTolerance || lo >= piece.end - timeTolerance) {
      out.push({ start: piece.start, end: piece.end });
      continue;
    }
    if (lo - piece.start > cutThreshold) out.push({ start: piece.start, end: lo });
    if (piece.end - hi > cutThreshold) out.push({ start: hi, end: piece.end });
  }
  return out;
}

export function cutAll(pieces: readonly Piece[], ranges: readonly Piece[]): Piece[] {
  return ranges.reduce<Piece[]>((kept, range) => cutRange(kept, range.start, range.end), [...pieces]);
}

export function validatePieces(pieces: readonly Piece[], duration: number): PieceProblem | null {
  if (pieces.length === 0) return 'empty';
  for (const piece of pieces) {
    if (piece.start < -timeTolerance || piece.end > duration + timeTolerance) return 'out_of_range';
    if (piece.end - piece.start < cutThreshold) return 'too_short';
  }
  return null;
}

export function keptPieces(trim: TrimState): Piece[] {
  return cutAll(trim.fragments, trim.silences.filter((s) => s.on));
}

export function isWholeFile(pieces: readonly Piece[], duration: number): boolean {
  return (
    pieces.length === 1 &&
    Math.abs(pieces[0].start) < timeTolerance &&
    Math.abs(pieces[0].end - duration) < timeTolerance
  );
}

export function hasAudioEdits(trim: TrimState | null | undefined): boolean {
  const audio = trim?.audio;
  return !!audio && (audio.moved.length > 0 || audio.originalOff);
}

export function volumeChanged(state: Pick<EditState, 'volume'> | { volume?: number }): boolean {
  return Math.abs((state.volume ?? 1) - 1) > timeTolerance;
}

export function audioBlock(trim: TrimState | null, volume: number): AudioEdit | null {
  const gain = Math.abs(volume - 1) > timeTolerance ? volume : 1;
  const edited = hasAudioEdits(trim);
  if (!edited && gain === 1) return null;
  const moved = edited
    ? trim!.audio!.moved
        .map((m) => (m.at < 0 ? { start: m.start - m.at, end: m.end, at: 0 } : { start: m.start, end: m.end, at: m.at }))
        .filter((m) => m.end - m.start > timeTolerance)
    : [];
  const block: AudioEdit = { mute_original: trim?.audio?.originalOff ?? false, moved };
  if (gain !== 1) block.gain = gain;
  return block;
}

export function estimateSize(size: number, duration: number, kept: number): number {
  return duration > 0 ? (kept / duration) * size : size;
}

/** Whether the target asks for compression; without a size any target does. */
export function needsCompress(state: EditState, duration: number, size?: number | null): boolean {
  if (state.compress === null) return false;
  if (size === undefined || size === null) return true;
  const kept = state.trim ? totalLength(keptPieces(state.trim)) : duration;
  return estimateSize(size, duration, kept) > state.compress;
}

export function compressTarget(state: EditState, fallback: number | null): number | null {
  return state.compressChosen ? state.compress : fallback;
}

export function initialTrim(duration: number): TrimState {
  return { fragments: wholeFile(duration), silences: [], audio: null };
}

/**
 * The one request the pending edits make, or null when they make none. A trim
 * whose result the window says fits a size (the compress target it estimates
 * under, or `fitBytes` that the trim page shows as fitting) carries that size,
 * so that a result that comes out larger is compressed to it.
 */
export function buildRequest(
  path: string,
  state: EditState,
  duration: number,
  exact: boolean,
  size?: number | null,
  fitBytes?: number | null,
): TaskRequest | null {
  const audio = state.mute ? null : audioBlock(state.trim, state.volume ?? 1);
  const pieces = state.trim ? keptPieces(state.trim) : audio ? wholeFile(duration) : null;
  const keep = pieces && (audio || !isWholeFile(pieces, duration)) ? pieces : null;
  if (keep && validatePieces(keep, duration) !== null) return null;
  const target = needsCompress(state, duration, size) ? state.compress : null;
  const copy = (list: Piece[]) => list.map((p) => ({ start: p.start, end: p.end }));
  const withAudio = <T extends object>(request: T) => (audio ? { ...request, audio } : request);

  if (target !== null) {
    return withAudio({
      kind: 'compress_cut' as const,
      input: path,
      target_bytes: target,
      keep: keep ? copy(keep) : null,
      mute: state.mute,
    });
  }
  if (!keep) return state.mute ? { kind: 'mute', input: path } : null;
  const promised = state.compress ?? fitBytes ?? null;
  const withFit = <T extends object>(request: T) => (promised !== null ? { ...request, fit_bytes: promised } : request);
  if (keep.length === 1 && !state.mute && !audio) {
    return withFit({ kind: 'trim' as const, input: path, start: keep[0].start, end: keep[0].end, exact });
  }
  return withFit(withAudio({ kind: 'trim_segments' as const, input: path, keep: copy(keep), exact, mute: state.mute }));
}

/** The pending changes, in the order the export bar shows them. */
export function chainItems(state: EditState, duration: number, size?: number | null): ChainItem[] {
  const items: ChainItem[] = [];
  const trim = state.trim;
  if (trim && !isWholeFile(trim.fragments, duration)) {
    items.push({ id: 'trim', seconds: totalLength(trim.fragments), pieces: trim.fragments.length });
  }
  if (trim) {
    const count = trim.silences.filter((s) => s.on).length;
    if (count > 0) {
      const saved = Math.max(0, totalLength(trim.fragments) - totalLength(keptPieces(trim)));
      items.push({ id: 'silences', count, saved });
    }
  }
  if (hasAudioEdits(trim) && !state.mute) items.push({ id: 'audio' });
  if (volumeChanged(state) && !state.mute) items.push({ id: 'volume', percent: Math.round(state.volume * 100) });
  if (state.mute) items.push({ id: 'mute' });
  if (state.compress !== null) {
    items.push({ id: 'compress', target: state.compress, fits: !needsCompress(state, duration, size) });
  }
  return items;
}
