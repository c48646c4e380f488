import { afterEach, describe, expect, it, vi } from 'vitest';
import { EVENT_HOOK, type Envelope } from '../src/lib/bridge';
import { currentLanguage } from '../src/lib/i18n.svelte';
import type { ClipRecord, ClipsSettings, ClipsStatus, JobUpdate, TaskRecord } from '../src/lib/types';
import { ClipsStore } from '../src/stores/clips.svelte';
import { JobsStore } from '../src/stores/jobs.svelte';
import { SettingsStore, settingsStore } from '../src/stores/settings.svelte';
import { copyForDiscord, discordLimit, noteShareTask, shareStore } from '../src/stores/share.svelte';
import { waitFor } from './waitFor';
import { installFakeBridge, removeFakeBridge, type Posted } from './fakeBridge';

afterEach(removeFakeBridge);

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
const ok = (value: unknown): Envelope => ({ ok: true, value });
const fail = (error: unknown): Envelope => ({ ok: false, error });
/** Answers per command: a value, a function of the arguments, or a rejection made with `fail`. */
function bridge(answers: Record<string, Answer>) {
  return installFakeBridge(async (message: Posted) => {
    if (!(message.cmd in answers)) return fail(`unexpected ${message.cmd}`);
    const answer = answers[message.cmd];
    const value = typeof answer === 'function' ? await (answer as (a: Record<string, unknown>) => unknown)(message.args) : answer;
    return value && typeof value === 'object' && 'ok' in value ? (value as Envelope) : ok(value);
  });
}
const calls = (post: ReturnType<typeof installFakeBridge>) => post.mock.calls.map(([m]) => m.cmd);
const emit = (name: string, payload: unknown) => window[EVENT_HOOK]!(name, payload);
const flush = () => new Promise((done) => setTimeout(done, 0));

const stored = { encoder: 'open_h264', language: 'es', discord_tier: 'nitro', report: { log: false, id: 'X' }, clips: {} };

describe('settings store', () => {
  it('loads once for every caller, applies the language and takes notices', async () => {
    const post = bridge({ settings_get: stored, settings_notices: ['settings.reset'], available_encoders: ['open_h264'] });
    const store = new SettingsStore();
    await Promise.all([store.load(), store.load()]);
    await store.load();
    expect(calls(post)).toEqual(['settings_get', 'settings_notices', 'available_encoders']);
    expect(store.settings).toEqual(stored);
    expect(store.encoders).toEqual(['open_h264']);
    expect(store.notices).toEqual(['settings.reset']);
    expect(currentLanguage()).toBe('es');
  });

  it('saves the whole record after each change and shows a failed write as a notice', async () => {
    let notices: string[] = [];
    const post = bridge({
      settings_get: stored, available_encoders: [],
      settings_notices: () => { const n = notices; notices = []; return n; },
      settings_set: () => { notices = ['settings.save_failed']; return false; },
    });
    const store = new SettingsStore();
    await store.load();
    const language = store.setLanguage('en');
    expect(currentLanguage()).toBe('en');
    await language;
    await store.setDiscordTier('free');
    const sent = post.mock.calls.filter(([m]) => m.cmd === 'settings_set').map(([m]) => m.args.value);
    expect(sent).toEqual([{ ...stored, language: 'en' }, { ...stored, language: 'en', discord_tier: 'free' }]);
    expect(store.notices).toEqual(['settings.save_failed', 'settings.save_failed']);
    store.dismissNotice('settings.save_failed');
    expect(store.notices).toEqual([]);
    store.setReportId('NEW');
    expect(store.settings.report).toEqual({ log: false, id: 'NEW' });
    expect(calls(post).filter((c) => c === 'settings_set')).toHaveLength(2);
  });

  it('never saves over the stored record when it could not be read', async () => {
    const post = bridge({ settings_get: fail('settings.error'), settings_set: true, settings_notices: [] });
    const store = new SettingsStore();
    await store.load();
    await store.setEncoder('open_h264');
    expect(store.settings.encoder).toBe('open_h264');
    expect(calls(post)).toEqual(['settings_get']);
  });

  it('ends the load at a failed step and keeps what arrived', async () => {
    const post = bridge({ settings_get: stored, settings_notices: fail('x'), available_encoders: ['open_h264'] });
    const store = new SettingsStore();
    await store.load();
    expect(store.settings.discord_tier).toBe('nitro');
    expect(store.encoders).toEqual([]);
    expect(calls(post)).toEqual(['settings_get', 'settings_notices']);
  });
});

