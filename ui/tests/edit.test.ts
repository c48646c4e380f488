import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import {
  buildRequest, chainItems, cutRange, DEFAULT_EDIT_STATE, validatePieces, type EditState, type TrimState,
} from '../src/lib/edit';
import {
  chooseCompress, forgetEditState, getEditState, pushHistory, removeChange, setTrim, undoTrim,
} from '../src/stores/edit.svelte';
import { watch } from './watch.svelte';

const P = '/v/a.mp4';
const state = (fields: Partial<EditState>): EditState => ({ ...DEFAULT_EDIT_STATE, ...fields });
const trim = (fragments: [number, number][], extra: Partial<TrimState> = {}): TrimState => ({
  fragments: fragments.map(([start, end]) => ({ start, end })),
  silences: [],
  audio: null,
  ...extra,
});

describe('cutRange', () => {
  const cases: [string, [number, number][], number, number, [number, number][]][] = [
    ['a cut inside leaves both sides', [[0, 10]], 3, 3.05, [[0, 3], [3.05, 10]]],
    ['a head shorter than 0.1 s goes', [[0, 10]], 0, 0.05, [[0.05, 10]]],
    ['a remainder of exactly 0.1 s stays', [[0, 10]], 0.1, 9.9, [[0, 0.1], [9.9, 10]]],
    ['reversed ends behave as swapped', [[0, 10]], 3.05, 3, [[0, 3], [3.05, 10]]],
    ['touching the start within 1e-6 leaves the piece', [[2, 5]], 0, 2 + 5e-7, [[2, 5]]],
    ['touching the end within 1e-6 leaves the piece', [[2, 5]], 5 - 5e-7, 8, [[2, 5]]],
    ['a cover removes the piece', [[2, 5]], 1, 6, []],
    ['order is kept across pieces, nothing merges', [[5, 8], [0, 3]], 2, 6, [[6, 8], [0, 2]]],
  ];
  it.each(cases)('%s', (_name, pieces, a, b, expected) => {
    const got = cutRange(pieces.map(([start, end]) => ({ start, end })), a, b);
    expect(got.map((p) => [p.start, p.end])).toEqual(expected);
  });
});

describe('validatePieces', () => {
  it.each([
    ['empty list', [], 10, 'empty'],
    ['end 5e-7 past the duration passes', [[0, 10 + 5e-7]], 10, null],
    ['a piece of 0.09999 s is too short', [[1, 1.09999]], 10, 'too_short'],
    ['negative start', [[-0.001, 2]], 10, 'out_of_range'],
    ['the first failure decides', [[1, 1.05], [0, 11]], 10, 'too_short'],
    ['unknown duration fails every piece', [[0, 1]], 0, 'out_of_range'],
  ] as [string, [number, number][], number, string | null][])('%s', (_n, pieces, duration, expected) => {
    expect(validatePieces(pieces.map(([start, end]) => ({ start, end })), duration)).toBe(expected);
  });
});

