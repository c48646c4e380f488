// The page's one contact with the native window (WebKitGTK).
//
// Commands: window.webkit.messageHandlers.brova.postMessage({cmd, args})
// answers a promise of the envelope {ok: true, value} | {ok: false, error},
// or of {pending: id} when the answer comes later: the host then calls
// window.__brovaReply(id, envelope) once it is ready.
// Events: the host calls window.__brovaEvent(name, payload) for each event,
// in order, once the page has posted the command "__page_ready" (events sent
// earlier are queued by the host, so listeners must exist before that).
// The native side implements these same names.

export const BRIDGE_HANDLER = 'brova';
export const EVENT_HOOK = '__brovaEvent';
export const REPLY_HOOK = '__brovaReply';
export const PAGE_READY = '__page_ready';

export type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };
export type Pending = { pending: number };
export type EventHandler = (payload: unknown) => void;
export type Release = () => void;

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<Envelope | Pending>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __brovaEvent?: (name: string, payload: unknown) => void;
    __brovaReply?: (id: number, envelope: unknown) => void;
    __brovaEnvelope?: (reply: unknown) => Promise<unknown>;
  }
}

const handlers = new Map<string, Set<EventHandler>>();

function deliver(name: string, payload: unknown): void {
  // A copy: a handler may release itself or others while we iterate.
  for (const handler of [...(handlers.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.warn(`[brova] event ${name}:`, error);
    }
  }
}

// Answers promised with {pending: id}: the waiting call, or the answer when it
// came before its call was told to wait for it.
const waiting = new Map<number, (envelope: unknown) => void>();
const arrived = new Map<number, unknown>();

function answerLater(id: number, envelope: unknown): void {
  const resolve = waiting.get(id);
  if (!resolve) {
    arrived.set(id, envelope);
    return;
  }
  waiting.delete(id);
  resolve(envelope);
}

function pendingId(reply: unknown): number | undefined {
  const id = reply !== null && typeof reply === 'object' && 'pending' in reply ? reply.pending : undefined;
  return typeof id === 'number' ? id : undefined;
}

function answerPromised(id: number): Promise<unknown> {
  if (!arrived.has(id)) return new Promise((resolve) => waiting.set(id, resolve));
  const envelope = arrived.get(id);
  arrived.delete(id);
  return Promise.resolve(envelope);
}

/** What a posted command answered: its envelope, at once or once the host sends the answer it promised. */
export function envelopeOf(reply: unknown): Promise<unknown> {
  const id = pendingId(reply);
  return id === undefined ? Promise.resolve(reply) : answerPromised(id);
}

if (typeof window !== 'undefined') {
  window[EVENT_HOOK] = deliver;
  window[REPLY_HOOK] = answerLater;
  // For test drivers that post commands themselves.
  window.__brovaEnvelope = envelopeOf;
}

function messageHandler(): MessageHandler | undefined {
  return typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.[BRIDGE_HANDLER];
}

function plainData(value: unknown): unknown {
  return value !== null && typeof value === 'object' ? JSON.parse(JSON.stringify(value)) : value;
}

/** Calls a native command; resolves with its value, rejects with its raw error value. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = messageHandler();
  if (!target) throw new Error('no native bridge');
  // Every argument key is required by the native side: a missing value is
  // sent as null rather than dropped. Values go as plain data: the web view
  // never answers a message that holds a reactive proxy (a store's record).
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) sent[key] = value === undefined ? null : plainData(value);
  const posted: unknown = await target.postMessage({ cmd, args: sent });
  const id = pendingId(posted);
  const reply = (id === undefined ? posted : await answerPromised(id)) as Envelope | null;
  if (reply && typeof reply === 'object' && 'ok' in reply) {
    if (reply.ok) return reply.value as T;
    throw reply.error;
  }
  throw new Error(`malformed reply to ${cmd}`);
}

/**
 * Listens to a native event. Answers a promise of the release function, as
 * the owner of a subscription keeps the promise and releases on destroy.
 */
export function listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<Release> {
  const wrapped: EventHandler = (payload) => handler(payload as T);
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(wrapped);
  let released = false;
  return Promise.resolve(() => {
    if (released) return;
    released = true;
    set.delete(wrapped);
    if (set.size === 0 && handlers.get(name) === set) handlers.delete(name);
  });
}

/** How many handlers listen to an event (for tests and diagnostics). */
export function listenerCount(name: string): number {
  return handlers.get(name)?.size ?? 0;
}

/** Tells the host that the page's listeners are installed: queued events may flow. */
export function announceReady(): Promise<unknown> {
  return invoke(PAGE_READY, {});
}

const UNRESERVED = /[A-Za-z0-9\-._~/]/;

/**
 * The asset-scheme URL of a local file. Every byte outside unreserved ASCII
 * and "/" is percent-encoded, so "#", "?", "%", blanks and non-ASCII names
 * reach the host as the same path. Only files the native side has admitted load.
 */
export function convertFileSrc(path: string): string {
  let encoded = '';
  for (const byte of new TextEncoder().encode(path)) {
    const char = String.fromCharCode(byte);
    encoded += byte < 0x80 && UNRESERVED.test(char) ? char : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return `brova-asset://localhost${encoded.startsWith('/') ? '' : '/'}${encoded}`;
}