// A settings folder that cannot be written, then can be again: what each save shows.
describe('settings that cannot be saved', () => {
  // The native side refuses a clip change whose write fails, keeps a settings
  // change in memory, and queues the failure notice once per run.
  function nativeFolder() {
    const native = { writable: false, reported: false, queued: [] as string[] };
    const write = () => {
      if (native.writable) return true;
      if (!native.reported) native.queued.push('settings.save_failed');
      native.reported = true;
      return false;
    };
    const post = bridge({
      settings_get: stored, available_encoders: [], clips_status: clipStatus(), clips_list: [],
      clips_settings_get: clipSettings,
      settings_notices: () => native.queued.splice(0),
      settings_set: () => write(),
      clips_settings_set: () => (write() ? null : fail('settings.save_failed')),
    });
    return { native, post };
  }

  type Step = [what: string, writable: boolean, act: (clips: ClipsStore) => Promise<unknown>, answer: unknown, notices: string[]];
  const tier = (value: 'free' | 'nitro') => () => settingsStore.setDiscordTier(value);
  const fps = (value: number) => (clips: ClipsStore) => clips.update({ fps: value });
  const steps: Step[] = [
    ['a refused clip change says it was not saved', false, fps(60), 'settings.change_not_saved', []],
    ['a settings change stays in use and shows the queued failure', false, tier('free'), undefined, ['settings.save_failed']],
    ['a clip change that works clears the notice', true, fps(60), '', []],
    ['a later failure shows it again though the native side stays quiet', false, tier('nitro'), undefined, ['settings.save_failed']],
    ['a settings change that works clears it too', true, tier('free'), undefined, []],
  ];

  it('says a refused change was not saved and clears the failure on the next working save', async () => {
    const { native } = nativeFolder();
    await settingsStore.load();
    settingsStore.notices = [];
    const clips = new ClipsStore();
    const release = await clips.init();
    for (const [what, writable, act, answer, notices] of steps) {
      native.writable = writable;
      expect(await act(clips), what).toEqual(answer);
      expect(settingsStore.notices, what).toEqual(notices);
    }
    // Only the accepted clip change is the page's copy.
    expect(clips.settings?.fps).toBe(60);
    release();
  });
});

const clipStatus = (fields: Partial<ClipsStatus> = {}): ClipsStatus => ({
  enabled: true, recording: true, paused: false, source: 'monitor', target: null, buffer_seconds: 30, buffer_mb: 10, hdr: false, error: null, ...fields,
});
const clipSettings = { hotkey: 'Alt+F10', folder: '/clips', fps: 30 } as ClipsSettings;
const clip = (n: number): ClipRecord => ({ path: `/clips/${n}.mp4`, name: `${n}.mp4`, game: null, created_at: n, duration_s: 30, size_bytes: 1, hevc: false });

