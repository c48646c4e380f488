import { describe, expect, it } from 'vitest';
import {
  availableLength, clipToEnd, cutOut, fadeLength, mergeSpans, mixTracks, originalCuts, originalGainAt,
  originalGainCurve, partsOnLane, pieceGainAt, pieceGainCurve, previewable, previewFellBehind, startOffset, timelineLength,
  visibleParts, type MixFile, type MixLane, type MixPiece,
} from '../src/lib/mix';
import { SoundPreview, type PreviewMix } from '../src/lib/soundPreview';

let nextId = 100;
function piece(fields: Partial<MixPiece>): MixPiece {
  return {
    id: nextId++, lane: 0, path: '/m/a.mp3', name: 'a.mp3', source: null, start: 0, from: 0, to: null,
    take: false, wave: [], buffer: null, ...fields,
  };
}
const video = (duration: number): MixFile => ({ duration, solo: false });
const solo = (duration: number): MixFile => ({ duration, solo: true });
const span = (start: number, from: number, to: number) => ({ start, from, to });
const triples = (parts: { start: number; from: number; to: number | null }[]) => parts.map((p) => [p.start, p.from, p.to]);

describe('cut and fade at the end', () => {
  it.each([
    ['short end: a quarter', 4, 1],
    ['long end: at most 3 s', 100, 3],
    ['exactly 12 s', 12, 3],
    ['zero', 0, 0],
  ])('fadeLength: %s', (_, end, want) => expect(fadeLength(end)).toBe(want));

  it.each([
    ['fits', 2, 5, 10, { len: 5, cut: false }],
    ['ends exactly at the end', 2, 8, 10, { len: 8, cut: false }],
    ['within the 1 ms tolerance', 2, 8.0009, 10, { len: 8, cut: false }],
    ['runs past', 2, 60, 10, { len: 8, cut: true }],
    ['starts after the end', 12, 3, 10, { len: 0, cut: true }],
  ])('clipToEnd: %s', (_, start, avail, end, want) => {
    const got = clipToEnd(start, avail, end);
    expect(got.cut).toBe(want.cut);
    expect(got.len).toBeCloseTo(want.len, 9);
  });

  it.each([
    // A 60 s track from 0 on a 4 s video: full until 3 s, silent at 4 s.
    ['before the start', -0.1, 0, 1, 4, 60, 0],
    ['4 s video, full at 3 s', 3, 0, 1, 4, 60, 1],
    ['4 s video, half at 3.5 s', 3.5, 0, 1, 4, 60, 0.5],
    ['4 s video, silent at 4 s', 4, 0, 1, 4, 60, 0],
    // From 98.5 s on a 100 s video: falls from its start by a third a second.
    ['100 s video, at the start', 98.5, 98.5, 0.9, 100, 30, 0.9],
    ['100 s video, a second in', 99.5, 98.5, 0.9, 100, 30, 0.6],
    ['100 s video, half at the end', 100, 98.5, 0.9, 100, 30, 0.45],
    ['not cut: volume to its end', 7, 2, 0.5, 10, 5, 0.5],
    ['not cut: silent after it', 7.01, 2, 0.5, 10, 5, 0],
    ['exactly at the end is not faded', 9.99, 2, 1, 10, 8, 1],
    ['unknown length counts as cut', 9, 0, 1, 10, Infinity, 1 / 2.5],
  ])('pieceGainAt: %s', (_, t, start, volume, end, avail, want) => {
    expect(pieceGainAt(t, start, volume, end, avail)).toBeCloseTo(want, 9);
  });

  it('samples gain curves every step, at least two samples, clamped to the end', () => {
    const curve = pieceGainCurve(0, 0, 1, 4, 0.5, 60);
    expect(curve).toBeInstanceOf(Float32Array);
    expect([...curve]).toEqual([1, 1, 1, 1, 1, 1, 1, 0.5, 0]);
    expect(pieceGainCurve(5, 0, 1, 5).length).toBe(2);
    expect([...originalGainCurve(0, 1, [[0.5, 0.6]], 0.8, 0.25)]).toEqual([0.8, 0.8, 0, 0.8, 0.8].map(Math.fround));
    expect(originalGainCurve(3, 0, [], 1).length).toBe(2);
  });

  it.each([
    ['at its start', 5, 5, { offset: 0, delay: 0 }],
    ['inside', 7, 5, { offset: 2, delay: 0 }],
    ['before it', 2, 5, { offset: 0, delay: 3 }],
  ])('startOffset: %s', (_, position, start, want) => expect(startOffset(position, start)).toEqual(want));
});

