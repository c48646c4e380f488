import { describe, expect, it } from 'vitest';
import { openHandedFile, pageRestarted, RESTARTED_KEY } from '../src/lib/hostOpen';
import type { PageNotice } from '../src/lib/root.svelte';

// A root that records what it opens; opening clears the notice line, as the real one does.
function fakeRoot() {
  const opened: string[] = [];
  const root = {
    notice: null as PageNotice | null,
    async openFile(path: string) {
      this.notice = null;
      opened.push(path);
    },
  };
  return { root, opened };
}

describe('files the native side opens', () => {
  it('a handed-over file opens its page; a payload that is no path opens nothing', async () => {
    const { root, opened } = fakeRoot();
    await openHandedFile(root, '/v/a b.mp4');
    for (const payload of [null, '', 3, { path: '/x' }]) await openHandedFile(root, payload);
    expect(opened).toEqual(['/v/a b.mp4']);
  });

  it('after a restart the open file comes back and the notice says so after it', async () => {
    const { root, opened } = fakeRoot();
    await pageRestarted(root, { path: '/v/a.mp4' });
    expect(opened).toEqual(['/v/a.mp4']);
    expect(root.notice).toEqual({ title: '', key: RESTARTED_KEY, kind: 'info' });

    const none = fakeRoot();
    await pageRestarted(none.root, { path: null });
    expect(none.opened).toEqual([]);
    expect(none.root.notice?.key).toBe(RESTARTED_KEY);
  });
});
