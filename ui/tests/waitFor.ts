import { vi } from 'vitest';

/** vi.waitFor with room for a busy machine: it returns as soon as the check holds. */
export function waitFor<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 20_000, interval: 20 });
}