describe('clips store', () => {
  it('stays unavailable and stops listening when the recorder does not answer', async () => {
    bridge({ clips_status: fail('clips.error.unavailable'), clips_settings_get: clipSettings });
    const store = new ClipsStore();
    const release = await store.init();
    expect(store.available).toBe(false);
    expect(store.starting).toBe(false);
    emit('clips://status', clipStatus());
    expect(store.status).toBeNull();
    release();
    expect(await store.update({ fps: 60 })).toBe('ui.clips.error.generic');
  });

  it('keeps a status change that arrives while the first status is on its way', async () => {
    let answerStatus!: () => void;
    const post = bridge({
      clips_status: () => new Promise((done) => { answerStatus = () => done(clipStatus({ recording: false })); }),
      clips_settings_get: clipSettings,
      clips_list: [clip(1)],
    });
    const store = new ClipsStore();
    expect(store.starting).toBe(false);
    const started = store.init();
    expect(store.starting).toBe(true);
    await waitFor(() => expect(calls(post)).toContain('clips_status'));
    emit('clips://status', clipStatus({ paused: true }));
    answerStatus();
    const release = await started;
    expect(store.available).toBe(true);
    expect(store.starting).toBe(false);
    expect(store.status?.paused).toBe(true);
    await waitFor(() => expect(store.recent).toEqual([clip(1)]));
    release();
  });

  it('keeps why the last save failed, from the hotkey or the page, until a clip is saved', async () => {
    bridge({ clips_status: clipStatus(), clips_settings_get: clipSettings, clips_list: [], clips_save_now: fail('clips.error.busy') });
    const store = new ClipsStore();
    const release = await store.init();
    expect(store.saveFailure).toBe('');
    emit('clips://failed', 'queue.error.disk_full');
    expect(store.saveFailure).toBe('queue.error.disk_full');
    emit('clips://saved', clip(1));
    expect(store.saveFailure).toBe('');
    expect(await store.saveNow()).toBe('clips.error.busy');
    expect(store.saveFailure).toBe('clips.error.busy');
    release();
    emit('clips://failed', 'queue.error.generic');
    expect(store.saveFailure).toBe('clips.error.busy');
  });

  it('lists the newest 24 clips once each', async () => {
    const store = new ClipsStore();
    for (let n = 1; n <= 24; n += 1) store.add(clip(n));
    store.add(clip(25));
    expect(store.recent).toHaveLength(24);
    expect(store.recent[0].path).toBe('/clips/25.mp4');
    expect(store.recent.some((c) => c.path === '/clips/1.mp4')).toBe(false);
    store.add(clip(10));
    expect(store.recent.map((c) => c.created_at).slice(0, 3)).toEqual([10, 25, 24]);
    expect(store.recent).toHaveLength(24);
  });

  it('stores accepted changes, reloads the list for a new folder and reads back a taken hotkey', async () => {
    let nativeSettings = { ...clipSettings };
    const post = bridge({
      clips_status: clipStatus(), clips_list: [],
      clips_settings_get: () => nativeSettings,
      clips_settings_set: (args: Record<string, unknown>) => {
        const next = args.settings as ClipsSettings;
        nativeSettings = next;
        return next.hotkey === 'Ctrl+C' ? fail('clips.error.hotkey_taken') : null;
      },
    });
    const store = new ClipsStore();
    const release = await store.init();
    await flush();
    post.mockClear();

    expect(await store.update({ folder: '/new' })).toBe('');
    expect(store.settings?.folder).toBe('/new');
    await waitFor(() => expect(calls(post)).toEqual(['clips_settings_set', 'clips_status', 'clips_list']));

    // The native side kept the hotkey and refused it: the page agrees with it.
    nativeSettings = { ...nativeSettings, hotkey: 'Alt+F10' };
    expect(await store.update({ hotkey: 'Ctrl+C' })).toBe('clips.error.hotkey_taken');
    expect(store.settings?.hotkey).toBe('Ctrl+C');

    nativeSettings = store.settings!;
    post.mockImplementationOnce(async () => fail('clips.error.folder'));
    expect(await store.update({ fps: 60 })).toBe('clips.error.folder');
    expect(store.settings?.fps).toBe(30);
    release();
  });

  it('reloads the list after moving clips to the bin, also when that fails', async () => {
    const post = bridge({ clips_trash: fail('clips.error.trash'), clips_list: [clip(2)] });
    const store = new ClipsStore();
    await expect(store.trash(['/clips/1.mp4'])).rejects.toBe('clips.error.trash');
    expect(store.recent).toEqual([clip(2)]);
    expect(calls(post)).toEqual(['clips_trash', 'clips_list']);
  });
});

