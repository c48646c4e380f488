import { afterEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../src/lib/i18n.svelte';
import {
  arrowKeyValue, barPeaks, barRects, coveredParts, displayedStart, edgeDragValue, fitBar, frameCellCount,
  handlePointerTime, liftsChunk, movesPiece, overMovedRow, pieceCellCount, pieceFrames, pieceTitle, pointerTime, restoreMarks,
  scaleTotal, showsMovedRow, slidesPiece, visibleHandles, waveWindow,
} from '../src/lib/timeline';
import { layoutPieces, setPieceEdge } from '../src/lib/trim';

const pieces = (list: [number, number][]) => list.map(([start, end]) => ({ start, end }));

afterEach(() => applyLanguage('en'));

describe('scale and pointer', () => {
  it('uses the frozen scale during a drag, else the live total never below 0.001', () => {
    expect(scaleTotal(12)).toBe(12);
    expect(scaleTotal(0)).toBe(0.001);
    expect(scaleTotal(8, 12)).toBe(12);
  });

  it.each([
    ['the left edge', 100, 0],
    ['the middle', 300, 6],
    ['left of the track clamps to 0', 40, 0],
    ['right of the track clamps to the scale', 900, 12],
  ])('maps a pointer at %s', (_name, clientX, want) => {
    expect(pointerTime(clientX, 100, 400, 12)).toBeCloseTo(want, 9);
  });

  it('maps to 0 on a track not measured yet', () => {
    expect(pointerTime(50, 0, 0, 12)).toBe(0);
  });

  it.each([
    ['a start handle left of the track goes below 0', 'start', 60, -1.2],
    ['a start handle right of the track clamps to the scale', 'start', 900, 12],
    ['an end handle left of the track clamps to 0', 'end', 60, 0],
    ['an end handle inside the track', 'end', 200, 3],
  ] as const)('maps %s', (_name, which, clientX, want) => {
    expect(handlePointerTime(which, clientX, 100, 400, 12)).toBeCloseTo(want, 9);
  });

  it('lets the first piece\'s start be dragged earlier past the track\'s left end', () => {
    const list = pieces([[5, 8]]);
    // Pressed on the start handle at the track's left end (time 0), dragged 100 px further left.
    const value = edgeDragValue(5, 0, handlePointerTime('start', 0, 100, 400, 12));
    expect(setPieceEdge(list, 0, 'start', value, 20)[0]).toEqual({ start: 2, end: 8 });
  });
});

describe('edges', () => {
  const placed = layoutPieces(pieces([[0, 2], [10, 13]]))[1];

  it('keeps the right side of a piece still while its start edge is dragged either way', () => {
    const press = { at: 2, src: 10 };
    expect(displayedStart(placed, null)).toBe(2);
    expect(displayedStart({ ...placed, start: 10.5 }, press)).toBeCloseTo(2.5);
    expect(displayedStart({ ...placed, start: 9 }, press)).toBeCloseTo(1);
  });

  it('drags a start edge earlier as well as later, bounded by the model', () => {
    const list = pieces([[0, 2], [10, 13]]);
    // Pressed at timeline 2 on the start handle of piece 1 (source 10), pointer moved to 1.
    const earlier = edgeDragValue(10, 2, 1);
    expect(earlier).toBe(9);
    expect(setPieceEdge(list, 1, 'start', earlier, 20)[1]).toEqual({ start: 9, end: 13 });
    expect(setPieceEdge(list, 0, 'start', edgeDragValue(0, 0, -1), 20)).toBe(list);
  });

  it.each([
    ['ArrowLeft', false, 4.9],
    ['ArrowDown', false, 4.9],
    ['ArrowRight', false, 5.1],
    ['ArrowUp', true, 6],
    ['ArrowLeft', true, 4],
  ])('%s (shift %s) moves an edge to %s', (key, shift, want) => {
    expect(arrowKeyValue(key, shift, 5)).toBeCloseTo(want, 9);
  });

  it('leaves other keys to the page', () => {
    expect(arrowKeyValue('Home', false, 5)).toBeNull();
  });

  it.each([
    ['the selected piece shows both handles', 3, 1, null, [[1, 'start'], [1, 'end']]],
    ['nothing selected shows the outer ends', 3, null, null, [[0, 'start'], [2, 'end']]],
    ['a single piece shows its own ends', 1, null, null, [[0, 'start'], [0, 'end']]],
    ['a sound selection hides them', 3, null, { lane: 'orig', index: 0 }, []],
    ['no pieces, no handles', 0, null, null, []],
  ] as const)('%s', (_name, count, selected, audioSel, want) => {
    expect(visibleHandles(count, selected, audioSel).map((h) => [h.index, h.which])).toEqual(want);
  });
});

describe('drag thresholds', () => {
  it.each([
    ['a piece moves past 5 px sideways only', movesPiece(5), movesPiece(5.5), movesPiece(-6)],
    ['a chunk lifts past 5 px either way', liftsChunk(5, 5), liftsChunk(0, 6), liftsChunk(-6, 0)],
    ['a moved piece slides past 3 px sideways', slidesPiece(3), slidesPiece(3.5), slidesPiece(-4)],
    ['a chunk is over the moved row past 2 px below the sound row', overMovedRow(202, 200), overMovedRow(202.5, 200), overMovedRow(260, 200)],
  ])('%s', (_name, atLimit, past, pastOtherWay) => {
    expect([atLimit, past, pastOtherWay]).toEqual([false, true, true]);
  });
});

describe('frames', () => {
  it.each([
    [0, 1000, 0],
    [32, 400, 6],
    [32, 1000, 10],
  ])('%i frames on %i px give %i cells', (frames, width, want) => {
    expect(frameCellCount(frames, width)).toBe(want);
  });

  it('shares cells in proportion to length, at least one per piece', () => {
    expect(pieceCellCount(10, 3, 12)).toBe(3);
    expect(pieceCellCount(10, 0.1, 12)).toBe(1);
  });

  it('shows in each cell the frame of the source time under its middle', () => {
    const list = pieces([[0, 2], [30, 32]]);
    const frames = Array.from({ length: 32 }, (_, i) => (i === 31 ? '' : `f${i}`));
    const [first, second] = layoutPieces(list);
    // Cells of piece 0 sample 0.5 s and 1.5 s; of piece 1 sample 30.5 s and 31.5 s of a 32 s file.
    expect(pieceFrames(list, first, 2, frames, 32)).toEqual(['f0', 'f1']);
    expect(pieceFrames(list, second, 2, frames, 32)).toEqual(['f30', '']);
    expect(pieceFrames(list, first, 2, frames, 0)).toEqual(['', '']);
    expect(pieceFrames(list, first, 2, [], 32)).toEqual(['', '']);
  });
});

describe('waveform', () => {
  it('draws a chunk at rest on a grid of bars the scale fixes, about 360 across the track', () => {
    // Scale 36 s: a bar is 0.1 s.
    const rest = waveWindow(10, 28, 4, 36, 60, false);
    expect(rest.bars).toBe(180);
    expect(rest.start).toBeCloseTo(10);
    expect(rest.end).toBeCloseTo(28);
    const between = waveWindow(10.05, 10.26, 0, 36, 60, false);
    expect(between.bars).toBe(3);
    expect(between.start).toBeCloseTo(10);
    expect(between.end).toBeCloseTo(10.3);
  });

  it('keeps the same drawing through a whole edge drag, covering what the track shows', () => {
    // The chunk's source 10–28 s stands at 4 s on a track frozen at 36 s: the track shows 6–42 s of it.
    const ends = [28, 20, 12, 40].map((end) => waveWindow(10, end, 4, 36, 60, true));
    const starts = [10, 8, 15].map((start) => waveWindow(start, 28, 4 + (start - 10), 36, 60, true));
    for (const view of [...ends, ...starts]) {
      expect(view.bars).toBe(360);
      expect(view.start).toBeCloseTo(6);
      expect(view.end).toBeCloseTo(42);
    }
    // Never before the file's start, and the chunk is always covered.
    const early = waveWindow(2, 20, 4, 36, 60, true);
    expect([early.start, early.bars]).toEqual([0, 340]);
    // A first piece dragged past the track's left end still has its start drawn.
    const past = waveWindow(2, 20, -3, 36, 60, true);
    expect(past.start).toBeCloseTo(2);
    expect(past.end).toBeCloseTo(41);
    // Nor after its end.
    expect(waveWindow(40, 58, 4, 36, 60, true).end).toBeCloseTo(60);
  });

  it('samples the peak under the middle of each bar', () => {
    const wave = [0, 0.25, 0.5, 1];
    expect(barPeaks(0, 4, 4, wave, 4)).toEqual([0, 0.25, 0.5, 1]);
    expect(barPeaks(3, 5, 2, wave, 4)).toEqual([1, 1]);
    expect(barPeaks(0, 4, 4, [], 4)).toEqual([]);
    expect(barPeaks(0, 4, 4, wave, 0)).toEqual([]);
  });

  it('draws bars centred on the middle line, never flatter than 1', () => {
    expect(barRects([0, 0.5])).toEqual([
      { x: 0.15, y: 49.5, width: 0.7, height: 1 },
      { x: 1.15, y: 25, width: 0.7, height: 50 },
    ]);
  });
});

describe('rows and marks', () => {
  it('shows the moved row once sound is edited or a chunk is lifted, on files with sound', () => {
    expect(showsMovedRow(true, false, false)).toBe(false);
    expect(showsMovedRow(true, true, false)).toBe(true);
    expect(showsMovedRow(true, false, true)).toBe(true);
    expect(showsMovedRow(false, true, true)).toBe(false);
  });

  it('puts restore buttons between pieces in file order, with the length they bring back', () => {
    expect(restoreMarks(pieces([[0, 2], [3, 5], [1, 2], [2.05, 4]]))).toEqual([{ index: 0, at: 2, length: 1 }]);
  });

  it('dims the covered parts of a chunk', () => {
    const covered = pieces([[1, 2], [3, 6], [9, 10]]);
    expect(coveredParts(1.5, 4, covered)).toEqual(pieces([[1.5, 2], [3, 4]]));
    expect(coveredParts(6, 9, covered)).toEqual([]);
  });

  it.each([
    ['both zones inside the timeline', { good: 4, acceptable: 6 }, 10, [0, 4], [4, 6]],
    ['zones beyond the total stop at it', { good: 12, acceptable: 15 }, 10, [0, 10], [10, 10]],
    ['no acceptable zone when it is not beyond the good one', { good: 4, acceptable: 4 }, 10, [0, 4], null],
  ])('fit bar: %s', (_name, fit, total, good, acceptable) => {
    const bar = fitBar(fit, total);
    expect([bar.good.start, bar.good.end]).toEqual(good);
    expect(bar.acceptable && [bar.acceptable.start, bar.acceptable.end]).toEqual(acceptable);
  });

  it('titles a piece with its source ends', () => {
    expect(pieceTitle({ start: 65.04, end: 70 })).toBe('1:05.0 – 1:10.0');
  });
});
