import { describe, expect, it } from 'vitest';
import { DEFAULT_EDIT_STATE, type EditState, type Piece, type TrimState } from '../src/lib/edit';
import type { MovedAudio } from '../src/lib/types';
import {
  frameStep, hintKey, playbackStep, previewActive, previewGain, previewSchedule, rememberTip, soundDiffers,
  startedTaskName, thumbnailTimes, tipSeen, trimKeyOf,
} from '../src/lib/trimPage';
import type { MediaInfo } from '../src/lib/types';

const pieces = (list: [number, number][]): Piece[] => list.map(([start, end]) => ({ start, end }));
const trimOf = (list: [number, number][], moved: MovedAudio[] = [], originalOff = false): TrimState => ({
  fragments: pieces(list),
  silences: [],
  audio: moved.length > 0 || originalOff ? { cuts: [], moved, originalOff } : null,
});
const state = (fields: Partial<EditState>): EditState => ({ ...DEFAULT_EDIT_STATE, ...fields });

describe('the sound preview', () => {
  const moved = trimOf([[0, 10]], [{ start: 1, end: 2, at: 5 }]);

  it.each([
    ['an untouched edit plays the file in the player', state({}), 1, false],
    ['a volume makes the preview play at that gain', state({ volume: 0.5 }), 0.5, true],
    ['moved sound makes the preview play at gain 1', state({ trim: moved }), 1, true],
    ['a muted edit previews silent, as it exports', state({ mute: true }), 0, true],
    ['a muted edit with moved sound is silent too', state({ mute: true, trim: moved, volume: 2 }), 0, true],
  ])('%s', (_name, edit, gain, differs) => {
    expect(previewGain(edit)).toBe(gain);
    expect(soundDiffers(edit)).toBe(differs);
  });

  it('is the page\'s own only for a file with sound of at most 900 s', () => {
    expect(previewActive(true, true, 900)).toBe(true);
    expect(previewActive(true, true, 900.5)).toBe(false);
    expect(previewActive(false, true, 10)).toBe(false);
    expect(previewActive(true, false, 10)).toBe(false);
  });

  it.each([
    ['the whole piece from the start', trimOf([[0, 10]]), 0, [{ delay: 0, offset: 0, length: 10 }]],
    ['from the middle of the second piece', trimOf([[0, 2], [5, 8]]), 3, [{ delay: 0, offset: 6, length: 2 }]],
    ['the later pieces wait for their place', trimOf([[0, 2], [5, 8]]), 1,
      [{ delay: 0, offset: 1, length: 1 }, { delay: 1, offset: 5, length: 3 }]],
    // Own sound silent over the moved piece's source [1, 2] and its new place [5, 6]; the moved piece sounds at 5.
    ['moved sound covers the file\'s own', trimOf([[0, 10]], [{ start: 1, end: 2, at: 5 }]), 0, [
      { delay: 0, offset: 0, length: 1 }, { delay: 2, offset: 2, length: 3 }, { delay: 6, offset: 6, length: 4 },
      { delay: 5, offset: 1, length: 1 }]],
    ['with the sound off only moved pieces play', trimOf([[0, 10]], [{ start: 1, end: 2, at: 5 }], true), 0,
      [{ delay: 5, offset: 1, length: 1 }]],
    ['nothing sounds past the timeline\'s end', trimOf([[0, 4]], [{ start: 0, end: 3, at: 3 }], true), 0,
      [{ delay: 3, offset: 0, length: 1 }]],
    ['stretches of 5 ms or less are skipped', trimOf([[0, 4]]), 3.996, []],
  ])('schedules %s', (_name, trim, t, want) => {
    const got = previewSchedule(trim, t);
    expect(got.length).toBe(want.length);
    got.forEach((s, i) => {
      expect(s.delay).toBeCloseTo(want[i].delay, 9);
      expect(s.offset).toBeCloseTo(want[i].offset, 9);
      expect(s.length).toBeCloseTo(want[i].length, 9);
    });
  });
});

describe('playing the kept pieces', () => {
  const list = pieces([[0, 2], [5, 8]]);
  const silence = [{ start: 0.5, end: 1, on: true }, { start: 7, end: 8, on: true }, { start: 1.2, end: 1.5, on: false }];

  it.each([
    ['inside a piece nothing happens', list, [], 0, 1, { kind: 'none' }],
    ['the end of a piece continues at the next', list, [], 0, 1.985, { kind: 'piece', index: 1, to: 5 }],
    ['after the last piece the player pauses', list, [], 1, 7.99, { kind: 'pause' }],
    ['no current piece pauses', list, [], 2, 1, { kind: 'pause' }],
    ['an active silence inside a piece is jumped over', list, silence, 0, 0.6, { kind: 'skip', to: 1 }],
    ['a silence switched off plays', list, silence, 0, 1.3, { kind: 'none' }],
    ['an active silence reaching the piece end goes to the next piece', list, silence, 1, 7.2, { kind: 'pause' }],
    ['a position well before the piece goes to its start', list, [], 1, 1, { kind: 'piece', index: 1, to: 5 }],
    ['a position just before the piece is left alone', list, [], 1, 4.8, { kind: 'none' }],
  ])('%s', (_name, pieceList, silences, current, position, want) => {
    expect(playbackStep(pieceList, silences, current, position)).toEqual(want);
  });

  it('continues after a silence that reaches the end of a middle piece', () => {
    const three = pieces([[0, 2], [5, 8], [10, 12]]);
    expect(playbackStep(three, [{ start: 7, end: 8, on: true }], 1, 7.5)).toEqual({ kind: 'piece', index: 2, to: 10 });
  });
});

