// The player's position and transport logic over one media element: smooth
// clock between the element's coarse time updates, seeks that queue behind a
// running seek (spaced out while the user drags), play ranges that stop
// exactly at their end. The component (Player.svelte) hands it the element
// and the element's events.

export const clockLeadMax = 0.25;
/** Pressing play this close to the end starts over. */
export const restartMargin = 0.05;
/**
 * While the user drags, the picture follows at most this often: every seek costs the decoder and the page's main
 * thread work that the drag's frames need. The position itself follows every move.
 */
export const dragSeekGapMs = 100;

export interface ClockSample {
  media: number;
  at: number;
}

/** The element surface the core drives (an HTMLMediaElement, or a test double). */
export interface MediaSurface {
  currentTime: number;
  readonly paused: boolean;
  readonly seeking: boolean;
  readonly playbackRate: number;
  play(): Promise<void> | void;
  pause(): void;
}

export interface Clock {
  now(): number;
  frame(callback: () => void): number;
  cancelFrame(handle: number): void;
  later(callback: () => void, ms: number): number;
  cancelLater(handle: number): void;
}

const browserClock: Clock = {
  now: () => performance.now(),
  frame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  later: (callback, ms) => window.setTimeout(callback, ms),
  cancelLater: (handle) => window.clearTimeout(handle),
};

/** The shown position: never more than clockLeadMax (times the rate) past the last reported time. */
export function extrapolateClock(
  sample: ClockSample,
  mediaTime: number,
  now: number,
  rate: number,
  duration: number,
): { time: number; sample: ClockSample } {
  if (mediaTime === sample.media) {
    const lead = Math.min(Math.max(now - sample.at, 0) / 1000, clockLeadMax) * rate;
    return { time: Math.min(Math.max(mediaTime + lead, 0), duration), sample };
  }
  return { time: Math.min(Math.max(mediaTime, 0), duration), sample: { media: mediaTime, at: now } };
}

export class PlayerCore {
  time = $state(0);
  playing = $state(false);
  ready = $state(false);
  duration: number;
  element: MediaSurface | null = null;
  stopAt: number | null = null;
  pendingSeek: number | null = null;
  /** The waiting seek belongs to a drag: it keeps its distance from the previous one. */
  pendingDrag = false;
  sample: ClockSample = { media: 0, at: 0 };
  /** Asked when a seek happens while the element cannot show the frame yet. */
  onUnreadySeek: (time: number) => void = () => {};
  readonly #clock: Clock;
  #frame: number | null = null;
  #later: number | null = null;
  /** When the element was last moved (the clock's milliseconds). */
  #movedAt = -Infinity;
  /** A redraw was asked while a seek ran: that seek's frame may have come before the change that needs it. */
  #redrawAfterSeek = false;

  constructor(duration: number, clock: Clock = browserClock) {
    this.duration = duration;
    this.#clock = clock;
  }

  clamp(t: number): number {
    return Math.min(Math.max(t, 0), this.duration);
  }

  #take(media: number): void {
    this.sample = { media, at: this.#clock.now() };
  }

  /** The element the core drives; one that arrives after its data has loaded is moved to the position. */
  attach(element: MediaSurface | null): void {
    this.element = element;
    if (this.ready) this.#move(this.time);
  }

  // Element events.
  loaded(): void {
    this.ready = true;
    this.#move(this.time);
  }

  /** Shows the frame at the position again: the element may draw nothing after it was hidden or resized. */
  redraw(): void {
    const el = this.element;
    if (!this.ready || !el || !el.paused) return;
    if (el.seeking || this.pendingSeek !== null) {
      this.#redrawAfterSeek = true;
      return;
    }
    this.#move(this.time);
  }

  seeked(): void {
    this.#flush();
    if (this.#redrawAfterSeek) {
      this.#redrawAfterSeek = false;
      this.redraw();
    }
  }

  played(): void {
    this.playing = true;
    this.#take(this.element ? this.element.currentTime : this.time);
    this.#schedule();
  }