describe('buildRequest', () => {
  const D = 10;
  const cases: [string, EditState, number, number | undefined, unknown][] = [
    ['untouched: nothing', state({}), D, 1e6, null],
    ['muted only', state({ mute: true }), D, 1e6, { kind: 'mute', input: P }],
    ['one shorter piece is a plain trim', state({ trim: trim([[1, 4]]) }), D, 1e6,
      { kind: 'trim', input: P, start: 1, end: 4, exact: true }],
    ['a whole-file trim is no trim', state({ trim: trim([[0, D]]) }), D, 1e6, null],
    ['volume on the whole file: one piece with gain', state({ trim: trim([[0, D]]), volume: 1.5 }), D, 1e6,
      { kind: 'trim_segments', input: P, keep: [{ start: 0, end: D }], exact: true, mute: false,
        audio: { mute_original: false, moved: [], gain: 1.5 } }],
    ['volume with no trim state: whole file', state({ volume: 0.5 }), D, 1e6,
      { kind: 'trim_segments', input: P, keep: [{ start: 0, end: D }], exact: true, mute: false,
        audio: { mute_original: false, moved: [], gain: 0.5 } }],
    ['mute drops the volume', state({ trim: trim([[0, D]]), volume: 1.5, mute: true }), D, 1e6, { kind: 'mute', input: P }],
    ['one shorter piece with mute is trim_segments', state({ trim: trim([[1, 4]]), mute: true }), D, 1e6,
      { kind: 'trim_segments', input: P, keep: [{ start: 1, end: 4 }], exact: true, mute: true }],
    ['two pieces', state({ trim: trim([[5, 7], [1, 2]]) }), D, 1e6,
      { kind: 'trim_segments', input: P, keep: [{ start: 5, end: 7 }, { start: 1, end: 2 }], exact: true, mute: false }],
    ['enabled silences are cut out', state({ trim: trim([[0, D]], { silences: [{ start: 4, end: 5, on: true }, { start: 7, end: 8, on: false }] }) }), D, 1e6,
      { kind: 'trim_segments', input: P, keep: [{ start: 0, end: 4 }, { start: 5, end: D }], exact: true, mute: false }],
    ['a moved piece before the start is cut at 0, empty ones dropped',
      state({ trim: trim([[0, D]], { audio: { cuts: [3], moved: [{ start: 2, end: 4, at: -0.5 }, { start: 6, end: 6, at: 1 }], originalOff: true } }) }), D, 1e6,
      { kind: 'trim_segments', input: P, keep: [{ start: 0, end: D }], exact: true, mute: false,
        audio: { mute_original: true, moved: [{ start: 2.5, end: 4, at: 0 }] } }],
    ['cuts alone are no sound edit', state({ trim: trim([[0, D]], { audio: { cuts: [3], moved: [], originalOff: false } }) }), D, 1e6, null],
    ['an invalid piece gives nothing', state({ trim: trim([[1, 1.05]]) }), D, 1e6, null],
    ['a target the estimate meets asks no compression, but holds the trim to it',
      state({ trim: trim([[0, 5]]), compress: 10_000_000 }), 100, 100_000_000,
      { kind: 'trim', input: P, start: 0, end: 5, exact: true, fit_bytes: 10_000_000 }],
    ['kept pieces the estimate fits are held to the target too',
      state({ trim: trim([[0, 2], [4, 6]]), compress: 10_000_000 }), 100, 100_000_000,
      { kind: 'trim_segments', input: P, keep: [{ start: 0, end: 2 }, { start: 4, end: 6 }], exact: true, mute: false,
        fit_bytes: 10_000_000 }],
    ['without a size any target compresses',
      state({ trim: trim([[0, 5]]), compress: 10_000_000 }), 100, undefined,
      { kind: 'compress_cut', input: P, target_bytes: 10_000_000, keep: [{ start: 0, end: 5 }], mute: false }],
    ['a target over the size of the untrimmed file', state({ compress: 1000 }), D, 5000,
      { kind: 'compress_cut', input: P, target_bytes: 1000, keep: null, mute: false }],
    ['compress with sound edits carries the audio', state({ compress: 1000, volume: 2 }), D, 5000,
      { kind: 'compress_cut', input: P, target_bytes: 1000, keep: [{ start: 0, end: D }], mute: false,
        audio: { mute_original: false, moved: [], gain: 2 } }],
    ['unknown duration: a trim fails validation', state({ trim: trim([[0, 1]]), mute: true }), 0, 5000, null],
    ['unknown duration: a bare target compresses the whole file', state({ compress: 1000 }), 0, 5000,
      { kind: 'compress_cut', input: P, target_bytes: 1000, keep: null, mute: false }],
    ['unknown duration: mute alone', state({ mute: true }), 0, 5000, { kind: 'mute', input: P }],
  ];
  it.each(cases)('%s', (_name, s, duration, size, expected) => {
    expect(buildRequest(P, s, duration, true, size)).toEqual(expected);
  });

  it('holds a trim to the size the trim page says it fits, and only a trim', () => {
    const pieces = state({ trim: trim([[1, 4]]) });
    expect(buildRequest(P, pieces, D, false, 1e6, 20_000_000)).toEqual(
      { kind: 'trim', input: P, start: 1, end: 4, exact: false, fit_bytes: 20_000_000 });
    expect(buildRequest(P, pieces, D, false, 1e6, null)).toEqual({ kind: 'trim', input: P, start: 1, end: 4, exact: false });
    expect(buildRequest(P, state({ mute: true }), D, false, 1e6, 20_000_000)).toEqual({ kind: 'mute', input: P });
  });

  it('sends new piece objects and carries exact only on trims', () => {
    const s = state({ trim: trim([[1, 2], [3, 4]]) });
    const request = buildRequest(P, s, 10, false, 1);
    expect(request).toMatchObject({ kind: 'trim_segments', exact: false });
    if (request?.kind !== 'trim_segments') throw new Error('kind');
    expect(request.keep[0]).not.toBe(s.trim!.fragments[0]);
  });
});

