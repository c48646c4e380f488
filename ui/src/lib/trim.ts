// The trim model: pure operations over the trim page's pieces, silences and
// sound edits. Pieces are in source time and in output order; laid end to end
// they make the timeline. Every operation returns a new list and leaves its
// inputs alone; "unchanged" means the very same list comes back, which callers
// use to see that nothing happened.
import type { MovedAudio, SilenceOptions, TrimFit } from './types';
import {
  keptPieces, minPiece, timeTolerance, totalLength, type Piece, type Silence, type TrimAudio, type TrimState,
} from './edit';

export { minPiece, timeTolerance, totalLength };

/** A sound cut closer than this to an existing one is not added. */
export const cutSpacing = 0.1;
/** Pieces shorter than this (minus the tolerance) are refused. */
const shortest = minPiece - timeTolerance;

export type Edge = 'start' | 'end';
export interface PlacedPiece extends Piece {
  at: number;
}
export interface Located {
  index: number;
  src: number;
}
export interface ProjectedSilence extends Silence {
  index: number;
}
export interface SoundChunk extends PlacedPiece {
  fragment: number;
}

const length = (p: Piece) => p.end - p.start;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export function layoutPieces(pieces: readonly Piece[]): PlacedPiece[] {
  let at = 0;
  return pieces.map((p) => {
    const placed = { start: p.start, end: p.end, at };
    at += length(p);
    return placed;
  });
}

/** The piece under a timeline time; a border belongs to the later piece, the end to the last piece. */
export function locateTime(pieces: readonly Piece[], t: number): Located | null {
  if (pieces.length === 0) return null;
  const placed = layoutPieces(pieces);
  const time = clamp(t, 0, totalLength(pieces));
  let index = placed.findIndex((p) => time < p.at + length(p) - timeTolerance);
  if (index < 0) index = placed.length - 1;
  const p = placed[index];
  return { index, src: Math.min(p.start + (time - p.at), p.end) };
}

export function timelineTime(pieces: readonly Piece[], i: number, s: number): number {
  const p = layoutPieces(pieces)[i];
  return p ? p.at + clamp(s - p.start, 0, length(p)) : 0;
}

export function splitPiecesAt(pieces: Piece[], t: number): Piece[] {
  const found = locateTime(pieces, t);
  if (!found) return pieces;
  const p = pieces[found.index];
  if (found.src - p.start < shortest || p.end - found.src < shortest) return pieces;
  return pieces.flatMap((q, i) => (i === found.index ? [{ start: q.start, end: found.src }, { start: found.src, end: q.end }] : [q]));
}

export function removePiece(pieces: Piece[], i: number): Piece[] {
  if (i < 0 || i >= pieces.length) return pieces;
  return pieces.filter((_, k) => k !== i);
}

export function movePiece(pieces: Piece[], from: number, to: number): Piece[] {
  if (from < 0 || from >= pieces.length) return pieces;
  const rest = pieces.filter((_, k) => k !== from);
  const target = clamp(to, 0, rest.length);
  if (target === from) return pieces;
  rest.splice(target, 0, pieces[from]);
  return rest;
}

/** Where a dragged piece lands: the number of other pieces whose middle lies before the pointer. */
export function dropIndex(pieces: readonly Piece[], i: number, x: number): number {
  return layoutPieces(pieces).filter((p, k) => k !== i && p.at + length(p) / 2 < x).length;
}

export function insertMarkerTime(pieces: readonly Piece[], i: number, n: number): number {
  if (n >= pieces.length - 1) return totalLength(pieces);
  const placed = layoutPieces(pieces);
  return placed[n < i ? n : n + 1].at;
}

/**
 * Moves one edge of a piece, bounded only by the file and the shortest
 * piece; a start edge may move earlier as well as later.
 */
export function setPieceEdge(pieces: Piece[], i: number, which: Edge, v: number, duration: number): Piece[] {
  const p = pieces[i];
  if (!p) return pieces;
  const next =
    which === 'start'
      ? { start: Math.min(Math.max(v, 0), p.end - minPiece), end: p.end }
      : { start: p.start, end: Math.max(Math.min(v, duration), p.start + minPiece) };
  if (Math.abs(next.start - p.start) < timeTolerance && Math.abs(next.end - p.end) < timeTolerance) return pieces;
  return pieces.map((q, k) => (k === i ? next : q));
}

