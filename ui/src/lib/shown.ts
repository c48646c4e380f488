// The identity of every file the page was shown, by the path it opened it
// with: the native side answers each opening (`analyze`, `media_open`,
// `media_peek`) with the identity of the file it looked at, and every later
// command on that path sends it back, so that nothing but the file the page
// showed is read or exported (a name that another user has since pointed at
// another file is refused). The latest look at a path is what the page shows
// for it.
import type { TaskRequest } from './types';

const shown = new Map<string, string>();

/** Notes what an opening of `path` answered with; an answer without an identity forgets it. */
export function noteShown(path: string, answer: { identity?: string } | null | undefined): void {
  if (typeof answer?.identity === 'string') shown.set(path, answer.identity);
  else shown.delete(path);
}

/** The arguments of a command on one file, with the identity it was shown with when there is one. */
export function onShownFile<T extends { path: string }>(args: T): T & { identity?: string } {
  const identity = shown.get(args.path);
  return identity === undefined ? args : { ...args, identity };
}

/** The identities of those of `paths` the page was shown, by path. */
export function shownIdentities(paths: string[]): Record<string, string> {
  const identities: Record<string, string> = {};
  for (const path of paths) {
    const identity = shown.get(path);
    if (identity !== undefined) identities[path] = identity;
  }
  return identities;
}

/** Every file a request reads. */
export function requestPaths(request: TaskRequest): string[] {
  switch (request.kind) {
    case 'join': return request.inputs;
    case 'replace_audio': return [request.input, request.audio];
    case 'add_music': return [request.input, ...request.tracks.map((track) => track.path)];
    default: return [request.input];
  }
}

/** The arguments of a command on several files, with `identities` when the page was shown any of them. */
export function withIdentities<T extends object>(args: T, paths: string[]): T & { identities?: Record<string, string> } {
  const identities = shownIdentities(paths);
  return Object.keys(identities).length === 0 ? args : { ...args, identities };
}

/** Forgets every identity (a test's fresh start). */
export function forgetShown(): void {
  shown.clear();
}