const presets = (tier: string, bytes: number | null) => [
  { id: 'email', label: 'e', size_bytes: 10_000_000, discord: null },
  { id: 'discord', label: 'd', size_bytes: bytes, discord: tier },
];
const plan = (resized: boolean) => ({ width: 1280, height: 720, fps: 30, resized, fps_reduced: false, video_bitrate: 1, audio_bitrate: 1, quality: { quality: 'good', reason: null } });

describe('sharing', () => {
  afterEach(() => {
    shareStore.pending = [];
    shareStore.copied = null;
  });

  it.each([
    ['exactly the limit fits and is copied', 20_000_000, false, false, { kind: 'copied' }, ['compress_presets', 'share_copy']],
    ['one byte over without resize compresses', 20_000_001, false, false, { kind: 'compressing', task: 9 },
      ['compress_presets', 'compress_plan', 'task_prepare', 'task_start']],
    ['a resizing plan asks first', 20_000_001, true, false, { kind: 'lossy', height: 720, bytes: 20_000_000 },
      ['compress_presets', 'compress_plan']],
    ['forced, the plan is not asked', 20_000_001, true, true, { kind: 'compressing', task: 9 },
      ['compress_presets', 'task_prepare', 'task_start']],
  ] as const)('%s', async (_name, size, resized, force, outcome, commands) => {
    const post = bridge({
      compress_presets: presets('free', 20_000_000), share_copy: null, compress_plan: plan(resized),
      task_prepare: { output: '/v/a-compressed.mp4', recodes_video: true }, task_start: 9,
    });
    expect(await copyForDiscord('/v/a.mp4', size, force)).toEqual(outcome);
    expect(calls(post)).toEqual(commands);
    if (outcome.kind === 'compressing') {
      const start = post.mock.calls.find(([m]) => m.cmd === 'task_start')![0].args;
      expect(start).toEqual({
        request: { kind: 'compress', input: '/v/a.mp4', target_bytes: 20_000_000 }, output: '/v/a-compressed.mp4', overwrite: false,
      });
      expect(shareStore.pending).toEqual([9]);
    }
  });

  it.each([
    ['no tiered destination', [{ id: 'x', label: 'x', size_bytes: 5, discord: null }]],
    ['a tier without a size', presets('nitro', null)],
  ])('fails with the presets key: %s', async (_name, list) => {
    bridge({ compress_presets: list });
    await expect(discordLimit()).rejects.toBe('task.compress.error.presets');
  });

  it('copies a finished task once and drops failed and cancelled ones', async () => {
    const post = bridge({ share_copy: null });
    shareStore.pending = [1, 2, 3];
    noteShareTask(1, 'active', '/o1');
    noteShareTask(2, 'failed', '/o2');
    noteShareTask(3, 'cancelled', '/o3');
    noteShareTask(1, 'done', '/o1');
    noteShareTask(1, 'done', '/o1');
    noteShareTask(7, 'done', '/o7');
    await waitFor(() => expect(shareStore.copied).toBe(1));
    expect(shareStore.pending).toEqual([]);
    expect(post.mock.calls.map(([m]) => m)).toEqual([{ cmd: 'share_copy', args: { path: '/o1' } }]);
  });
});

const task = (id: number, state: TaskRecord['state'], fields: Partial<TaskRecord> = {}): TaskRecord => ({
  id, kind: 'trim', input: `/v/${id}.mp4`, output: `/v/${id}-out.mp4`, state, job: id * 10, recodes_video: false, retrying: false,
  error: null, warning: null, output_bytes: null, target_bytes: null, via: null, encoder: null, stalled: false,
  progress: null, eta_s: null, ...fields,
});
const job = (id: number, state: JobUpdate['state'], progress: number | null = null): JobUpdate => ({
  id, state, output: '', progress, eta_s: null, error: null, stalled: false, recodes_video: false,
});