describe('covering', () => {
  it.each([
    ['cut after the part', span(0, 0, 4), 4, 6, [[0, 0, 4]]],
    ['cut before the part', span(5, 0, 4), 1, 5, [[5, 0, 4]]],
    ['cut in the middle: head and tail', span(0, 10, 14), 1, 2, [[0, 10, 11], [2, 12, 14]]],
    ['covers the whole part', span(1, 0, 2), 0, 5, []],
    ['a sliver under the minimum vanishes', span(0, 0, 4), 0.05, 3.95, []],
    ['a remainder of exactly the minimum stays', span(0, 0, 4), 0.1, 5, [[0, 0, 0.1]]],
  ])('cutOut: %s', (_, part, a, b, want) => {
    const got = triples(cutOut(part, a, b, 0.1));
    expect(got.length).toBe(want.length);
    got.forEach((row, i) => row.forEach((v, k) => expect(v).toBeCloseTo(want[i][k] as number, 9)));
  });

  it('later parts cover earlier ones; each keeps its left-overs in time order', () => {
    const parts = [span(0, 0, 10), span(2, 0, 1), span(5, 0, 2), span(4, 0, 0.5)];
    expect(visibleParts(parts, 0.1).map(triples)).toEqual([
      [[0, 0, 2], [3, 3, 4], [4.5, 4.5, 5], [7, 7, 10]],
      [[2, 0, 1]],
      [[5, 0, 2]],
      [[4, 0, 0.5]],
    ]);
  });

  it.each([
    ['none', [], []],
    ['touching spans merge', [span(0, 0, 2), span(2, 5, 6)], [[0, 3]]],
    ['overlaps merge and sort', [span(4, 0, 2), span(0, 0, 1), span(5, 0, 3)], [[0, 1], [4, 8]]],
    ['empty spans drop', [span(3, 1, 1), span(1, 0, 1)], [[1, 2]]],
  ])('mergeSpans: %s', (_, parts, want) => expect(mergeSpans(parts)).toEqual(want));

  it.each([
    ['inside', 1.5, 0],
    ['both ends included', 1, 0],
    ['end included', 2, 0],
    ['outside', 2.01, 0.7],
  ])('originalGainAt: %s', (_, t, want) => expect(originalGainAt(t, [[1, 2], [5, 6]], 0.7)).toBe(want));
});

describe('lengths', () => {
  it.each([
    ['trimmed', { source: 10, from: 2, to: 5 }, 3],
    ['to the file end', { source: 10, from: 2, to: null }, 8],
    ['unknown', { source: null, from: 2, to: null }, Infinity],
  ])('available length: %s', (_, p, want) => expect(availableLength(p)).toBe(want));

  it('a video keeps its duration; a solo file grows with its pieces, a take and the position', () => {
    const pieces = [piece({ start: 3, source: 10 }), piece({ start: 50, source: null })];
    expect(timelineLength(video(20), pieces, { recordingEnd: 40, position: 30 })).toBe(20);
    expect(timelineLength(solo(5), pieces, { recordingEnd: 0, position: 0 })).toBe(13);
    expect(timelineLength(solo(5), pieces, { recordingEnd: 15, position: 14 })).toBe(15);
    expect(timelineLength(solo(5), [], { recordingEnd: 0, position: 7 })).toBe(7);
  });

  it.each([
    ['exactly 900 s counts', 900, true],
    ['900.01 s does not', 900.01, false],
  ])('previewable: %s', (_, d, want) => expect(previewable(video(d))).toBe(want));
});

describe('lanes and tracks', () => {
  const lanes: MixLane[] = [{ id: 0, name: 'a.mp3', volume: 40 }, { id: 1, name: 'b.mp3', volume: 100 }];

  it('a track past the end of a video keeps its open end and how much sound is left', () => {
    const music = piece({ lane: 0, source: 60, start: 1 });
    const [part] = partsOnLane(video(10), [music], 0, 10);
    expect(part).toMatchObject({ start: 1, from: 0, to: null, avail: 60 });
    expect(pieceGainAt(9.5, part.start, 1, 10, part.avail)).toBeCloseTo(1 - (9.5 - 7.5) / 2.5, 9);
  });

  it('a covered track keeps its open tail; a left-over head is an ordinary part', () => {
    const first = piece({ lane: 0, source: 60, start: 0 });
    const second = piece({ lane: 0, source: 2, start: 3 });
    const parts = partsOnLane(video(10), [first, second], 0, 10);
    expect(parts.map((p) => [p.piece.id, p.start, p.from, p.to, p.avail])).toEqual([
      [first.id, 0, 0, 3, 3],
      [first.id, 5, 5, null, 55],
      [second.id, 3, 0, 2, 2],
    ]);
  });

  it('a take is never faded, and a sliver under 0.1 s is neither played nor exported', () => {
    const take = piece({ lane: 0, take: true, source: 8, start: 5 });
    const cover = piece({ lane: 0, source: 4.95, start: 0.05 });
    const parts = partsOnLane(video(10), [take, cover], 0, 10);
    expect(parts.map((p) => [p.piece.id, p.start, p.to, p.avail])).toEqual([[take.id, 5, 5, 5], [cover.id, 0.05, 4.95, 4.95]]);
    expect(partsOnLane(video(10), [take, piece({ lane: 0, source: 5, start: 0 })], 0, 10)[0].avail).toBeCloseTo(5, 9);
  });

  it('removing the covering piece brings the earlier one back whole', () => {
    const first = piece({ lane: 0, source: 6 });
    const later = piece({ lane: 0, source: 2, start: 1 });
    expect(partsOnLane(solo(0), [first, later], 0, 6)).toHaveLength(3);
    expect(partsOnLane(solo(0), [first], 0, 6).map((p) => [p.start, p.to])).toEqual([[0, 6]]);
  });

  it('takes on a solo file\'s own lane silence the file under them; touching takes make one span', () => {
    const pieces = [
      piece({ lane: -1, take: true, source: 3, start: 2 }),
      piece({ lane: -1, take: true, source: 1, start: 5 }),
      piece({ lane: 0, source: 3, start: 20 }),
    ];
    expect(originalCuts(solo(30), pieces, 30)).toEqual([[2, 6]]);
  });

  it('lists the own lane first at the original volume, then lanes in adding order; an open end is null', () => {
    const pieces = [
      piece({ lane: 1, path: '/m/b.mp3', source: 5, start: 2 }),
      piece({ lane: 0, path: '/m/a.mp3', source: 60 }),
      piece({ lane: -1, path: '/t/take.wav', take: true, source: 4, from: 1, to: 3, start: 6 }),
    ];
    expect(mixTracks(video(10), lanes, pieces, 80, 10)).toEqual([
      { path: '/t/take.wav', volume: 0.8, start: 6, from: 1, to: 3 },
      { path: '/m/a.mp3', volume: 0.4, start: 0, from: 0, to: null },
      { path: '/m/b.mp3', volume: 1, start: 2, from: 0, to: 5 },
    ]);
    expect(mixTracks(video(10), lanes, [], 100, 10)).toEqual([]);
  });
});

