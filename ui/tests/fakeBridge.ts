// A stand-in for the native message handler: records every posted message
// and answers with the envelope that `reply` gives.
import { vi } from 'vitest';
import type { Envelope } from '../src/lib/bridge';

export interface Posted {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeBridge(reply: (message: Posted) => Envelope | Promise<Envelope> = () => ({ ok: true, value: null })) {
  const postMessage = vi.fn(async (message: Posted) => reply(message));
  window.webkit = { messageHandlers: { brova: { postMessage } } };
  return postMessage;
}

export function removeFakeBridge() {
  delete window.webkit;
}
