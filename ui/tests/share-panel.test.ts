import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import SharePanel from '../src/components/SharePanel.svelte';
import { applyLanguage } from '../src/lib/i18n.svelte';
import type { Envelope } from '../src/lib/bridge';
import { shareStore } from '../src/stores/share.svelte';
import { waitFor } from './waitFor';
import { installFakeBridge, removeFakeBridge, type Posted } from './fakeBridge';

let panel: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (panel) unmount(panel);
  panel = null;
  removeFakeBridge();
  shareStore.pending = [];
});

const presets = [{ id: 'discord', label: 'Discord', size_bytes: 20_000_000, discord: 'free' }];
const plan = { width: 1280, height: 720, fps: 30, resized: true, fps_reduced: false, video_bitrate: 1, audio_bitrate: 1, quality: { quality: 'good', reason: null } };

function render(sizeBytes: number, answers: Record<string, (m: Posted) => Envelope | Promise<Envelope>>, onCompress = vi.fn()) {
  applyLanguage('en');
  const post = installFakeBridge((m) => (answers[m.cmd] ?? (() => ({ ok: true, value: null })))(m));
  const target = document.createElement('div');
  document.body.append(target);
  panel = mount(SharePanel as Component<Record<string, unknown>>, { target, props: { path: '/v/a.mp4', sizeBytes, onCompress } });
  flushSync();
  return { target, post, onCompress };
}
const buttons = (target: HTMLElement) => [...target.querySelectorAll('button')].map((b) => [b.textContent!.trim(), b.disabled]);

describe('share panel', () => {
  it('a file of exactly the limit fits: one copy button, copied at once', async () => {
    const { target, post } = render(20_000_000, { compress_presets: () => ({ ok: true, value: presets }) });
    await waitFor(() => expect(target.textContent).toContain('Fits on Discord'));
    expect(buttons(target).map(([text]) => text)).toEqual(['Copy for Discord', 'Show in folder', 'Open Discord']);
    (target.querySelector('button.main') as HTMLButtonElement).click();
    await waitFor(() => expect(target.querySelector('[role="status"]')?.textContent).toBe('Copied: paste it anywhere with Ctrl+V.'));
    // The flow asks for the limit itself again.
    expect(post.mock.calls.map(([m]) => m.cmd)).toEqual(['compress_presets', 'compress_presets', 'share_copy']);
  });

  it('a file one byte over offers compress-and-copy, warns before a smaller picture and keeps Adjust free while busy', async () => {
    let revealed!: (e: Envelope) => void;
    const { target, onCompress } = render(20_000_001, {
      compress_presets: () => ({ ok: true, value: presets }),
      compress_plan: () => ({ ok: true, value: plan }),
      share_reveal: () => new Promise((done) => { revealed = done; }),
      task_prepare: () => ({ ok: true, value: { output: '/v/a-c.mp4', recodes_video: true } }),
      task_start: () => ({ ok: true, value: 12 }),
    });
    const press = (text: string) => [...target.querySelectorAll('button')].find((b) => b.textContent!.trim() === text)!.click();
    await waitFor(() => expect(target.textContent).toContain('Discord allows'));
    expect(buttons(target).map(([text]) => text)).toEqual(['Compress and copy', 'Copy file', 'Show in folder', 'Open Discord']);
    press('Compress and copy');
    await waitFor(() => expect(target.textContent).toContain('drop to 720p'));
    expect(target.querySelector('[role="status"]')).toBeNull();

    // While an action runs every button but Adjust is disabled and no status shows.
    press('Show in folder');
    await waitFor(() => expect(revealed).toBeTypeOf('function'));
    flushSync();
    expect(buttons(target)).toEqual([['Adjust the compression', false], ['Compress anyway', true], ['Copy file', true], ['Show in folder', true], ['Open Discord', true]]);
    press('Adjust the compression');
    expect(onCompress).toHaveBeenCalledWith(20_000_000);
    revealed({ ok: true, value: null });
    await waitFor(() => expect(target.querySelector('[role="status"]')?.textContent).toBe('Folder opened.'));

    press('Compress anyway');
    await waitFor(() => expect(target.querySelector('[role="status"]')?.textContent).toBe('Compressing… It will be copied when done.'));
    expect(shareStore.pending).toEqual([12]);
  });

  it('panels shown together are each named by their own title', () => {
    const { target } = render(1, {});
    const second = mount(SharePanel as Component<Record<string, unknown>>, { target, props: { path: '/v/b.mp4', sizeBytes: 1, onCompress: vi.fn() } });
    flushSync();
    const sections = [...target.querySelectorAll('section.send')];
    const titles = sections.map((section) => section.getAttribute('aria-labelledby'));
    expect(new Set(titles).size).toBe(2);
    for (const [i, section] of sections.entries()) expect(section.querySelector('h2')?.id).toBe(titles[i]);
    unmount(second);
  });

  it('hides the Discord box when the limit is unknown and shows a refused action by its key', async () => {
    const { target } = render(5, {
      compress_presets: () => ({ ok: true, value: [] }),
      share_reveal: () => ({ ok: false, error: 'ui.share.reveal_failed' }),
    });
    await new Promise((done) => setTimeout(done, 0));
    expect(target.querySelector('.dest')).toBeNull();
    [...target.querySelectorAll('button')].find((b) => b.textContent!.includes('Show in folder'))!.click();
    await waitFor(() => expect(target.querySelector('[role="status"]')?.textContent).toBe('The folder could not be opened.'));
  });
});
