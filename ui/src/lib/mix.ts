// The sound model of the audio page: lanes and pieces laid over the file's
// own sound, how later pieces cover earlier ones, the cut and fade at the
// end of a video, the silenced spans under pieces on the file's own lane,
// and the tracks handed to the export. Pure functions; the page owns the
// state. Times are seconds on the page's timeline (zero = the file's start).
import type { MixTrack } from './types';

/** The file's own sound: it has no lane record. */
export const OWN_LANE = -1;
/** No piece the page keeps is shorter than this. */
export const MIN_PART = 0.1;
/** Longest file (seconds) that the page previews. */
export const PREVIEW_LIMIT = 900;
export const GAIN_STEP = 0.02;

export interface MixLane {
  id: number;
  name: string;
  volume: number;
}

export interface MixPiece {
  id: number;
  lane: number;
  path: string;
  name: string;
  source: number | null;
  start: number;
  from: number;
  to: number | null;
  take: boolean;
  wave: number[];
  buffer: AudioBuffer | null;
}

export interface PartSpan {
  start: number;
  from: number;
  to: number;
}

export interface MixPart {
  piece: MixPiece;
  start: number;
  from: number;
  to: number | null;
  avail: number;
}

/** What the timeline needs to know about the opened file. */
export interface MixFile {
  /** Duration D, 0 when unknown. */
  duration: number;
  /** The file has no picture. */
  solo: boolean;
}

export function fadeLength(end: number): number {
  return Math.min(3, 0.25 * end);
}

export function clipToEnd(start: number, avail: number, end: number): { len: number; cut: boolean } {
  const room = Math.max(0, end - start);
  return { len: Math.min(avail, room), cut: avail > room + 0.001 };
}

export function startOffset(position: number, start: number): { offset: number; delay: number } {
  return position >= start ? { offset: position - start, delay: 0 } : { offset: 0, delay: start - position };
}

export function pieceGainAt(t: number, start: number, volume: number, end: number, avail = Infinity): number {
  if (t < start) return 0;
  const { len, cut } = clipToEnd(start, avail, end);
  if (!cut) return t <= start + len ? volume : 0;
  const fade = fadeLength(end);
  const fadeStart = start + Math.max(0, end - start - fade);
  if (t <= fadeStart) return volume;
  return volume * Math.max(0, 1 - (t - fadeStart) / fade);
}

export function pieceGainCurve(
  from: number, start: number, volume: number, end: number, step = GAIN_STEP, avail = Infinity,
): Float32Array {
  const n = Math.max(2, Math.ceil((end - from) / step) + 1);
  const curve = new Float32Array(n);
  for (let i = 0; i < n; i++) curve[i] = pieceGainAt(Math.min(end, from + i * step), start, volume, end, avail);
  return curve;
}

/** What is left of a part once [a, b] is covered: nothing, a head, a tail, or both. */
export function cutOut<P extends PartSpan>(part: P, a: number, b: number, minimum: number): P[] {
  const end = part.start + (part.to - part.from);
  if (b <= part.start || a >= end) return [part];
  const left: P[] = [];
  if (a - part.start >= minimum) left.push({ ...part, to: part.from + (a - part.start) });
  if (end - b >= minimum) left.push({ ...part, start: b, from: part.from + (b - part.start) });
  return left;
}

/** For each part, in adding order, what the parts added after it leave visible. */
export function visibleParts<P extends PartSpan>(parts: readonly P[], minimum: number): P[][] {
  return parts.map((part, k) => {
    let left: P[] = [part];
    for (const later of parts.slice(k + 1)) {
      const a = later.start;
      const b = later.start + (later.to - later.from);
      left = left.flatMap((p) => cutOut(p, a, b, minimum));
    }
    return left;
  });
}

export function mergeSpans(parts: readonly PartSpan[]): [number, number][] {
  const spans = parts
    .map((p): [number, number] => [p.start, p.start + (p.to - p.from)])
    .filter(([start, end]) => end > start)
    .sort((x, y) => x[0] - y[0]);
  const merged: [number, number][] = [];
  for (const span of spans) {
    const last = merged.at(-1);
    if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
    else merged.push([span[0], span[1]]);
  }
  return merged;
}

export function originalGainAt(t: number, cuts: readonly [number, number][], volume: number): number {
  return cuts.some(([start, end]) => t >= start && t <= end) ? 0 : volume;
}