/** The source stretch removed between piece i and the next, when they follow each other in the file. */
export function gapAfter(pieces: readonly Piece[], i: number): Piece | null {
  const a = pieces[i];
  const b = pieces[i + 1];
  if (!a || !b || b.start - a.end < shortest) return null;
  return { start: a.end, end: b.start };
}

export function restoreGap(pieces: Piece[], i: number): Piece[] {
  if (!gapAfter(pieces, i)) return pieces;
  const joined = { start: pieces[i].start, end: pieces[i + 1].end };
  return [...pieces.slice(0, i), joined, ...pieces.slice(i + 2)];
}

export function removeTimelineRange(pieces: readonly Piece[], a: number, b: number): Piece[] {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  return layoutPieces(pieces).flatMap((p) => {
    const len = length(p);
    if (hi <= p.at + timeTolerance || lo >= p.at + len - timeTolerance) return [{ start: p.start, end: p.end }];
    const rests: Piece[] = [];
    if (lo - p.at > shortest) rests.push({ start: p.start, end: p.start + (lo - p.at) });
    if (p.at + len - hi > shortest) rests.push({ start: p.start + (hi - p.at), end: p.end });
    return rests;
  });
}

export function keepUntil(pieces: readonly Piece[], t: number): Piece[] {
  return removeTimelineRange(pieces, t, totalLength(pieces) + 1);
}

/** Overlap of [a, b] with [lo, hi], or null when it is no longer than the tolerance. */
function overlap(a: number, b: number, lo: number, hi: number): Piece | null {
  const start = Math.max(a, lo);
  const end = Math.min(b, hi);
  return end - start > timeTolerance ? { start, end } : null;
}

/** The silences on the timeline; a silence shared by several pieces appears once per piece. */
export function projectSilences(pieces: readonly Piece[], silences: readonly Silence[]): ProjectedSilence[] {
  return layoutPieces(pieces).flatMap((p) =>
    silences.flatMap((s, index) => {
      const o = overlap(s.start, s.end, p.start, p.end);
      return o ? [{ start: p.at + (o.start - p.start), end: p.at + (o.end - p.start), on: s.on, index }] : [];
    }),
  );
}

/** The timeline time at which n seconds of the result (active silences cut) have played. */
export function timeForKept(pieces: readonly Piece[], silences: readonly Silence[], n: number): number {
  const active = silences.filter((s) => s.on);
  let kept = 0;
  for (const p of layoutPieces(pieces)) {
    const inside = active
      .map((s) => overlap(s.start, s.end, p.start, p.end))
      .filter((o): o is Piece => o !== null)
      .sort((x, y) => x.start - y.start);
    const stretches: Piece[] = [];
    let point = p.start;
    for (const s of inside) {
      if (s.start > point) stretches.push({ start: point, end: s.start });
      point = Math.max(point, s.end);
    }
    if (p.end > point) stretches.push({ start: point, end: p.end });
    for (const s of stretches) {
      const r = length(s);
      if (kept + r >= n - timeTolerance) return p.at + (s.start - p.start) + Math.max(0, n - kept);
      kept += r;
    }
  }
  return totalLength(pieces);
}

export function soundChunks(pieces: readonly Piece[], cuts: readonly number[]): SoundChunk[] {
  return layoutPieces(pieces).flatMap((p, fragment) => {
    const inside = cuts
      .filter((c) => c > p.start + timeTolerance && c < p.end - timeTolerance)
      .sort((a, b) => a - b);
    const bounds = [p.start, ...inside, p.end];
    return bounds.slice(1).map((end, k) => ({ start: bounds[k], end, at: p.at + (bounds[k] - p.start), fragment }));
  });
}

export function addSoundCut(cuts: number[], t: number): number[] {
  if (cuts.some((c) => Math.abs(c - t) < cutSpacing)) return cuts;
  return [...cuts, t].sort((a, b) => a - b);
}

/** Timeline stretches where the file's own sound is silent because of moved sound pieces. */
export function coveredRanges(pieces: readonly Piece[], moved: readonly MovedAudio[]): Piece[] {
  const ranges: Piece[] = [];
  for (const p of layoutPieces(pieces)) {
    for (const m of moved) {
      const o = overlap(m.start, m.end, p.start, p.end);
      if (o) ranges.push({ start: p.at + (o.start - p.start), end: p.at + (o.end - p.start) });
    }
  }
  for (const m of moved) {
    if (m.end - m.start > timeTolerance) ranges.push({ start: m.at, end: m.at + (m.end - m.start) });
  }
  ranges.sort((a, b) => a.start - b.start);
  const merged: Piece[] = [];
  for (const r of ranges) {
    const last = merged.at(-1);
    if (last && r.start <= last.end + timeTolerance) last.end = Math.max(last.end, r.end);
    else merged.push({ ...r });
  }
  return merged;
}

