// Mounts one component over the fake bridge, each command answered by its
// entry in `answers` (default: ok with null), and unmounts it after the test.
import { afterEach } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import type { Envelope } from '../src/lib/bridge';
import { installFakeBridge, removeFakeBridge, type Posted } from './fakeBridge';

export type Reply = (m: Posted) => Envelope | Promise<Envelope>;

let mounted: ReturnType<typeof mount> | null = null;

export function unmountRendered(): void {
  if (mounted) unmount(mounted);
  mounted = null;
  removeFakeBridge();
}

afterEach(unmountRendered);

export function render(component: unknown, props: object, answers: Record<string, Reply> = {}) {
  const post = installFakeBridge((m) => (answers[m.cmd] ?? (() => ({ ok: true, value: null })))(m));
  const target = document.createElement('div');
  document.body.append(target);
  mounted = mount(component as Component<Record<string, unknown>>, { target, props: props as Record<string, unknown> });
  flushSync();
  const calls = (cmd: string) => post.mock.calls.map(([m]) => m).filter((m) => m.cmd === cmd);
  const button = (cls: string) => target.querySelector(`button.${cls}`) as HTMLButtonElement;
  return { target, calls, button };
}

/** Lets the fake bridge's pending answers arrive (works under fake timers). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 6; i += 1) await Promise.resolve();
  flushSync();
}

export const ok = (value: unknown): Envelope => ({ ok: true, value });
