import { describe, expect, it } from 'vitest';
import { fitsJoin, firstSize, itemUnder, joinKey, joinVerdict, moveItem, soloJoin } from '../src/lib/join';
import type { MediaInfo, StreamInfo } from '../src/lib/types';

const stream = (kind: 'video' | 'audio', extra: Partial<StreamInfo> = {}): StreamInfo => ({
  index: 0, kind, codec: null, profile: null, bit_rate: null, language: null, title: null, is_default: true, is_cover: false,
  video: kind === 'video'
    ? { width: 1920, height: 1080, fps: 30, variable_fps: false, frames: null, time_base: null, pix_fmt: null, rotation: 90, hdr: false,
        color_transfer: null, color_primaries: null, color_space: null, sample_aspect_ratio: null, level: null, field_order: null, color_range: null }
    : null,
  audio: kind === 'audio' ? { channels: 2, channel_layout: null, sample_rate: 48000, sample_fmt: null } : null,
  ...extra,
});
const media = (streams: StreamInfo[]): MediaInfo => ({ container: 'mp4', duration_s: 5, start_time_s: 0, size_bytes: 1, bit_rate: null, streams });
const video = media([stream('video'), stream('audio')]);
const song = media([stream('audio')]);
const covered = media([stream('video', { is_cover: true }), stream('audio')]);
const silent = media([]);

describe('join rules', () => {
  it.each([
    ['video mode takes videos', false, video, true],
    ['video mode refuses sound files', false, song, false],
    ['a cover picture is no video', false, covered, false],
    ['sound mode takes sound files', true, covered, true],
    ['sound mode refuses videos', true, video, false],
    ['sound mode needs sound', true, silent, false],
  ])('%s', (_, solo, info, want) => expect(fitsJoin(solo, info)).toBe(want));

  it('picks the mode from the open file, and the mode\'s keys; "too few" of videos is the join error', () => {
    expect([soloJoin(video), soloJoin(covered), soloJoin(null)]).toEqual([false, true, false]);
    expect(joinKey(false, 'too_few')).toBe('task.join.error.too_few');
    expect(joinKey(true, 'too_few')).toBe('task.join.solo.too_few');
    expect(joinKey(false, 'instant')).toBe('task.join.instant');
    expect(joinKey(true, 'add')).toBe('task.join.solo.add');
  });

  it.each([
    ['down one', 0, 1, ['b', 'a', 'c']],
    ['to the end', 0, 2, ['b', 'c', 'a']],
    ['up one', 2, 1, ['a', 'c', 'b']],
    ['outside the list: unchanged', 2, 3, ['a', 'b', 'c']],
    ['onto itself: unchanged', 1, 1, ['a', 'b', 'c']],
  ])('moveItem: %s', (_, from, to, want) => expect(moveItem(['a', 'b', 'c'], from, to)).toEqual(want));

  // Two rows of 190 px cards with 12 px gaps: 0 1 2 on top, 3 below.
  const card = (column: number, row: number) => ({ left: column * 202, top: row * 250, right: column * 202 + 190, bottom: row * 250 + 238 });
  const rows = [card(0, 0), card(1, 0), card(2, 0), card(0, 1)];
  it.each([
    ['a small sideways move stays on the dragged card', 0, 100, 120, -1],
    ['the next card in the row', 0, 300, 120, 1],
    ['the end of the row, not the start of the list', 0, 500, 10, 2],
    ['the card of the next row under the pointer', 1, 50, 300, 3],
    ['a card of the row above', 3, 300, 120, 1],
    ['the gap between cards', 0, 196, 120, -1],
    ['below every card', 0, 300, 600, -1],
  ])('itemUnder: %s', (_, dragged, x, y, want) => expect(itemUnder(rows, dragged, x, y)).toBe(want));

  it('shows the first verdict that applies; issue keys once each in order', () => {
    const issues = [{ clip: 1, key: 'task.join.issue.fps' }, { clip: 2, key: 'task.join.issue.resolution' }, { clip: 2, key: 'task.join.issue.fps' }];
    expect(joinVerdict(1, 'x', issues)).toEqual({ kind: 'too_few' });
    expect(joinVerdict(2, 'error.not_media', issues)).toEqual({ kind: 'error', key: 'error.not_media' });
    expect(joinVerdict(2, '', null)).toEqual({ kind: 'checking' });
    expect(joinVerdict(2, '', [])).toEqual({ kind: 'instant' });
    expect(joinVerdict(3, '', issues)).toEqual({ kind: 'recode', keys: ['task.join.issue.fps', 'task.join.issue.resolution'] });
    expect(firstSize(video)).toBe('1080×1920');
    expect(firstSize(song)).toBe('');
  });
});
