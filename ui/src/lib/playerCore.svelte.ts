// The player's position and transport logic over one media element: smooth
// clock between the element's coarse time updates, seeks that queue behind a
// running seek, play ranges that stop exactly at their end. The component
// (Player.svelte) hands it the element and the element's events.

export const clockLeadMax = 0.25;
/** Pressing play this close to the end starts over. */
export const restartMargin = 0.05;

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
}

const browserClock: Clock = {
  now: () => performance.now(),
  frame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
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
  sample: ClockSample = { media: 0, at: 0 };
  /** Asked when a seek happens while the element cannot show the frame yet. */
  onUnreadySeek: (time: number) => void = () => {};
  readonly #clock: Clock;
  #frame: number | null = null;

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

  // Element events.
  loaded(): void {
    this.ready = true;
    if (this.element) this.element.currentTime = this.time;
  }

  seeked(): void {
    if (this.pendingSeek === null || !this.element) return;
    const target = this.pendingSeek;
    this.pendingSeek = null;
    this.element.currentTime = target;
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

  // Methods for the page.
  seek(t: number): void {
    this.time = this.clamp(t);
    this.stopAt = null;
    this.sample = { media: this.time, at: this.#clock.now() };
    if (!this.ready) {
      this.onUnreadySeek(this.time);
      return;
    }
    if (!this.element) return;
    if (this.element.seeking) this.pendingSeek = this.time;
    else this.element.currentTime = this.time;
  }

  toggle(): void {
    const el = this.element;
    if (!this.ready || !el) return;
    if (!el.paused) {
      el.pause();
      return;
    }
    if (this.time >= this.duration - restartMargin) {
      el.currentTime = 0;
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
    el.currentTime = from;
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
      el.currentTime = at;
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
