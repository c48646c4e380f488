// Geometry of the trim timeline: one horizontal scale shared by every row,
// the pointer-to-time mapping, frame cells, waveform bars, handles and the
// thresholds that tell a press from a drag. Pure, so the component only draws.
import { formatClock } from './format';
import type { Piece } from './edit';
import { gapAfter, layoutPieces, locateTime, type Edge, type PlacedPiece } from './trim';

/** Track width before the first measurement. */
export const defaultTrackWidth = 800;
export const framePixels = 96;
/** A frame whose picture could not be had: its cell says so. */
export const NO_FRAME = 'none';
export const minFrameCells = 6;
/** About this many waveform bars across the whole timeline. */
export const barsPerWidth = 360;

export type DragKind = 'head' | 'move' | 'edge' | 'lift' | 'slide' | 'medge';
export type Lane = 'orig' | 'moved';
export interface SoundSelection {
  lane: Lane;
  index: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** The scale total: frozen during a drag so the rows do not jump, else the live total. */
export function scaleTotal(total: number, frozen: number | null = null): number {
  return frozen ?? Math.max(total, 0.001);
}

/** Where a timeline time is drawn, in percent of the track width. */
export function percentOf(t: number, scale: number): number {
  return (t / scale) * 100;
}

/** The timeline time under a pointer, clamped to the track. */
export function pointerTime(clientX: number, trackLeft: number, trackWidth: number, scale: number): number {
  if (trackWidth <= 0) return 0;
  return clamp((clientX - trackLeft) / trackWidth, 0, 1) * scale;
}

/**
 * The pointer's time while a handle is dragged. A start edge keeps following
 * the pointer past the track's left end, so even the first piece can grow
 * earlier; everything else stays clamped to the track.
 */
export function handlePointerTime(which: Edge, clientX: number, trackLeft: number, trackWidth: number, scale: number): number {
  if (which === 'end' || trackWidth <= 0) return pointerTime(clientX, trackLeft, trackWidth, scale);
  return (Math.min((clientX - trackLeft) / trackWidth, 1)) * scale;
}

/** Every drag but a seek freezes the scale. */
export const freezesScale = (kind: DragKind) => kind !== 'head';

/**
 * Where a piece is drawn from. While its start edge is dragged its right side
 * stays put and the left side follows the edge, earlier or later.
 */
export function displayedStart(piece: PlacedPiece, startDrag: { at: number; src: number } | null): number {
  return startDrag ? startDrag.at + (piece.start - startDrag.src) : piece.at;
}

/** An edge's value while its handle is dragged: the source time at the press plus the pointer's travel. */
export function edgeDragValue(src: number, pressTime: number, time: number): number {
  return src + (time - pressTime);
}

/**
 * The new value of an edge for an arrow key on its handle, or null for a key
 * the handle leaves to the page. Both edges move both ways; the model bounds
 * them by the file and the shortest piece.
 */
export function arrowKeyValue(key: string, shift: boolean, value: number): number | null {
  const step = shift ? 1 : 0.1;
  if (key === 'ArrowLeft' || key === 'ArrowDown') return value - step;
  if (key === 'ArrowRight' || key === 'ArrowUp') return value + step;
  return null;
}

export interface HandleRef {
  index: number;
  which: Edge;
}

/** Both handles of the selected piece; with nothing selected, the outer ends of the timeline. */
export function visibleHandles(count: number, selected: number | null, audioSel: SoundSelection | null): HandleRef[] {
  if (selected !== null) {
    return selected >= 0 && selected < count ? [{ index: selected, which: 'start' }, { index: selected, which: 'end' }] : [];
  }
  if (audioSel !== null || count === 0) return [];
  return [{ index: 0, which: 'start' }, { index: count - 1, which: 'end' }];
}

// ---- Drag thresholds ----

/** A piece becomes a move past 5 px sideways; vertical travel does not count. */
export const movesPiece = (dx: number) => Math.abs(dx) > 5;
/** A sound chunk is lifted past 5 px in either direction. */
export const liftsChunk = (dx: number, dy: number) => Math.abs(dx) > 5 || Math.abs(dy) > 5;
/** A moved sound piece slides past 3 px sideways. */
export const slidesPiece = (dx: number) => Math.abs(dx) > 3;
/** A lifted chunk is over the moved row once the pointer is more than 2 px below the sound row. */
export const overMovedRow = (clientY: number, soundRowBottom: number) => clientY > soundRowBottom + 2;

// ---- Frames ----

export function frameCellCount(frameCount: number, trackWidth: number): number {
  return frameCount === 0 ? 0 : Math.max(minFrameCells, Math.floor(trackWidth / framePixels));
}

/** Cells of one piece, in proportion to the live total (not the frozen scale). */
export function pieceCellCount(cells: number, length: number, total: number): number {
  return Math.max(1, Math.round((cells * length) / Math.max(total, 0.001)));
}

/** The image shown by each cell of a piece; an empty text where there is none. */
export function pieceFrames(
  pieces: readonly Piece[], piece: PlacedPiece, cellCount: number, frames: readonly string[], duration: number,
): string[] {
  const length = piece.end - piece.start;
  return Array.from({ length: cellCount }, (_, k) => {
    if (duration <= 0 || frames.length === 0) return '';
    const found = locateTime(pieces, piece.at + ((k + 0.5) / cellCount) * length);
    if (!found) return '';
    return frames[clamp(Math.floor((found.src / duration) * frames.length), 0, frames.length - 1)] ?? '';
  });
}

// ---- Waveform ----

/** A stretch of the file's sound drawn as `bars` bars, each of the same length of time. */
export interface WaveWindow {
  start: number;
  end: number;
  bars: number;
}

/**
 * The stretch a sound chunk draws its bars over, on a grid of bars that the
 * scale fixes, so bars never shift sideways. At rest it covers the chunk.
 * During a drag (the scale frozen) it covers what the whole track would show
 * of the file with the chunk's sound where it stands: an edge drag then only
 * uncovers or hides bars, and the drawing itself stays as it was, as
 * redrawing a waveform costs far more than moving or clipping it.
 */
export function waveWindow(
  start: number, end: number, from: number, scale: number, duration: number, dragging: boolean,
): WaveWindow {
  const step = Math.max(scale, 0.001) / barsPerWidth;
  const reach = dragging ? { start: Math.min(start, start - from), end: Math.max(end, start - from + scale) } : { start, end };
  // The small margins keep a value that is a whole bar up to rounding on its bar.
  const first = Math.floor(Math.max(0, reach.start) / step + 1e-6);
  const last = Math.ceil(Math.min(Math.max(duration, end), reach.end) / step - 1e-6);
  const bars = Math.max(1, last - first);
  return { start: first * step, end: (first + bars) * step, bars };
}

/** Peaks of n bars over the source stretch [a, b]; none without peaks or a duration. */
export function barPeaks(a: number, b: number, n: number, wave: readonly number[], duration: number): number[] {
  if (wave.length === 0 || duration <= 0) return [];
  return Array.from({ length: n }, (_, o) => {
    const time = a + ((o + 0.5) / n) * (b - a);
    return wave[clamp(Math.floor((time / duration) * wave.length), 0, wave.length - 1)];
  });
}

export interface BarRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Bars in a box n wide and 100 high, centred on the middle line. */
export function barRects(peaks: readonly number[]): BarRect[] {
  return peaks.map((peak, o) => {
    const height = Math.max(peak * 100, 1);
    return { x: o + 0.15, y: 50 - height / 2, width: 0.7, height };
  });
}

// ---- Rows and marks ----

/** The moved row shows once sound is edited, or while a chunk is being lifted. */
export function showsMovedRow(hasAudio: boolean, soundEdits: boolean, lifting: boolean): boolean {
  return hasAudio && (soundEdits || lifting);
}

/** The "+" buttons between pieces that follow each other in the file, with the length they bring back. */
export function restoreMarks(pieces: readonly Piece[]): { index: number; at: number; length: number }[] {
  const placed = layoutPieces(pieces);
  return placed.flatMap((_, i) => {
    const gap = gapAfter(pieces, i);
    return gap ? [{ index: i, at: placed[i + 1].at, length: gap.end - gap.start }] : [];
  });
}

/** The covered parts of a chunk's span [from, to], for dimming. */
export function coveredParts(from: number, to: number, covered: readonly Piece[]): Piece[] {
  return covered.flatMap((c) => {
    const start = Math.max(from, c.start);
    const end = Math.min(to, c.end);
    return end > start ? [{ start, end }] : [];
  });
}

/** The fit bar's zones, ending at the timeline total. */
export function fitBar(fit: { good: number; acceptable: number }, total: number): { good: Piece; acceptable: Piece | null } {
  const good = { start: 0, end: Math.min(fit.good, total) };
  const acceptable = fit.acceptable > fit.good ? { start: good.end, end: Math.min(fit.acceptable, total) } : null;
  return { good, acceptable };
}

export const pieceTitle = (p: Piece) => `${formatClock(p.start)} – ${formatClock(p.end)}`;