/** Places a moved sound piece at t; what would lie before the timeline's start is dropped. */
export function placeMovedPiece(moved: MovedAudio[], i: number, t: number): MovedAudio[] {
  const m = moved[i];
  if (!m) return moved;
  const next = t < 0 ? { start: m.start - t, end: m.end, at: 0 } : { start: m.start, end: m.end, at: t };
  if (next.end - next.start < shortest) return moved.filter((_, k) => k !== i);
  return moved.map((q, k) => (k === i ? next : q));
}

export function splitMovedPiece(moved: MovedAudio[], i: number, t: number): MovedAudio[] {
  const m = moved[i];
  if (!m) return moved;
  const d = t - m.at;
  if (d < shortest || m.end - m.start - d < shortest) return moved;
  const halves = [{ start: m.start, end: m.start + d, at: m.at }, { start: m.start + d, end: m.end, at: t }];
  return moved.flatMap((q, k) => (k === i ? halves : [q]));
}

/** Trimming a moved piece's head leaves the rest sounding where it did. */
export function setMovedEdge(moved: MovedAudio[], i: number, which: Edge, v: number, duration: number): MovedAudio[] {
  const m = moved[i];
  if (!m) return moved;
  let next: MovedAudio;
  if (which === 'start') {
    const s = Math.min(Math.max(v, Math.max(0, m.start - m.at)), m.end - minPiece);
    next = { start: s, end: m.end, at: m.at + (s - m.start) };
  } else {
    next = { start: m.start, end: Math.max(Math.min(v, duration), m.start + minPiece), at: m.at };
  }
  return moved.map((q, k) => (k === i ? next : q));
}

/** The parts of the file's own sound that play in the result, each with its timeline place. */
export function ownSoundPieces(pieces: readonly Piece[], moved: readonly MovedAudio[]): PlacedPiece[] {
  const covered = coveredRanges(pieces, moved);
  return layoutPieces(pieces).flatMap((p) => {
    const pieceEnd = p.at + length(p);
    const out: PlacedPiece[] = [];
    const emit = (from: number, to: number) => {
      if (to - from > timeTolerance) out.push({ start: p.start + (from - p.at), end: p.start + (to - p.at), at: from });
    };
    let point = p.at;
    for (const c of covered) {
      if (c.end <= point + timeTolerance || c.start >= pieceEnd - timeTolerance) continue;
      emit(point, Math.max(c.start, point));
      point = Math.max(point, Math.min(c.end, pieceEnd));
    }
    emit(point, pieceEnd);
    return out;
  });
}

const samePiece = (a: Piece, b: Piece) =>
  Math.abs(a.start - b.start) < timeTolerance && Math.abs(a.end - b.end) < timeTolerance;

/** Keeps moved sound with the piece it lay over after pieces were deleted or reordered. */
export function remapMovedPieces(old: readonly Piece[], next: readonly Piece[], moved: readonly MovedAudio[]): MovedAudio[] {
  const before = layoutPieces(old);
  const after = layoutPieces(next);
  const shrink = totalLength(old) - totalLength(next);
  const placeOf = (p: Piece) => after.find((q) => samePiece(p, q));
  return moved.flatMap((m) => {
    const k = before.findIndex((p) => m.at >= p.at - timeTolerance && m.at < p.at + length(p) - timeTolerance);
    if (k < 0) return [{ ...m, at: Math.max(0, m.at - shrink) }];
    const under = before[k];
    const kept = placeOf(under);
    if (kept) return [{ ...m, at: kept.at + (m.at - under.at) }];
    const l = under.at + length(under) - m.at;
    const following = before[k + 1] && placeOf(before[k + 1]);
    if (m.end - m.start - l < shortest || !following) return [];
    return [{ start: m.start + l, end: m.end, at: following.at }];
  });
}

// ---- The trim state as a whole ----

