import { describe, expect, it } from 'vitest';
import type { TrimState } from '../src/lib/edit';
import type { TrimFit } from '../src/lib/types';
import {
  addSoundCut, coveredRanges, defaultSilenceChoice, dropIndex, fitPieces, fitVerdict, gapAfter, insertMarkerTime,
  keepUntil, keptText, locateTime, movePiece, ownSoundPieces, placeMovedPiece, projectSilences, proposeCompression,
  remapMovedPieces, removePiece, removeTimelineRange, restoreGap, sameTrim, scanOptions, setMovedEdge, setPieceEdge,
  soundChunks, soundEdit, splitMovedPiece, splitPiecesAt, switchSilenceAt, timeForKept, timelineTime,
} from '../src/lib/trim';

type Pair = [number, number];
const pieces = (list: Pair[]) => list.map(([start, end]) => ({ start, end }));
const pairs = (list: { start: number; end: number }[]) => list.map((p) => [p.start, p.end]);
const moved = (list: [number, number, number][]) => list.map(([start, end, at]) => ({ start, end, at }));
const triples = (list: { start: number; end: number; at: number }[]) => list.map((m) => [m.start, m.end, m.at]);
const closeTo = (got: number[][], want: number[][]) => {
  expect(got.length).toBe(want.length);
  got.forEach((row, i) => row.forEach((v, k) => expect(v).toBeCloseTo(want[i][k], 9)));
};

// Three pieces laid out at 0, 2 and 5: [0,2] then [10,13] then [4,8].
const three = pieces([[0, 2], [10, 13], [4, 8]]);

describe('locating times', () => {
  it.each([
    ['inside the first piece', 1, { index: 0, src: 1 }],
    ['a border belongs to the later piece', 2, { index: 1, src: 10 }],
    ['just before a border stays in the earlier piece', 2 - 1e-3, { index: 0, src: 2 - 1e-3 }],
    ['the total is the end of the last piece', 9, { index: 2, src: 8 }],
    ['beyond the total clamps to the end', 50, { index: 2, src: 8 }],
    ['before 0 clamps to the start', -3, { index: 0, src: 0 }],
  ])('%s', (_name, t, want) => {
    const got = locateTime(three, t)!;
    expect(got.index).toBe(want.index);
    expect(got.src).toBeCloseTo(want.src, 9);
  });

  it('finds nothing on an empty list and maps source time back to the timeline', () => {
    expect(locateTime([], 1)).toBeNull();
    expect(timelineTime(three, 1, 11.5)).toBeCloseTo(3.5);
    expect(timelineTime(three, 2, 100)).toBeCloseTo(9);
    expect(timelineTime(three, 2, 0)).toBeCloseTo(5);
    expect(timelineTime(three, 7, 1)).toBe(0);
  });
});

