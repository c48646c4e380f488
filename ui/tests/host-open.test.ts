import { describe, expect, it } from 'vitest';
import { openHandedFile, pageRestarted, RESTARTED_KEY } from '../src/lib/hostOpen';
import type { FileRecord } from '../src/lib/file';
import type { PagePlace } from '../src/lib/pagePlace';
import type { PageNotice } from '../src/lib/root.svelte';
import { RECENTS_KEY, RecentsStore } from '../src/stores/recents.svelte';

// A root that records where it goes; opening and showing a view clear the notice line, as the real ones do.
function fakeRoot() {
  const went: string[] = [];
  const root = {
    notice: null as PageNotice | null,
    async openFile(path: string, task?: string | null) {
      this.notice = null;
      went.push(task ? `${path} ${task}` : path);
    },
    goHome() {
      this.notice = null;
      went.push('home');
    },
    showView(view: string) {
      this.notice = null;
      went.push(view);
    },
  };
  return { root, went };
}

describe('files the native side opens', () => {
  it('a handed-over file opens its page; a payload that is no path opens nothing', async () => {
    const { root, went } = fakeRoot();
    await openHandedFile(root, '/v/a b.mp4');
    for (const payload of [null, '', 3, { path: '/x' }]) await openHandedFile(root, payload);
    expect(went).toEqual(['/v/a b.mp4']);
  });

  const place = (path: string | null, page: string | null, view: string | null) => ({ path, page, view }) as PagePlace;
  it.each([
    ['nothing kept: the open file', { path: '/v/a.mp4' }, null, ['/v/a.mp4']],
    ['the trim page in front', { path: '/v/a.mp4' }, place('/v/a.mp4', 'trim', null), ['/v/a.mp4 trim']],
    ['the file page in front', { path: '/v/a.mp4' }, place('/v/a.mp4', 'file', null), ['/v/a.mp4']],
    ['the home view over the open file', { path: '/v/a.mp4' }, place('/v/a.mp4', 'file', 'home'), ['/v/a.mp4', 'home']],
    ['the settings view over the audio page', { path: '/v/a.mp4' }, place('/v/a.mp4', 'audio', 'settings'), ['/v/a.mp4', 'settings']],
    ['another file was kept than the native side has open', { path: '/v/b.mp4' }, place('/v/a.mp4', 'trim', null), ['/v/b.mp4']],
    ['no file open, the clips view', { path: null }, place(null, null, 'clips'), ['clips']],
    ['a file handed over and never opened, over the home view', { path: '/v/b.mp4', handed: true }, place('/v/a.mp4', 'trim', 'home'), ['/v/b.mp4']],
    ['the open file, not handed', { path: '/v/a.mp4', handed: false }, place('/v/a.mp4', 'trim', null), ['/v/a.mp4 trim']],
    ['the record view: its recording ended with the page', { path: null }, place(null, null, 'record'), []],
  ] as const)('after a restart, %s, with the notice after it', async (_, payload, kept, went) => {
    const fake = fakeRoot();
    await pageRestarted(fake.root, payload, kept);
    expect(fake.went).toEqual(went);
    expect(fake.root.notice).toEqual({ title: '', key: RESTARTED_KEY, kind: 'info' });
  });
});

describe('recent files after the page is loaded again', () => {
  const record = (path: string): FileRecord => ({
    path, name: path.slice(3), info: { container: 'mp4', duration_s: 5, start_time_s: 0, size_bytes: 1, bit_rate: null, streams: [] },
    tasks: ['trim'], playsDirectly: true,
  });

  it('lists the files of the page life before, newest first', () => {
    window.sessionStorage.clear();
    const before = new RecentsStore();
    ['/v/1.mp4', '/v/2.mp4', '/v/3.mp4', '/v/2.mp4'].forEach((path) => before.remember(record(path)));
    before.drop('/v/1.mp4');
    expect(new RecentsStore().recents.map((r) => r.path)).toEqual(['/v/2.mp4', '/v/3.mp4']);
  });

  it.each([['no list', '{"path": "/v/1.mp4"}'], ['a record without its analysis', '[{"path": "/v/1.mp4", "name": "1.mp4"}]'], ['no JSON', '[']])(
    'starts empty from a kept value that is %s',
    (_, text) => {
      window.sessionStorage.setItem(RECENTS_KEY, text);
      expect(new RecentsStore().recents).toEqual([]);
    },
  );
});
