import { describe, expect, it, vi } from 'vitest';
import { clockLeadMax, dragSeekGapMs, extrapolateClock, PlayerCore, type MediaSurface } from '../src/lib/playerCore.svelte';
import { CANCELLED, ThumbnailQueue, retryDelays, thumbnailKey } from '../src/stores/thumbnails';

class FakeMedia implements MediaSurface {
  currentTime = 0;
  paused = true;
  seeking = false;
  playbackRate = 1;
  seeks: number[] = [];
  constructor(private core: PlayerCore) {}
  play() {
    this.paused = false;
    this.core.played();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.core.paused();
  }
}

function rig(duration = 10) {
  let now = 0;
  let frames: (() => void)[] = [];
  const timers = new Map<number, { at: number; callback: () => void }>();
  let timerId = 0;
  const core = new PlayerCore(duration, {
    now: () => now,
    frame: (callback) => frames.push(callback),
    cancelFrame: () => { frames = []; },
    later: (callback, ms) => {
      timers.set(++timerId, { at: now + ms, callback });
      return timerId;
    },
    cancelLater: (id) => timers.delete(id),
  });
  const media = new FakeMedia(core);
  // Every element seek is recorded; the element then reports it as running.
  let time = 0;
  Object.defineProperty(media, 'currentTime', {
    get: () => time,
    set: (t: number) => { time = t; media.seeks.push(t); },
  });
  core.element = media;
  core.loaded();
  media.seeks = [];
  const runFrame = (advanceMs: number, mediaTime?: number) => {
    now += advanceMs;
    if (mediaTime !== undefined) time = mediaTime;
    const pending = frames;
    frames = [];
    pending.forEach((f) => f());
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, timer] of [...timers]) {
      if (timer.at > now) continue;
      timers.delete(id);
      timer.callback();
    }
  };
  return { core, media, runFrame, advance, frames: () => frames.length };
}

describe('player clock', () => {
  it.each([
    ['no new report: leads by the elapsed time', { media: 2, at: 1000 }, 2, 1100, 1, 10, 2.1, true],
    ['the lead stops at 0.25 s', { media: 2, at: 1000 }, 2, 3000, 1, 10, 2 + clockLeadMax, true],
    ['at rate 2 the lead is 0.5 s', { media: 2, at: 1000 }, 2, 3000, 2, 10, 2.5, true],
    ['never past the duration', { media: 9.9, at: 0 }, 9.9, 1000, 1, 10, 10, true],
    ['a new report is taken as it is', { media: 2, at: 1000 }, 2.4, 1010, 1, 10, 2.4, false],
    ['a report past the end is limited', { media: 2, at: 0 }, 12, 10, 1, 10, 10, false],
  ])('%s', (_name, sample, mediaTime, now, rate, duration, time, sameSample) => {
    const result = extrapolateClock(sample, mediaTime, now, rate, duration);
    expect(result.time).toBeCloseTo(time, 9);
    expect(result.sample === sample).toBe(sameSample);
    if (!sameSample) expect(result.sample).toEqual({ media: mediaTime, at: now });
  });
});