describe('piece operations', () => {
  const cases: [string, () => unknown, Pair[] | 'same'][] = [
    ['split in the middle', () => splitPiecesAt(three, 3), [[0, 2], [10, 11], [11, 13], [4, 8]]],
    ['split less than 0.1 s after a start is refused', () => splitPiecesAt(three, 2.05), 'same'],
    ['split less than 0.1 s before an end is refused', () => splitPiecesAt(three, 4.95), 'same'],
    ['split exactly 0.1 s from a start is made', () => splitPiecesAt(three, 2.1), [[0, 2], [10, 10.1], [10.1, 13], [4, 8]]],
    ['remove a piece', () => removePiece(three, 1), [[0, 2], [4, 8]]],
    ['remove outside the list', () => removePiece(three, 3), 'same'],
    ['move the first to the end', () => movePiece(three, 0, 2), [[10, 13], [4, 8], [0, 2]]],
    ['move beyond the end clamps', () => movePiece(three, 0, 9), [[10, 13], [4, 8], [0, 2]]],
    ['move to its own place', () => movePiece(three, 1, 1), 'same'],
    ['move from outside the list', () => movePiece(three, -1, 0), 'same'],
    ['a start edge moves later', () => setPieceEdge(three, 1, 'start', 11, 20), [[0, 2], [11, 13], [4, 8]]],
    ['a start edge moves earlier', () => setPieceEdge(three, 1, 'start', 9, 20), [[0, 2], [9, 13], [4, 8]]],
    ['a start edge stops at the file start', () => setPieceEdge(three, 2, 'start', -5, 20), [[0, 2], [10, 13], [0, 8]]],
    ['a start edge keeps 0.1 s', () => setPieceEdge(three, 0, 'start', 5, 20), [[1.9, 2], [10, 13], [4, 8]]],
    ['an end edge stops at the duration', () => setPieceEdge(three, 1, 'end', 30, 20), [[0, 2], [10, 20], [4, 8]]],
    ['an end edge keeps 0.1 s', () => setPieceEdge(three, 1, 'end', 0, 20), [[0, 2], [10, 10.1], [4, 8]]],
    ['an edge moved by less than 1e-6', () => setPieceEdge(three, 0, 'end', 2 + 5e-7, 20), 'same'],
    ['an edge of a missing piece', () => setPieceEdge(three, 4, 'end', 1, 20), 'same'],
    ['restore joins pieces in file order', () => restoreGap(pieces([[0, 2], [3, 5], [9, 10]]), 0), [[0, 5], [9, 10]]],
    ['restore between reordered pieces', () => restoreGap(three, 1), 'same'],
  ];
  it.each(cases)('%s', (_name, run, want) => {
    const got = run() as { start: number; end: number }[];
    if (want === 'same') expect(got).toBe(three);
    else closeTo(pairs(got), want);
  });

  it('offers a gap only between pieces that follow each other in the file, 0.1 s apart or more', () => {
    expect(gapAfter(pieces([[0, 2], [3, 5]]), 0)).toEqual({ start: 2, end: 3 });
    expect(gapAfter(pieces([[0, 2], [2.1, 5]]), 0)).not.toBeNull();
    expect(gapAfter(pieces([[0, 2], [2.05, 5]]), 0)).toBeNull();
    expect(gapAfter(pieces([[3, 5], [0, 2]]), 0)).toBeNull();
    expect(gapAfter(pieces([[0, 4], [3, 5]]), 0)).toBeNull();
    expect(gapAfter(pieces([[0, 4]]), 0)).toBeNull();
  });

  it('drops a dragged piece by the middles of the others, a pointer on a middle not counting it', () => {
    // Middles: 1, 3.5, 7.
    expect(dropIndex(three, 0, 3.5)).toBe(0);
    expect(dropIndex(three, 0, 3.6)).toBe(1);
    expect(dropIndex(three, 0, 100)).toBe(2);
    expect(dropIndex(three, 2, 0)).toBe(0);
    expect(dropIndex(three, 2, 1.5)).toBe(1);
    expect(insertMarkerTime(three, 2, 1)).toBe(2);
    expect(insertMarkerTime(three, 0, 1)).toBe(5);
    expect(insertMarkerTime(three, 0, 2)).toBe(9);
  });
});

describe('removing timeline ranges', () => {
  it.each([
    ['before a playhead on a piece start keeps that piece whole', 0, 5, [[4, 8]]],
    ['before a playhead inside a piece keeps its right rest', 0, 3, [[11, 13], [4, 8]]],
    ['after a playhead 0.05 s into a piece drops it entirely', 5.05, 9, [[0, 2], [10, 13]]],
    ['after a playhead 0.1 s into a piece keeps the 0.1 s', 5.1, 9, [[0, 2], [10, 13], [4, 4.1]]],
    ['a middle stretch leaves rests on both sides', 1, 6, [[0, 1], [5, 8]]],
    ['reversed ends behave as swapped', 6, 1, [[0, 1], [5, 8]]],
  ])('%s', (_name, a, b, want) => {
    closeTo(pairs(removeTimelineRange(three, a, b)), want as number[][]);
  });

  it('keepUntil cuts everything after a time and always returns a new list', () => {
    closeTo(pairs(keepUntil(three, 3)), [[0, 2], [10, 11]]);
    expect(keepUntil(three, 0)).toEqual([]);
    const same = keepUntil(three, 9);
    expect(same).not.toBe(three);
    expect(same).toEqual(three);
  });
});

describe('silences on the timeline', () => {
  const list = pieces([[0, 10], [20, 30]]);
  const silences = [
    { start: 2, end: 3, on: true },
    { start: 8, end: 22, on: false },
    { start: 25, end: 26, on: true },
  ];

  it('projects each silence once per piece it touches', () => {
    expect(projectSilences(list, silences)).toEqual([
      { start: 2, end: 3, on: true, index: 0 },
      { start: 8, end: 10, on: false, index: 1 },
      { start: 10, end: 12, on: false, index: 1 },
      { start: 15, end: 16, on: true, index: 2 },
    ]);
  });

  it.each([
    ['before the first active silence', 1, 1],
    ['the active silence is skipped over', 2.5, 3.5],
    ['exactly up to a silence start', 2, 2],
    ['in the second piece, past its silence', 15, 17],
    ['more than the result plays', 100, 20],
    ['nothing at all', 0, 0],
  ])('timeForKept: %s', (_name, n, want) => {
    expect(timeForKept(list, silences, n)).toBeCloseTo(want, 9);
  });

  it('timeForKept of 0 lands after an active silence that opens the first piece', () => {
    expect(timeForKept(list, [{ start: 0, end: 1, on: true }], 0)).toBeCloseTo(1);
  });

  it('switches the silence strictly under a pick', () => {
    const trim: TrimState = { fragments: list, silences, audio: null };
    expect(switchSilenceAt(trim, 11)!.silences[1].on).toBe(true);
    expect(switchSilenceAt(trim, 12)).toBeNull();
    expect(switchSilenceAt(trim, 5)).toBeNull();
  });
});