export function originalGainCurve(
  from: number, length: number, cuts: readonly [number, number][], volume: number, step = GAIN_STEP,
): Float32Array {
  const n = Math.max(2, Math.ceil(length / step) + 1);
  const curve = new Float32Array(n);
  for (let i = 0; i < n; i++) curve[i] = originalGainAt(from + Math.min(length, i * step), cuts, volume);
  return curve;
}

type PieceLength = Pick<MixPiece, 'source' | 'from' | 'to'>;

/** Seconds of the piece's file from its `from`: +Infinity when neither its end nor its file's length is known. */
export function availableLength(piece: PieceLength): number {
  return (piece.to ?? piece.source ?? Infinity) - piece.from;
}

export function previewable(file: MixFile): boolean {
  return file.duration <= PREVIEW_LIMIT;
}

/** What else stretches a solo file's timeline: the take being recorded and the play position. */
export interface TimelineExtras {
  recordingEnd: number;
  position: number;
}

/** Timeline length L: D for a video; for a solo file it grows with its pieces, a take and the position. */
export function timelineLength(file: MixFile, pieces: readonly MixPiece[], extras: TimelineExtras): number {
  if (!file.solo) return file.duration;
  let length = Math.max(file.duration, extras.recordingEnd, extras.position);
  for (const piece of pieces) {
    const avail = availableLength(piece);
    if (Number.isFinite(avail)) length = Math.max(length, piece.start + avail);
  }
  return length;
}

export function shownLength(file: MixFile, piece: MixPiece, length: number): number {
  const avail = availableLength(piece);
  if (file.solo) return Number.isFinite(avail) ? avail : Math.max(0, length - piece.start);
  return Math.min(avail, Math.max(0, file.duration - piece.start));
}

/**
 * Whether the picture kept up with a take: a preview that could not play at speed
 * moved less than the voice lasted, so the voice, laid by the clock, runs past the
 * scenes it was spoken over. Allows for the picture's own time steps.
 */
export function previewFellBehind(voice: number, picture: number): boolean {
  return voice - picture > Math.max(0.75, 0.1 * voice);
}

export function overhangs(file: MixFile, piece: MixPiece): boolean {
  return !file.solo && !piece.take && availableLength(piece) > file.duration - piece.start + 0.001;
}

function span(file: MixFile, piece: MixPiece, length: number): PartSpan {
  return { start: piece.start, from: piece.from, to: piece.from + shownLength(file, piece, length) };
}

/** The visible parts of one lane's pieces, piece by piece in adding order, each in time order. */
export function partsOnLane(file: MixFile, pieces: readonly MixPiece[], lane: number, length: number): MixPart[] {
  const own = pieces.filter((piece) => piece.lane === lane);
  const visible = visibleParts(own.map((piece) => span(file, piece, length)), MIN_PART);
  return own.flatMap((piece, k) => {
    const clippedEnd = piece.from + shownLength(file, piece, length);
    return visible[k].map((part): MixPart => {
      // The tail of a piece cut by the video's end keeps its open end, so it still counts as cut (and fades).
      if (overhangs(file, piece) && part.to >= clippedEnd - 0.000001) {
        return { piece, start: part.start, from: part.from, to: piece.to, avail: availableLength(piece) - (part.from - piece.from) };
      }
      return { piece, start: part.start, from: part.from, to: part.to, avail: part.to - part.from };
    });
  });
}

/** The spans of the file's own sound that pieces on its lane silence. */
export function originalCuts(file: MixFile, pieces: readonly MixPiece[], length: number): [number, number][] {
  return mergeSpans(pieces.filter((piece) => piece.lane === OWN_LANE).map((piece) => span(file, piece, length)));
}

/** The export's tracks: the own lane first, then every added lane in adding order. */
export function mixTracks(
  file: MixFile, lanes: readonly MixLane[], pieces: readonly MixPiece[], originalVolume: number, length: number,
): MixTrack[] {
  const order = [{ id: OWN_LANE, volume: originalVolume }, ...lanes];
  return order.flatMap((lane) =>
    partsOnLane(file, pieces, lane.id, length).map((part) => ({
      path: part.piece.path,
      volume: lane.volume / 100,
      start: part.start,
      from: part.from,
      to: part.to,
    })),
  );
}