describe('player transport', () => {
  it.each([
    ['0.04 s before the end starts over', 9.96, 0],
    ['0.06 s before the end plays on', 9.94, 9.94],
  ])('toggle %s', (_name, at, from) => {
    const { core, media } = rig();
    core.seek(at);
    core.toggle();
    expect(media.paused).toBe(false);
    expect(core.time).toBe(from);
    core.toggle();
    expect(media.paused).toBe(true);
  });

  it('queues only the last of several seeks behind a running one', () => {
    const { core, media } = rig();
    core.seek(1);
    media.seeking = true;
    core.seek(2);
    core.seek(3);
    expect(media.seeks).toEqual([1]);
    media.seeking = false;
    core.seeked();
    expect(media.seeks).toEqual([1, 3]);
    core.seeked();
    expect(media.seeks).toEqual([1, 3]);
  });

  it('spaces out the seeks of a drag and shows the last target at once on release', () => {
    const { core, media, advance } = rig();
    advance(dragSeekGapMs);
    core.seek(5, true);
    core.seek(4.9, true);
    expect(media.seeks).toEqual([5]);
    advance(dragSeekGapMs / 2);
    core.seek(4.8, true);
    expect(media.seeks).toEqual([5]);
    advance(dragSeekGapMs / 2);
    expect(media.seeks).toEqual([5, 4.8]);
    // A seek still running holds the next one back, then the gap counts from when it began.
    media.seeking = true;
    core.seek(4.7, true);
    advance(dragSeekGapMs);
    expect(media.seeks).toEqual([5, 4.8]);
    media.seeking = false;
    core.seeked();
    expect(media.seeks).toEqual([5, 4.8, 4.7]);
    core.seek(4.6, true);
    core.seek(4.5, true);
    core.settle();
    expect(media.seeks).toEqual([5, 4.8, 4.7, 4.5]);
    expect(core.time).toBe(4.5);
    advance(dragSeekGapMs);
    core.settle();
    expect(media.seeks).toEqual([5, 4.8, 4.7, 4.5]);
    // Outside a drag a seek does not wait for the gap.
    core.seek(2);
    expect(media.seeks.at(-1)).toBe(2);
  });

  it('stops a range exactly at its end', () => {
    const { core, media, runFrame, frames } = rig();
    core.playRange(2, 5);
    expect(media.seeks).toEqual([2]);
    runFrame(16, 3);
    expect(core.time).toBe(3);
    runFrame(16, 5.02);
    expect(media.paused).toBe(true);
    expect(media.seeks.at(-1)).toBe(5);
    expect(core.time).toBe(5);
    expect(core.stopAt).toBeNull();
    expect(frames()).toBe(0);
  });

  it('asks for a still frame instead of seeking before it is ready', () => {
    const asked: number[] = [];
    const core = new PlayerCore(10);
    core.onUnreadySeek = (t) => asked.push(t);
    core.seek(12);
    core.toggle();
    expect(asked).toEqual([10]);
    expect(core.time).toBe(10);
    expect(core.playing).toBe(false);
  });
});

function deferredFetch() {
  const started: { key: string; resolve: (v: string) => void; reject: (e: unknown) => void }[] = [];
  const fetch = (path: string, t: number, side: number) =>
    new Promise<string>((resolve, reject) => started.push({ key: thumbnailKey(path, t, side), resolve, reject }));
  return { queue: new ThumbnailQueue(fetch), started };
}
const tick = () => new Promise((done) => setTimeout(done, 0));

describe('thumbnail queue', () => {
  it('runs three at a time in order and shares equal keys', async () => {
    const { queue, started } = deferredFetch();
    const first = queue.request('/a', 1, 320);
    ['/b', '/c', '/d'].forEach((p) => queue.request(p, 1, 320));
    expect(started.map((s) => s.key)).toEqual(['/a|1.000|320', '/b|1.000|320', '/c|1.000|320']);
    expect(queue.request('/a', 1.0004, 320)).toBe(first);
    started[1].resolve('data:b');
    await tick();
    expect(started.map((s) => s.key.slice(0, 2))).toEqual(['/a', '/b', '/c', '/d']);
    started[0].resolve('data:a');
    expect(await first).toBe('data:a');
    expect(queue.request('/a', 1, 320)).toBe(first);
    expect(started).toHaveLength(4);
  });

  it('cancels what waits for other files and forgets failures', async () => {
    const { queue, started } = deferredFetch();
    ['/r1', '/r2', '/r3'].forEach((p) => queue.request(p, 0, 160));
    const b = queue.request('/b', 0, 160);
    const a1 = queue.request('/a', 1, 160);
    const c = queue.request('/c', 0, 160);
    const a2 = queue.request('/a', 2, 160);
    queue.cancelExcept('/a');
    await expect(b).rejects.toBe(CANCELLED);
    await expect(c).rejects.toBe(CANCELLED);
    expect(queue.waiting).toBe(2);
    expect(queue.inFlight).toBe(3);
    started[0].reject('thumb.error');
    await tick();
    expect(started.map((s) => s.key)).toContain('/a|1.000|160');
    started.slice(1).forEach((s) => s.resolve('ok'));
    await tick();
    expect(started.at(-1)!.key).toBe('/a|2.000|160');
    started.at(-1)!.resolve('ok');
    expect(await Promise.all([a1, a2])).toEqual(['ok', 'ok']);
    // A cancelled or failed key asks again.
    queue.request('/b', 0, 160);
    queue.request('/r1', 0, 160);
    await tick();
    expect(started.filter((s) => s.key === '/b|0.000|160')).toHaveLength(1);
    expect(started.filter((s) => s.key === '/r1|0.000|160')).toHaveLength(2);
  });
});