describe('sound chunks and cuts', () => {
  it('divides pieces at the cuts strictly inside them', () => {
    const chunks = soundChunks(pieces([[0, 4], [10, 12]]), [4, 1, 11, 3]);
    expect(chunks).toEqual([
      { start: 0, end: 1, at: 0, fragment: 0 },
      { start: 1, end: 3, at: 1, fragment: 0 },
      { start: 3, end: 4, at: 3, fragment: 0 },
      { start: 10, end: 11, at: 4, fragment: 1 },
      { start: 11, end: 12, at: 5, fragment: 1 },
    ]);
  });

  it('adds a cut only 0.1 s or more from the others', () => {
    const cuts = [1, 3];
    expect(addSoundCut(cuts, 2)).toEqual([1, 2, 3]);
    expect(addSoundCut(cuts, 1.1)).toEqual([1, 1.1, 3]);
    expect(addSoundCut(cuts, 1.05)).toBe(cuts);
    expect(addSoundCut(cuts, 2.95)).toBe(cuts);
  });
});

describe('moved sound pieces', () => {
  const list = pieces([[0, 4], [10, 14]]);

  it('covers the source stretch where it sits and the new place, merged', () => {
    // Source [2, 3] sits at 2..3; it plays at 6..7. Source [11, 12] sits at 5..6 and plays at 2.5..3.5.
    expect(coveredRanges(list, moved([[2, 3, 6], [11, 12, 2.5]]))).toEqual([
      { start: 2, end: 3.5 },
      { start: 5, end: 7 },
    ]);
  });

  it('leaves the own sound outside the covered stretches', () => {
    closeTo(triples(ownSoundPieces(list, moved([[2, 3, 6]]))), [[0, 2, 0], [3, 4, 3], [10, 12, 4], [13, 14, 7]]);
    closeTo(triples(ownSoundPieces(list, [])), [[0, 4, 0], [10, 14, 4]]);
  });

  it.each([
    ['placed later', () => placeMovedPiece(moved([[2, 4, 1]]), 0, 3), [[2, 4, 3]]],
    ['placed before 0 loses the part before the start', () => placeMovedPiece(moved([[2, 4, 1]]), 0, -0.5), [[2.5, 4, 0]]],
    ['placed so far back that less than 0.1 s is left', () => placeMovedPiece(moved([[2, 4, 1]]), 0, -1.95), []],
    ['split at the playhead', () => splitMovedPiece(moved([[2, 4, 1]]), 0, 2), [[2, 3, 1], [3, 4, 2]]],
    ['split too near its start', () => splitMovedPiece(moved([[2, 4, 1]]), 0, 1.05), [[2, 4, 1]]],
    ['head trimmed keeps the rest in place', () => setMovedEdge(moved([[2, 4, 1]]), 0, 'start', 2.5, 10), [[2.5, 4, 1.5]]],
    ['head stretched back stops where at would go negative', () => setMovedEdge(moved([[2, 4, 1]]), 0, 'start', 0, 10), [[1, 4, 0]]],
    ['tail grows up to the duration', () => setMovedEdge(moved([[2, 4, 1]]), 0, 'end', 30, 10), [[2, 10, 1]]],
    ['tail keeps 0.1 s', () => setMovedEdge(moved([[2, 4, 1]]), 0, 'end', 0, 10), [[2, 2.1, 1]]],
  ])('%s', (_name, run, want) => {
    closeTo(triples(run()), want as number[][]);
  });

  describe('remapping after a piece is removed or moved', () => {
    // Pieces at 0, 4 and 8; the timeline ends at 10.
    const old = pieces([[0, 4], [10, 14], [20, 22]]);
    it.each([
      ['over a kept piece it travels with it', 1, [30, 31, 1], [[30, 31, 1]]],
      ['over the removed piece it continues at the next one', 1, [30, 34, 5], [[33, 34, 4]]],
      ['less than 0.1 s left beyond the removed piece', 1, [30, 30.45, 7.6], []],
      ['past the old end it moves back by what was removed', 1, [30, 31, 12], [[30, 31, 8]]],
      ['no following piece left', 2, [30, 32, 8.5], []],
    ])('%s', (_name, removed, sound, want) => {
      const next = removePiece(old, removed as number);
      closeTo(triples(remapMovedPieces(old, next, moved([sound as [number, number, number]]))), want as number[][]);
    });

    it('follows a moved piece to its new place', () => {
      const next = movePiece(old, 0, 2);
      closeTo(triples(remapMovedPieces(old, next, moved([[30, 31, 1]]))), [[30, 31, 7]]);
    });
  });
});