describe('keys', () => {
  it.each([
    ['z', true, false, 'undo'],
    ['Z', true, true, 'undo'],
    ['c', true, false, null],
    [' ', false, false, 'play'],
    ['k', false, false, 'toggle'],
    ['K', false, true, 'toggle'],
    ['j', false, false, 'back'],
    ['L', false, false, 'forward'],
    ['ArrowLeft', false, false, 'step-back'],
    ['ArrowLeft', false, true, 'back'],
    ['ArrowRight', false, false, 'step-forward'],
    ['ArrowRight', false, true, 'forward'],
    ['i', false, false, 'cut-before'],
    ['O', false, false, 'cut-after'],
    ['s', false, false, 'split'],
    ['Delete', false, false, 'delete'],
    ['Backspace', false, false, 'delete'],
    ['x', false, false, null],
    ['Escape', false, false, null],
  ] as const)('%s (ctrl %s, shift %s) is %s', (key, ctrl, shift, want) => {
    expect(trimKeyOf(key, ctrl, shift)).toBe(want);
  });
});

describe('the hint line', () => {
  const base = { hasAudio: true, differs: false, previewActive: false, audioSel: null, selected: null, pieces: pieces([[0, 10]]) };

  it.each([
    ['a long file with sound changes', { differs: true }, 'task.trim.no_mix'],
    ['a selected sound chunk', { audioSel: { lane: 'orig' as const } }, 'task.trim.sound_hint'],
    ['a selected moved sound piece', { audioSel: { lane: 'moved' as const } }, 'task.trim.moved_hint'],
    ['several pieces and none selected', { pieces: pieces([[0, 2], [2, 4]]) }, 'task.trim.pick_hint'],
    ['a gap to restore', { pieces: pieces([[0, 2], [3, 4]]), selected: 0 }, 'task.trim.restore_hint'],
    ['reordered pieces have no gap', { pieces: pieces([[3, 4], [0, 2]]), selected: 0 }, null],
    ['nothing to say', {}, null],
    ['sound changes that the preview plays', { differs: true, previewActive: true }, null],
  ])('%s', (_name, patch, want) => {
    expect(hintKey({ ...base, ...patch })).toBe(want);
  });
});

describe('page facts', () => {
  const info = (video: boolean, fps: number | null): MediaInfo => ({
    container: 'mp4', duration_s: 10, start_time_s: 0, size_bytes: 1, bit_rate: null,
    streams: video ? [{ index: 0, kind: 'video', codec: 'h264', is_cover: false, video: { fps } } as never] : [],
  });

  it.each([
    ['one frame of the video', info(true, 25), 0.04],
    ['1/30 s without a rate', info(true, null), 1 / 30],
    ['0.1 s without a picture', info(false, null), 0.1],
  ])('steps %s', (_name, media, want) => {
    expect(frameStep(media)).toBeCloseTo(want, 9);
  });

  it('asks 32 frames at the middles of equal stretches', () => {
    const times = thumbnailTimes(64);
    expect(times).toHaveLength(32);
    expect([times[0], times[31]]).toEqual([1, 63]);
  });
});

describe('sound tips', () => {
  it('remembers an acknowledged tip, and counts a storage error as not seen', () => {
    expect(tipSeen(localStorage, 2)).toBe(false);
    rememberTip(localStorage, 2);
    expect(localStorage.getItem('brova.tip.sound.2')).toBe('1');
    expect(tipSeen(localStorage, 2)).toBe(true);
    expect(tipSeen(localStorage, 1)).toBe(false);
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(tipSeen(broken, 2)).toBe(false);
    expect(() => rememberTip(broken, 2)).not.toThrow();
  });
});

describe('the name of a task the trim page started', () => {
  const cut = (target: number) => ({ kind: 'compress_cut' as const, input: '/v/a.mp4', target_bytes: target, keep: pieces([[0, 5]]) });
  const discord = { good_s: 10, acceptable_s: 12, copy_s: 8, size_bytes: 20_000_000, discord: true };
  const plain = { kind: 'trim' as const, input: '/v/a.mp4', start: 0, end: 5, exact: false };
  it.each([
    ['a trim saved for Discord', cut(20_000_000), discord, { key: 'ui.jobs.kind.trim_discord' }],
    ['a trim saved at a size of its own', cut(10_000_000), { ...discord, size_bytes: 10_000_000, discord: false },
      { key: 'ui.jobs.kind.trim_size', params: { size: '10 MB' } }],
    ['a trim with a compress target chosen elsewhere', cut(8_000_000), discord, { key: 'ui.jobs.kind.trim_size', params: { size: '8 MB' } }],
    ['a trim saved under the Fits Discord mark', { ...plain, fit_bytes: 20_000_000 }, discord, { key: 'ui.jobs.kind.trim_discord' }],
    ['kept pieces under a mark of their own size',
      { kind: 'trim_segments' as const, input: '/v/a.mp4', keep: pieces([[0, 2], [4, 5]]), exact: false, mute: false, fit_bytes: 10_000_000 },
      { ...discord, size_bytes: 10_000_000, discord: false }, { key: 'ui.jobs.kind.trim_size', params: { size: '10 MB' } }],
    ['a plain trim (its kind says it)', plain, discord, null],
  ])('%s', (_, request, fit, expected) => {
    expect(startedTaskName(request, fit)).toEqual(expected);
  });
});