/** Equal for the purpose of recording a change: exact pieces and silences, sound compared as JSON. */
export function sameTrim(a: TrimState, b: TrimState): boolean {
  const pieces = a.fragments.length === b.fragments.length &&
    a.fragments.every((p, i) => p.start === b.fragments[i].start && p.end === b.fragments[i].end);
  const silences = a.silences.length === b.silences.length &&
    a.silences.every((s, i) => s.start === b.silences[i].start && s.end === b.silences[i].end && s.on === b.silences[i].on);
  return pieces && silences && JSON.stringify(a.audio ?? null) === JSON.stringify(b.audio ?? null);
}

/** Sound edits, as the trim page counts them: cuts count too (unlike the export's audio block). */
export function hasSoundEdits(trim: TrimState): boolean {
  const a = trim.audio;
  return !!a && (a.cuts.length > 0 || a.moved.length > 0 || a.originalOff);
}

export const noSoundEdits = (): TrimAudio => ({ cuts: [], moved: [], originalOff: false });

/**
 * A change of the sound edits. While silences are listed they are baked in
 * first: active ones become gaps between pieces, inactive ones are forgotten.
 * `baked` tells the page to abandon a running scan and close its panel.
 */
export function soundEdit(trim: TrimState, change: (audio: TrimAudio) => TrimAudio): { next: TrimState; baked: boolean } {
  if (trim.audio && trim.silences.length === 0) return { next: { ...trim, audio: change(trim.audio) }, baked: false };
  return {
    next: { fragments: keptPieces(trim), silences: [], audio: change(trim.audio ?? noSoundEdits()) },
    baked: true,
  };
}

/** Flips the first projected silence strictly under timeline time x; null when there is none. */
export function switchSilenceAt(trim: TrimState, x: number): TrimState | null {
  const hit = projectSilences(trim.fragments, trim.silences).find((s) => s.start < x && x < s.end);
  if (!hit) return null;
  return { ...trim, silences: trim.silences.map((s, k) => (k === hit.index ? { ...s, on: !s.on } : s)) };
}

// ---- Silence scan options ----

export type SilencePreset = 'less' | 'normal' | 'more';
export const presetThresholds: Record<SilencePreset, number> = { less: -45, normal: -35, more: -28 };
export const shortestSilences = [0.3, 0.5, 1] as const;

export interface SilenceChoice {
  preset: SilencePreset;
  customDb: number | null;
  minSilence: number;
  customMargin: number | null;
}

export const defaultSilenceChoice: SilenceChoice = { preset: 'normal', customDb: null, minSilence: 0.5, customMargin: null };

export function scanOptions(choice: SilenceChoice): SilenceOptions {
  return {
    noise_db: choice.customDb ?? presetThresholds[choice.preset],
    min_silence_s: choice.minSilence,
    margin_s: choice.customMargin ?? 0.1,
    track: null,
  };
}

// ---- Trim to fit ----

export type FitVerdict = 'fits' | 'over_acceptable' | 'over_noticeable';

/** Whether the kept length K fits the size target's lengths. */
export function fitVerdict(kept: number, fit: TrimFit): FitVerdict {
  if (kept <= fit.good_s + 0.05) return 'fits';
  return kept <= fit.acceptable_s + 0.05 ? 'over_acceptable' : 'over_noticeable';
}

/** Ends of the fit zones on the timeline. */
export function fitZones(trim: TrimState, fit: TrimFit): { good: number; acceptable: number } {
  return {
    good: timeForKept(trim.fragments, trim.silences, fit.good_s),
    acceptable: timeForKept(trim.fragments, trim.silences, fit.acceptable_s),
  };
}

/** The pieces that keep only what fits, or null when nothing would be left. */
export function fitPieces(trim: TrimState, fit: TrimFit): Piece[] | null {
  const pieces = keepUntil(trim.fragments, timeForKept(trim.fragments, trim.silences, fit.good_s));
  return pieces.length > 0 ? pieces : null;
}

/** The text that identifies a result, to see whether the kept segments are still the fitted ones. */
export const keptText = (trim: TrimState): string => JSON.stringify(keptPieces(trim));

export interface ProposalInput {
  trim: TrimState;
  fit: TrimFit | null;
  exact: boolean;
  target: number | null;
  fitted: string | null;
}

/** Whether the export should offer compressing the trimmed result to the target size. */
export function proposeCompression({ trim, fit, exact, target, fitted }: ProposalInput): boolean {
  const kept = keptPieces(trim);
  if (kept.length !== 1 || !fit || exact) return false;
  if (totalLength(kept) <= fit.copy_s + 0.05) return false;
  return target !== null || (fitted !== null && fitted === JSON.stringify(kept));
}