describe('the trim state as a whole', () => {
  const base: TrimState = {
    fragments: pieces([[0, 10]]),
    silences: [{ start: 2, end: 3, on: true }, { start: 5, end: 6, on: false }],
    audio: null,
  };

  it('compares pieces and silences exactly and the sound as JSON, null and missing alike', () => {
    expect(sameTrim(base, { ...base, fragments: pieces([[0, 10]]) })).toBe(true);
    expect(sameTrim(base, { ...base, fragments: pieces([[0, 10 + 1e-9]]) })).toBe(false);
    expect(sameTrim(base, { ...base, silences: [base.silences[0], { ...base.silences[1], on: true }] })).toBe(false);
    expect(sameTrim(base, { ...base, audio: undefined as unknown as null })).toBe(true);
    const audio = { cuts: [1], moved: [], originalOff: false };
    expect(sameTrim({ ...base, audio }, { ...base, audio: { ...audio, cuts: [1] } })).toBe(true);
    expect(sameTrim({ ...base, audio }, { ...base, audio: { ...audio, originalOff: true } })).toBe(false);
  });

  it('bakes active silences into gaps at the first sound edit and forgets inactive ones', () => {
    const { next, baked } = soundEdit(base, (a) => ({ ...a, cuts: addSoundCut(a.cuts, 7) }));
    expect(baked).toBe(true);
    expect(pairs(next.fragments)).toEqual([[0, 2], [3, 10]]);
    expect(next.silences).toEqual([]);
    expect(next.audio).toEqual({ cuts: [7], moved: [], originalOff: false });
    expect(base.silences).toHaveLength(2);
  });

  it('changes only the sound once sound edits exist', () => {
    const edited: TrimState = { fragments: pieces([[0, 2], [3, 10]]), silences: [], audio: { cuts: [7], moved: [], originalOff: false } };
    const { next, baked } = soundEdit(edited, (a) => ({ ...a, originalOff: true }));
    expect(baked).toBe(false);
    expect(next.fragments).toBe(edited.fragments);
    expect(next.audio).toEqual({ cuts: [7], moved: [], originalOff: true });
  });

  it('builds the scan options from presets and custom fields', () => {
    expect(scanOptions(defaultSilenceChoice)).toEqual({ noise_db: -35, min_silence_s: 0.5, margin_s: 0.1, track: null });
    expect(scanOptions({ preset: 'less', customDb: null, minSilence: 1, customMargin: 0 })).toEqual({
      noise_db: -45, min_silence_s: 1, margin_s: 0, track: null,
    });
    expect(scanOptions({ preset: 'more', customDb: -50, minSilence: 0.3, customMargin: null }).noise_db).toBe(-50);
  });
});

describe('trim to fit', () => {
  const fit: TrimFit = { good_s: 8, acceptable_s: 10, copy_s: 4, size_bytes: 10_000_000, discord: true };
  const trim = (list: Pair[], silences: TrimState['silences'] = []): TrimState => ({ fragments: pieces(list), silences, audio: null });

  it.each([
    [8.05, 'fits'],
    [8.06, 'over_acceptable'],
    [10.05, 'over_acceptable'],
    [10.06, 'over_noticeable'],
  ])('a kept length of %s s %s', (kept, verdict) => {
    expect(fitVerdict(kept, fit)).toBe(verdict);
  });

  it('keeps what plays within the good length, counting active silences as cut', () => {
    const t = trim([[0, 20]], [{ start: 1, end: 3, on: true }]);
    expect(pairs(fitPieces(t, fit)!)).toEqual([[0, 10]]);
    expect(fitPieces(trim([[0, 20]], [{ start: 0, end: 1, on: true }]), { ...fit, good_s: 0 })).toEqual([[0, 1]].map(([start, end]) => ({ start, end })));
    expect(fitPieces(trim([[0, 20]]), { ...fit, good_s: 0 })).toBeNull();
  });

  it.each([
    ['a target with one long piece', { target: 5 }, true],
    ['several kept segments', { trim: trim([[0, 5], [6, 12]]), target: 5 }, false],
    ['no fit answer', { fit: null, target: 5 }, false],
    ['exact cut', { exact: true, target: 5 }, false],
    ['short enough to copy', { trim: trim([[0, 4.05]]), target: 5 }, false],
    ['no target and no fit made', {}, false],
    ['no target, kept segments still the fitted ones', { fitted: keptText(trim([[0, 8]])) }, true],
    ['no target, changed since the fit', { fitted: keptText(trim([[0, 7.5]])) }, false],
  ])('proposes compression: %s', (_name, fields, want) => {
    const input = { trim: trim([[0, 8]]), fit, exact: false, target: null, fitted: null, ...fields };
    expect(proposeCompression(input)).toBe(want);
  });
});
