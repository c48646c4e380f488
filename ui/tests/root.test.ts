import { afterEach, describe, expect, it } from 'vitest';
import { RootState } from '../src/lib/root.svelte';
import { recentsStore } from '../src/stores/recents.svelte';
import type { MediaInfo } from '../src/lib/types';
import { installFakeBridge, removeFakeBridge } from './fakeBridge';

const info: MediaInfo = { container: 'mp4', duration_s: 30, start_time_s: 0, size_bytes: 48_000_000, bit_rate: null, streams: [] };

afterEach(removeFakeBridge);

describe('root routing', () => {
  it.each([
    ['the clips view, for the clip already open', 'clips', '/c/clip.mp4'],
    ['the clips view, for another clip', 'clips', '/c/other.mp4'],
    ['the file page of the open file', null, null],
  ] as const)('a size target from %s brings the compress page to the front', async (_, view, path) => {
    installFakeBridge((message) =>
      message.cmd === 'media_open' ? { ok: true, value: { info, tasks: ['compress'], plays_directly: true } } : { ok: true, value: null });
    const root = new RootState();
    await root.openFile('/c/clip.mp4');
    if (view) root.showView(view);
    await root.openCompressWithTarget(10_000_000, path);
    expect(root.view).toBeNull();
    expect(root.current?.path).toBe(path ?? '/c/clip.mp4');
    expect(root.pagePosition('compress')).toBe('front');
    expect(root.compressStartTarget).toBe(10_000_000);
  });

  it('a clip moved to the trash leaves the recent files', async () => {
    installFakeBridge((message) =>
      message.cmd === 'media_open' ? { ok: true, value: { info, tasks: ['compress'], plays_directly: true } } : { ok: true, value: null });
    const root = new RootState();
    await root.openFile('/c/clip.mp4');
    await root.openFile('/c/other.mp4');
    expect(recentsStore.recents.map((r) => r.path)).toContain('/c/clip.mp4');
    root.forgetFiles(['/c/clip.mp4']);
    expect(recentsStore.recents.map((r) => r.path)).toEqual(['/c/other.mp4']);
  });
});