// A recording stand-in for the Web Audio graph: what was scheduled, and when.
function fakeContext() {
  const started: { buffer: unknown; when: number; offset: number; length?: number; curve: number[] }[] = [];
  const context = {
    currentTime: 10,
    destination: {},
    resume: () => Promise.resolve(),
    close: () => Promise.resolve(),
    createGain() {
      const node = { curve: [] as number[], gain: { setValueCurveAtTime: (c: Float32Array) => (node.curve = [...c]) }, connect() {} };
      return node;
    },
    createBufferSource() {
      let gain: { curve: number[] } | null = null;
      return {
        buffer: null as unknown,
        connect(g: { curve: number[] }) {
          gain = g;
        },
        start(this: { buffer: unknown }, when: number, offset: number, length?: number) {
          started.push({ buffer: this.buffer, when, offset, length, curve: gain?.curve ?? [] });
        },
        stop() {},
      };
    },
  };
  return { context: context as unknown as AudioContext, started, set: (t: number) => (context.currentTime = t) };
}

describe('the preview', () => {
  const buffer = (duration: number) => ({ duration }) as AudioBuffer;
  const base = (fields: Partial<PreviewMix>): PreviewMix => ({
    file: video(10), previewable: true, mode: 'keep', lanes: [{ id: 0, name: 'a', volume: 50 }], pieces: [],
    originalBuffer: buffer(10), originalVolume: 100, recordLane: null, length: 10, ...fields,
  });

  it('starts the own sound and every part after a lead, with delays and offsets; the clock waits out the lead', () => {
    const fake = fakeContext();
    const preview = new SoundPreview(() => fake.context);
    const early = piece({ lane: 0, source: 4, start: 1, buffer: buffer(4) });
    const late = piece({ lane: 0, source: 2, start: 6, from: 1, to: 3, buffer: buffer(5) });
    preview.start(3, base({ pieces: [early, late] }));
    expect(fake.started.map(({ when, offset, length }) => [when, offset, length])).toEqual([
      [10.05, 3, undefined],
      [10.05, 2, 2],
      [13.05, 1, 2],
    ]);
    expect(fake.started[1].curve[0]).toBe(0.5);
    expect(preview.clock(3)).toBe(3);
    fake.set(12.05);
    expect(preview.clock(0)).toBeCloseTo(5, 9);
    preview.halt();
    expect(preview.clock(7)).toBe(7);
  });

  it.each([
    ['replace plays nothing', { mode: 'replace' as const }, 0],
    ['mute keeps the pieces, silences the file', { mode: 'mute' as const }, 2],
    ['the record lane is left out', { recordLane: 0 }, 1],
    ['too long to preview', { previewable: false }, 0],
  ])('%s', (_, fields: Partial<PreviewMix>, count) => {
    const fake = fakeContext();
    const preview = new SoundPreview(() => fake.context);
    preview.start(0, base({ pieces: [piece({ lane: 0, source: 4, buffer: buffer(4) })], ...fields }));
    expect(fake.started).toHaveLength(count);
    if (fields.mode === 'mute') expect(fake.started[0].curve.every((g) => g === 0)).toBe(true);
  });
});

describe('a take against its picture', () => {
  it.each([
    ['the picture kept up', 6, 5.8, false],
    ['a picture that steps a quarter second behind', 2, 1.3, false],
    ['the preview crawled from 10 s to 15 s over 13.8 s of voice', 13.8, 5, true],
    ['the picture moved 3.1 s during a 6-s take', 6, 3.1, true],
  ] as const)('%s', (_, voice, picture, behind) => {
    expect(previewFellBehind(voice, picture)).toBe(behind);
  });
});