describe('jobs store', () => {
  it('keeps first-heard order, replaces whole records and never goes back to an earlier state', () => {
    const store = new JobsStore();
    store.upsertTask(task(1, 'active'));
    store.upsertTask(task(2, 'active'));
    store.upsertTask(task(1, 'done', { output_bytes: 5 }));
    store.upsertTask(task(1, 'active'));
    expect(store.tasks.map((t) => [t.id, t.state])).toEqual([[1, 'done'], [2, 'active']]);
    expect(store.tasks[0].output_bytes).toBe(5);
    expect(store.active).toBe(1);

    store.upsertJob(job(10, 'running', 0.5));
    store.upsertJob(job(10, 'pending'));
    store.upsertJob(job(10, 'running', 0.6));
    store.upsertJob(job(10, 'done', 1));
    store.upsertJob(job(10, 'running', 0.9));
    expect(store.jobs[10]).toMatchObject({ state: 'done', progress: 1 });
  });

  it('hides finished tasks by replacing the hidden list', () => {
    const store = new JobsStore();
    [task(1, 'done'), task(2, 'active'), task(3, 'failed')].forEach((t) => store.upsertTask(t));
    store.clearFinished();
    expect(store.visible.map((t) => t.id)).toEqual([2]);
    store.upsertTask(task(2, 'cancelled'));
    store.upsertTask(task(4, 'active'));
    store.clearFinished();
    expect(store.hidden).toEqual([1, 2, 3]);
    expect(store.visible.map((t) => t.id)).toEqual([4]);
  });

  it('listens before it lists, and a late list answer does not undo an event', async () => {
    let answerTasks!: () => void;
    const post = bridge({
      queue_list: [job(10, 'running', 0.2)],
      tasks_list: () => new Promise((done) => { answerTasks = () => done([task(1, 'active'), task(5, 'active')]); }),
    });
    const store = new JobsStore();
    const started = store.startJobsSync();
    await waitFor(() => expect(calls(post)).toEqual(['queue_list', 'tasks_list']));
    emit('task://update', task(1, 'done'));
    emit('queue://update', job(11, 'pending'));
    answerTasks();
    const release = await started;
    expect(store.tasks.map((t) => [t.id, t.state])).toEqual([[1, 'done'], [5, 'active']]);
    expect(Object.keys(store.jobs)).toEqual(['10', '11']);
    release();
    emit('task://update', task(6, 'active'));
    expect(store.tasks).toHaveLength(2);
  });

  it("lists a file-manager action's failure that came before its task, apart from the program's task ids", async () => {
    bridge({ queue_list: [], tasks_list: [task(1, 'failed')] });
    const store = new JobsStore();
    const release = await store.startJobsSync();
    emit('brova://action-failed', { kind: 'compress', input: '/v/a.mp4', error: 'queue.error.no_room?needed=9&free=1' });
    emit('brova://action-failed', { kind: 'extract', input: '/v/b.txt', error: 'error.not_media' });
    expect(store.tasks.map((t) => [t.kind, t.input, t.state, t.error])).toEqual([
      ['trim', '/v/1.mp4', 'failed', null],
      ['compress', '/v/a.mp4', 'failed', 'queue.error.no_room'],
      ['extract', '/v/b.txt', 'failed', 'error.not_media'],
    ]);
    const ids = store.tasks.map((t) => t.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids.map((id) => store.retriable(id))).toEqual([true, false, false]);
    release();
  });

  it('keeps listening when the queue list is refused, without asking for tasks', async () => {
    const post = bridge({ queue_list: fail('x') });
    const store = new JobsStore();
    const release = await store.startJobsSync();
    expect(calls(post)).toEqual(['queue_list']);
    emit('task://update', task(3, 'active'));
    expect(store.tasks).toHaveLength(1);
    release();
  });

  it('hands every record to the share flow', async () => {
    const post = bridge({ share_copy: null });
    shareStore.pending = [8];
    const store = new JobsStore();
    store.upsertTask(task(8, 'active'));
    store.upsertTask(task(8, 'done'));
    await waitFor(() => expect(shareStore.copied).toBe(8));
    expect(post.mock.calls[0][0]).toEqual({ cmd: 'share_copy', args: { path: '/v/8-out.mp4' } });
    shareStore.copied = null;
  });
});