  paused(): void {
    this.playing = false;
    this.#cancel();
    if (this.element) this.time = this.element.currentTime;
  }

  #move(t: number): void {
    if (!this.element) return;
    this.element.currentTime = t;
    this.#movedAt = this.#clock.now();
    // This seek's frame comes after whatever asked for the redraw.
    this.#redrawAfterSeek = false;
  }

  /** Moves the element to the waiting target once its running seek is done and, in a drag, the gap has passed. */
  #flush(): void {
    const el = this.element;
    if (this.pendingSeek === null || !el || el.seeking || this.#later !== null) return;
    const wait = this.pendingDrag ? this.#movedAt + dragSeekGapMs - this.#clock.now() : 0;
    if (wait > 0) {
      this.#later = this.#clock.later(() => {
        this.#later = null;
        this.#flush();
      }, wait);
      return;
    }
    const target = this.pendingSeek;
    this.pendingSeek = null;
    this.#move(target);
  }

  #cancelLater(): void {
    if (this.#later !== null) this.#clock.cancelLater(this.#later);
    this.#later = null;
  }

  // Methods for the page.
  /** `drag` while the user drags: the position follows at once, the picture within `dragSeekGapMs`. */
  seek(t: number, drag = false): void {
    this.time = this.clamp(t);
    this.stopAt = null;
    this.sample = { media: this.time, at: this.#clock.now() };
    if (!this.ready) {
      this.onUnreadySeek(this.time);
      return;
    }
    if (!this.element) return;
    this.pendingSeek = this.time;
    this.pendingDrag = drag;
    if (!drag) this.#cancelLater();
    this.#flush();
  }

  /** The end of a drag: a target still waiting for the gap is shown without waiting further. */
  settle(): void {
    if (this.pendingSeek === null || !this.pendingDrag) return;
    this.pendingDrag = false;
    this.#cancelLater();
    this.#flush();
  }

  toggle(): void {
    const el = this.element;
    if (!this.ready || !el) return;
    if (!el.paused) {
      el.pause();
      return;
    }
    if (this.time >= this.duration - restartMargin) {
      this.#move(0);
      this.time = 0;
      this.sample = { media: 0, at: this.#clock.now() };
    }
    this.stopAt = null;
    void Promise.resolve(el.play()).catch(() => {});
  }

  playRange(start: number, end: number): void {
    const el = this.element;
    if (!this.ready || !el) return;
    const from = this.clamp(start);
    this.#move(from);
    this.time = from;
    this.#take(from);
    this.stopAt = end;
    void Promise.resolve(el.play()).catch(() => {});
  }

  pause(): void {
    this.element?.pause();
  }

  tick(): void {
    this.#frame = null;
    const el = this.element;
    if (!el) return;
    const next = extrapolateClock(this.sample, el.currentTime, this.#clock.now(), el.playbackRate, this.duration);
    this.sample = next.sample;
    if (!el.seeking && this.pendingSeek === null) this.time = next.time;
    if (this.stopAt !== null && this.time >= this.stopAt) {
      const at = this.stopAt;
      el.pause();
      this.#move(at);
      this.time = at;
      this.stopAt = null;
      return;
    }
    if (!el.paused) this.#schedule();
  }

  #schedule(): void {
    this.#cancel();
    this.#frame = this.#clock.frame(() => this.tick());
  }

  #cancel(): void {
    if (this.#frame !== null) this.#clock.cancelFrame(this.#frame);
    this.#frame = null;
  }

  destroy(): void {
    this.#cancel();
    this.#cancelLater();
    this.element = null;
  }
}

/** Pauses every video and audio element inside the container; answers how many there were. */
export function pauseMediaIn(container: ParentNode | null | undefined): number {
  if (!container) return 0;
  const media = container.querySelectorAll<HTMLMediaElement>('video, audio');
  media.forEach((element) => element.pause());
  return media.length;
}