describe('thumbnail queue under load', () => {
  it('asks a failed picture again after growing waits, behind what waits then, and gives up at last', async () => {
    vi.useFakeTimers();
    try {
      const { queue, started } = deferredFetch();
      const late = queue.request('/a', 1, 160);
      let outcome: unknown = null;
      late.then((url) => (outcome = url), (error) => (outcome = error));
      started[0].reject('ui.preview.failed');
      await vi.advanceTimersByTimeAsync(0);
      expect(queue.inFlight).toBe(0);
      ['/b', '/c', '/d'].forEach((p) => queue.request(p, 0, 160));
      await vi.advanceTimersByTimeAsync(retryDelays[0]);
      // Asked again once its wait is over, after the three that came meanwhile took the free places.
      expect(started.map((s) => s.key.slice(0, 2))).toEqual(['/a', '/b', '/c', '/d']);
      started.slice(1).forEach((s) => s.resolve('ok'));
      await vi.advanceTimersByTimeAsync(0);
      expect(started.at(-1)!.key).toBe('/a|1.000|160');
      for (let failure = 1; failure < retryDelays.length; ++failure) {
        started.at(-1)!.reject('ui.preview.failed');
        await vi.advanceTimersByTimeAsync(retryDelays[failure] - 1);
        expect(started.filter((s) => s.key === '/a|1.000|160')).toHaveLength(failure + 1);
        await vi.advanceTimersByTimeAsync(1);
        expect(started.filter((s) => s.key === '/a|1.000|160')).toHaveLength(failure + 2);
      }
      expect(outcome).toBeNull();
      started.at(-1)!.reject('ui.preview.failed');
      await vi.advanceTimersByTimeAsync(0);
      expect(outcome).toBe('ui.preview.failed');

      // A picture resting before its next ask is cancelled with its file.
      const other = queue.request('/e', 0, 160);
      started.at(-1)!.reject('ui.preview.failed');
      await vi.advanceTimersByTimeAsync(0);
      queue.cancelExcept('/f');
      await expect(other).rejects.toBe(CANCELLED);
      await vi.advanceTimersByTimeAsync(retryDelays[0]);
      expect(started.filter((s) => s.key === '/e|0.000|160')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('player picture at its position', () => {
  it('an element that arrives after its data loaded, or comes into sight, is moved to the position', () => {
    const { core, media } = rig();
    const late = new PlayerCore(10);
    late.seek(2);
    late.loaded();
    const element = { currentTime: 0, paused: true, seeking: false, playbackRate: 1, play() {}, pause() {} };
    late.attach(element);
    expect(element.currentTime).toBe(2);

    core.seek(3);
    media.seeking = false;
    media.seeks = [];
    core.redraw();
    expect(media.seeks).toEqual([3]);
    media.seeking = true;
    core.redraw();
    media.seeking = false;
    media.play();
    core.redraw();
    expect(media.seeks).toEqual([3]);
  });

  it('a redraw asked during a seek is done when that seek ends, unless a later seek draws anyway', () => {
    const { core, media } = rig();
    // The seek's frame may be shown before the resize that asks for the redraw, its event after it.
    core.seek(3);
    media.seeking = true;
    core.redraw();
    expect(media.seeks).toEqual([3]);
    media.seeking = false;
    core.seeked();
    expect(media.seeks).toEqual([3, 3]);
    core.seeked();
    expect(media.seeks).toEqual([3, 3]);

    // A seek that starts after the request shows its frame at the new size: nothing more.
    media.seeks = [];
    media.seeking = true;
    core.redraw();
    core.seek(5);
    media.seeking = false;
    core.seeked();
    expect(media.seeks).toEqual([5]);
    core.seeked();
    expect(media.seeks).toEqual([5]);
  });
});
