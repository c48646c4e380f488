// Every thumbnail of the page goes through one first-in-first-out queue with
// at most three commands running, and successful pictures are cached for the
// life of the page; requests with the same key share one command. A picture
// that failed to come (under load ffmpeg runs past its time limit) is asked
// again after a growing wait, behind what waits then, until the waits run out.
import { api, errorKey } from '../lib/api';

export const maxThumbnailsInFlight = 3;
export const CANCELLED = 'cancelled';
/** Waits before each new ask of a picture that failed, in milliseconds. */
export const retryDelays = [2_000, 5_000, 15_000, 30_000, 60_000];
const RETRIED = 'ui.preview.failed';

type Fetch = (path: string, t: number, side: number) => Promise<string>;

interface Waiting {
  path: string;
  start: () => void;
  cancel: () => void;
}

interface Resting {
  path: string;
  timer: ReturnType<typeof setTimeout>;
  cancel: () => void;
}

export function thumbnailKey(path: string, t: number, side: number): string {
  return `${path}|${t.toFixed(3)}|${side}`;
}

export class ThumbnailQueue {
  readonly #fetch: Fetch;
  readonly #cache = new Map<string, Promise<string>>();
  #waiting: Waiting[] = [];
  #resting = new Set<Resting>();
  #inFlight = 0;

  constructor(fetch: Fetch) {
    this.#fetch = fetch;
  }

  get inFlight(): number {
    return this.#inFlight;
  }

  get waiting(): number {
    return this.#waiting.length;
  }

  request(path: string, t: number, side: number): Promise<string> {
    const key = thumbnailKey(path, t, side);
    const cached = this.#cache.get(key);
    if (cached) return cached;
    let resolve!: (url: string) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<string>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    // A rejection nobody awaits (a cancelled preload) is not an error.
    promise.catch(() => {});
    const forget = () => {
      if (this.#cache.get(key) === promise) this.#cache.delete(key);
    };
    let failures = 0;
    const entry: Waiting = {
      path,
      cancel: () => {
        forget();
        reject(CANCELLED);
      },
      start: () => {
        this.#inFlight += 1;
        this.#fetch(path, t, side)
          .then(resolve, (error) => {
            if (errorKey(error) === RETRIED && failures < retryDelays.length) {
              this.#rest(entry, retryDelays[failures++]);
              return;
            }
            forget();
            reject(error);
          })
          .finally(() => {
            this.#inFlight -= 1;
            this.#pump();
          });
      },
    };
    this.#waiting.push(entry);
    this.#cache.set(key, promise);
    this.#pump();
    return promise;
  }

  /** Cancels what waits for other files; running requests go on. */
  cancelExcept(path: string): void {
    const others = this.#waiting.filter((entry) => entry.path !== path);
    this.#waiting = this.#waiting.filter((entry) => entry.path === path);
    others.forEach((entry) => entry.cancel());
    for (const resting of [...this.#resting]) {
      if (resting.path === path) continue;
      clearTimeout(resting.timer);
      this.#resting.delete(resting);
      resting.cancel();
    }
  }

  // A failed ask waits, then queues again at the back.
  #rest(entry: Waiting, delay: number): void {
    const resting: Resting = {
      path: entry.path,
      cancel: entry.cancel,
      timer: setTimeout(() => {
        this.#resting.delete(resting);
        this.#waiting.push(entry);
        this.#pump();
      }, delay),
    };
    this.#resting.add(resting);
  }

  #pump(): void {
    while (this.#inFlight < maxThumbnailsInFlight && this.#waiting.length > 0) {
      this.#waiting.shift()!.start();
    }
  }
}

const pageQueue = new ThumbnailQueue((path, t, side) => api.thumbnail(path, t, side));

export function requestThumbnail(path: string, t: number, side: number): Promise<string> {
  return pageQueue.request(path, t, side);
}

export function cancelThumbnailsExcept(path: string): void {
  pageQueue.cancelExcept(path);
}