describe('chainItems', () => {
  it.each([
    ['untouched', state({}), 10, 1, []],
    ['every item in order', state({
      trim: trim([[0, 6]], { silences: [{ start: 1, end: 2, on: true }], audio: { cuts: [], moved: [{ start: 0, end: 1, at: 2 }], originalOff: false } }),
      volume: 1.254, compress: 10,
    }), 10, 100, [
      { id: 'trim', seconds: 6, pieces: 1 },
      { id: 'silences', count: 1, saved: 1 },
      { id: 'audio' },
      { id: 'volume', percent: 125 },
      { id: 'compress', target: 10, fits: false },
    ]],
    ['mute hides sound and volume', state({
      trim: trim([[0, 10]], { audio: { cuts: [], moved: [], originalOff: true } }), volume: 2, mute: true,
    }), 10, 100, [{ id: 'mute' }]],
    ['a met target fits', state({ trim: trim([[0, 5]]), compress: 10_000_000 }), 100, 100_000_000,
      [{ id: 'trim', seconds: 5, pieces: 1 }, { id: 'compress', target: 10_000_000, fits: true }]],
    ['trim compares fragments, not kept pieces', state({ trim: trim([[0, 10]], { silences: [{ start: 2, end: 3, on: true }] }) }), 10, 1,
      [{ id: 'silences', count: 1, saved: 1 }]],
  ] as [string, EditState, number, number, unknown][])('%s', (_name, s, duration, size, expected) => {
    expect(chainItems(s, duration, size)).toEqual(expected);
  });
});

describe('edit-state store', () => {
  it('reads a shared default and never changes a record in place', () => {
    const path = '/v/store.mp4';
    expect(getEditState(path)).toBe(getEditState('/other'));
    setTrim(path, trim([[0, 5]]), 'cut');
    const first = getEditState(path);
    setTrim(path, trim([[0, 4]]), 'cut');
    expect(first.trim!.fragments[0].end).toBe(5);
    expect(getEditState(path)).not.toBe(first);
    forgetEditState(path);
    expect(getEditState(path)).toBe(DEFAULT_EDIT_STATE);
  });

  it('re-runs only the readers of the file that changed', () => {
    const [dragged, other, untouched] = ['/v/dragged.mp4', '/v/other.mp4', '/v/untouched.mp4'];
    setTrim(dragged, trim([[0, 10]]), 'cut');
    setTrim(other, trim([[0, 5]]), 'cut');
    const readers = [dragged, other, untouched].map((path) => watch(() => getEditState(path)));
    for (let end = 9; end > 5; end -= 1) flushSync(() => setTrim(dragged, trim([[0, end]])));
    expect(readers.map((r) => r.runs())).toEqual([5, 1, 1]);
    // A file without edits learns of its first edit and of its record being forgotten.
    setTrim(untouched, trim([[1, 5]]), 'cut');
    expect(getEditState(untouched).trim).toEqual(trim([[1, 5]]));
    expect(readers[2].runs()).toBe(2);
    forgetEditState(dragged);
    expect(readers[0].runs()).toBe(6);
    expect(getEditState(dragged)).toBe(DEFAULT_EDIT_STATE);
    readers.forEach((r) => r.stop());
    [other, untouched].forEach(forgetEditState);
  });

  it('keeps 50 history steps and undoes back to the untouched file', () => {
    const path = '/v/history.mp4';
    for (let i = 1; i <= 51; i += 1) setTrim(path, trim([[0, i]]), `step${i}`);
    const { history } = getEditState(path);
    expect(history).toHaveLength(50);
    expect(history[0].action).toBe('step2');
    forgetEditState(path);

    undoTrim(path);
    expect(getEditState(path)).toBe(DEFAULT_EDIT_STATE);
    setTrim(path, trim([[0, 3]]), 'cut');
    undoTrim(path);
    expect(getEditState(path).trim).toBeNull();
    expect(getEditState(path).history).toEqual([]);
    forgetEditState(path);
  });

  it('records a whole drag as one undo step', () => {
    const path = '/v/drag.mp4';
    const before = trim([[0, 10]]);
    setTrim(path, before);
    pushHistory(path, before, 'edge');
    setTrim(path, trim([[0, 9]]));
    setTrim(path, trim([[0, 8]]));
    expect(getEditState(path).history).toEqual([{ value: before, action: 'edge' }]);
    undoTrim(path);
    expect(getEditState(path).trim).toEqual(before);
    forgetEditState(path);
  });

  it('removes one change at a time', () => {
    const path = '/v/chips.mp4';
    setTrim(path, trim([[0, 5]], { silences: [{ start: 1, end: 2, on: true }], audio: { cuts: [], moved: [], originalOff: true } }), 'cut');
    removeChange(path, 'silences');
    expect(getEditState(path).trim!.silences).toEqual([{ start: 1, end: 2, on: false }]);
    removeChange(path, 'audio');
    expect(getEditState(path).trim!.audio).toBeNull();
    removeChange(path, 'trim');
    expect(getEditState(path).trim).toBeNull();
    expect(getEditState(path).history).toHaveLength(1);

    chooseCompress(path, 1000);
    removeChange(path, 'compress');
    expect(getEditState(path)).toMatchObject({ compress: null, compressChosen: true });
    chooseCompress(path, 5);
    expect(getEditState(path)).toMatchObject({ compress: 5, compressChosen: true });
    forgetEditState(path);
  });
});
