import { types } from 'node:util';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, clipsApi, errorFigures, errorKey, EVENTS, scalePoint } from '../src/lib/api';
import { announceReady, convertFileSrc, invoke, listen, listenerCount } from '../src/lib/bridge';
import { forgetShown } from '../src/lib/shown';
import type { TaskRequest } from '../src/lib/types';
import { installFakeBridge, removeFakeBridge } from './fakeBridge';
import { availableMonitors, DRAG_EVENTS, onDragDropEvent, setFullscreen } from '../src/lib/shell';

afterEach(() => {
  removeFakeBridge();
  forgetShown();
});

const request: TaskRequest = { kind: 'trim', input: '/v/a.mp4', start: 1, end: 2, exact: false };
const opts = { noise_db: -30, min_silence_s: 0.5, margin_s: 0.1, track: null };

// [call, command, argument object] — the exact names and keys the native side reads.
const API_CASES: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['analyze', () => api.analyze('/p'), 'analyze', { path: '/p' }],
  ['mediaOpen', () => api.mediaOpen('/p'), 'media_open', { path: '/p' }],
  ['mediaPeek', () => api.mediaPeek('/p'), 'media_peek', { path: '/p' }],
  ['playbackRelease', () => api.playbackRelease('/p'), 'playback_release', { path: '/p' }],
  ['playbackPrepare', () => api.playbackPrepare('/p'), 'playback_prepare', { path: '/p' }],
  ['playbackAudio', () => api.playbackAudio('/p'), 'playback_audio', { path: '/p' }],
  ['thumbnail', () => api.thumbnail('/p', 1.5, 320), 'thumbnail', { path: '/p', t: 1.5, side: 320 }],
  ['availableEncoders', () => api.availableEncoders(), 'available_encoders', {}],
  ['queueList', () => api.queueList(), 'queue_list', {}],
  ['taskPrepare', () => api.taskPrepare(request, 'recortado'), 'task_prepare', { request, suffix: 'recortado' }],
  ['taskPrepare', () => api.taskPrepare(request, '', '/v/o.ts'), 'task_prepare', { request, suffix: '', output: '/v/o.ts' }],
  ['taskStart', () => api.taskStart(request, '/v/o.mp4', false), 'task_start', { request, output: '/v/o.mp4', overwrite: false }],
  ['tasksList', () => api.tasksList(), 'tasks_list', {}],
  ['taskCancel', () => api.taskCancel(7), 'task_cancel', { id: 7 }],
  ['taskRetry', () => api.taskRetry(7), 'task_retry', { id: 7 }],
  ['taskReveal', () => api.taskReveal(7), 'task_reveal', { id: 7 }],
  ['taskOpen', () => api.taskOpen(7), 'task_open', { id: 7 }],
  ['compressPresets', () => api.compressPresets(), 'compress_presets', {}],
  ['compressPlan', () => api.compressPlan('/p', 10_000_000, null), 'compress_plan', { path: '/p', targetBytes: 10_000_000, keepSeconds: null }],
  ['convertCheck', () => api.convertCheck('/p'), 'convert_check', { path: '/p' }],
  ['joinCheck', () => api.joinCheck(['/a', '/b']), 'join_check', { paths: ['/a', '/b'] }],
  ['trimFit', () => api.trimFit('/p', null), 'trim_fit', { path: '/p', targetBytes: null }],
  ['previewFrame', () => api.previewFrame('/p', 3), 'preview_frame', { path: '/p', t: 3 }],
  ['uiScale', () => api.uiScale(), 'ui_scale', {}],
  ['shareCopy', () => api.shareCopy('/p'), 'share_copy', { path: '/p' }],
  ['shareReveal', () => api.shareReveal('/p'), 'share_reveal', { path: '/p' }],
  ['shareDiscord', () => api.shareDiscord(), 'share_discord', {}],
  ['silenceScan', () => api.silenceScan('/p', opts), 'silence_scan', { path: '/p', opts }],
  ['waveform', () => api.waveform('/p', null, 800), 'waveform', { path: '/p', track: null, buckets: 800 }],
  ['pickFiles', () => api.pickFiles('video', true, 'Abrir', 'Vídeos'), 'pick_files', { kind: 'video', multiple: true, title: 'Abrir', filterName: 'Vídeos' }],
  ['pickSave', () => api.pickSave('/v/o.mp4', 'Guardar'), 'pick_save', { path: '/v/o.mp4', title: 'Guardar' }],
  ['pickSave', () => api.pickSave('/v/o.mp4', 'Guardar como', 'Elegir'), 'pick_save', { path: '/v/o.mp4', title: 'Guardar como', accept: 'Elegir' }],
  ['recordStart', () => api.recordStart(true), 'record_start', { take: true }],
  ['recordStop', () => api.recordStop(), 'record_stop', {}],
  ['recordLevel', () => api.recordLevel(), 'record_level', {}],
  ['settingsGet', () => api.settingsGet(), 'settings_get', {}],
  ['settingsSet', () => api.settingsSet({ language: 'es' } as never), 'settings_set', { value: { language: 'es' } }],
  ['reportText', () => api.reportText(), 'report_text', {}],
  ['reportSave', () => api.reportSave('/r.txt'), 'report_save', { path: '/r.txt' }],
  ['reportClear', () => api.reportClear(), 'report_clear', {}],
  ['reportNewId', () => api.reportNewId(), 'report_new_id', {}],
  ['reportEmail', () => api.reportEmail(), 'report_email', {}],
  ['reportMail', () => api.reportMail('Asunto', 'Cuerpo'), 'report_mail', { subject: 'Asunto', body: 'Cuerpo' }],
  ['settingsNotices', () => api.settingsNotices(), 'settings_notices', {}],
  ['takeOpenRequest', () => api.takeOpenRequest(), 'take_open_request', {}],
  ['clips.status', () => clipsApi.status(), 'clips_status', {}],
  ['clips.settingsGet', () => clipsApi.settingsGet(), 'clips_settings_get', {}],
  ['clips.settingsSet', () => clipsApi.settingsSet({ fps: 60 } as never), 'clips_settings_set', { settings: { fps: 60 } }],
  ['clips.saveNow', () => clipsApi.saveNow(), 'clips_save_now', {}],
  ['clips.trash', () => clipsApi.trash(['/c/a.mp4']), 'clips_trash', { paths: ['/c/a.mp4'] }],
  ['clips.list', () => clipsApi.list(200), 'clips_list', { limit: 200 }],
  ['clips.pickFolder', () => clipsApi.pickFolder(), 'clips_pick_folder', {}],
  ['clips.openFolder', () => clipsApi.openFolder(), 'clips_open_folder', {}],
  ['clips.microphones', () => clipsApi.microphones(), 'clips_microphones', {}],
  ['clips.micLevel', () => clipsApi.micLevel(), 'clips_mic_level', {}],
];

describe('command wrappers', () => {
  it.each(API_CASES)('%s sends its command and argument object', async (_name, call, cmd, args) => {
    const post = installFakeBridge(() => ({ ok: true, value: 'answer' }));
    await expect(call()).resolves.toBe('answer');
    expect(post).toHaveBeenCalledTimes(1);
    const sent = post.mock.calls[0][0];
    expect(sent.cmd).toBe(cmd);
    // Same keys in the same order, null values kept.
    expect(Object.entries(sent.args)).toEqual(Object.entries(args));
  });

  it('covers 53 distinct commands and never queue_cancel', () => {
    const commands = new Set(API_CASES.map(([, , cmd]) => cmd));
    expect(Object.keys(api)).toHaveLength(43);
    expect(Object.keys(clipsApi).filter((k) => !k.startsWith('on'))).toHaveLength(10);
    expect(commands.size).toBe(53);
    expect(commands.has('queue_cancel')).toBe(false);
  });

  // The identity an opening answered with goes with every later command on
  // that path (and only that path), so that the native side reads nothing
  // but the file the page showed; a path opened again carries the new one.
  it('sends every file the page opened with the identity its opening answered', async () => {
    const identities: Record<string, string> = { '/v/a.mp4': '1:2:3:4:5', '/v/m.mp3': '1:9:3:4:5' };
    const post = installFakeBridge(({ cmd, args }) => {
      const info = { streams: [], identity: identities[args.path as string] };
      return { ok: true, value: cmd === 'analyze' ? info : { info, tasks: [], plays_directly: true } };
    });
    await api.mediaOpen('/v/a.mp4');
    await api.analyze('/v/m.mp3');
    const music: TaskRequest = { kind: 'add_music', input: '/v/a.mp4', tracks: [{ path: '/v/m.mp3', volume: 1 }, { path: '/v/take.wav', volume: 1 }] };
    const calls: [() => Promise<unknown>, Record<string, unknown>][] = [
      [() => api.taskStart(music, '/v/o.mp4', false), { identities: { '/v/a.mp4': '1:2:3:4:5', '/v/m.mp3': '1:9:3:4:5' } }],
      [() => api.taskPrepare(request, 's'), { identities: { '/v/a.mp4': '1:2:3:4:5' } }],
      [() => api.joinCheck(['/v/a.mp4', '/v/b.mp4']), { identities: { '/v/a.mp4': '1:2:3:4:5' } }],
      [() => api.compressPlan('/v/a.mp4', 1, null), { identity: '1:2:3:4:5' }],
      [() => api.waveform('/v/m.mp3', null, 64), { identity: '1:9:3:4:5' }],
      [() => api.previewFrame('/v/b.mp4', 1), {}],
    ];
    for (const [call, expected] of calls) {
      post.mockClear();
      await call();
      const sent = post.mock.calls[0][0].args;
      expect({ identity: sent.identity, identities: sent.identities }).toEqual({ identity: undefined, identities: undefined, ...expected });
    }
    identities['/v/a.mp4'] = '1:7:3:4:5';
    await api.mediaPeek('/v/a.mp4');
    post.mockClear();
    await api.trimFit('/v/a.mp4', null);
    expect(post.mock.calls[0][0].args).toEqual({ path: '/v/a.mp4', targetBytes: null, identity: '1:7:3:4:5' });
  });

  it('sends a missing argument as null', async () => {
    const post = installFakeBridge();
    await api.trimFit('/p', undefined as unknown as null);
    expect(post.mock.calls[0][0].args).toEqual({ path: '/p', targetBytes: null });
    expect('targetBytes' in post.mock.calls[0][0].args).toBe(true);
  });

  it('sends records as plain data, never the proxy a store keeps', async () => {
    const post = installFakeBridge();
    const record = { language: 'en', report: { log: false, id: 'X' } };
    const reactive = new Proxy(record, {});
    await api.settingsSet(reactive as never);
    const sent = post.mock.calls[0][0].args.value;
    expect(sent).toEqual(record);
    expect(sent).not.toBe(reactive);
    expect(types.isProxy(sent)).toBe(false);
  });

  it.each([
    ['a locale key', 'error.missing'],
    ['a plain sentence', 'la tarea 3 no ha terminado'],
    ['an object', { code: 5 }],
    ['null', null],
  ])('rejects with the raw error value: %s', async (_label, error) => {
    installFakeBridge(() => ({ ok: false, error }));
    await expect(api.analyze('/p')).rejects.toEqual(error);
  });

  it('rejects when there is no bridge or the reply is no envelope', async () => {
    await expect(invoke('settings_get')).rejects.toBeInstanceOf(Error);
    installFakeBridge(() => 'nonsense' as never);
    await expect(invoke('settings_get')).rejects.toBeInstanceOf(Error);
  });

  it('waits for answers promised for later, whichever comes first, each to its own call', async () => {
    let next = 100;
    installFakeBridge(() => ({ pending: ++next }) as never);
    const first = invoke('settings_get');
    const second = invoke('analyze', { path: '/p' });
    await Promise.resolve();
    // An answer that arrives before its call was told to wait for it.
    window.__brovaReply?.(103, { ok: true, value: 'early' });
    const third = invoke('settings_get');
    window.__brovaReply?.(102, { ok: false, error: 'error.missing' });
    window.__brovaReply?.(101, { ok: true, value: { size: 1 } });
    await expect(first).resolves.toEqual({ size: 1 });
    await expect(second).rejects.toBe('error.missing');
    await expect(third).resolves.toBe('early');
  });

  it('announces the page as ready with the reserved command', async () => {
    const post = installFakeBridge();
    await announceReady();
    expect(post.mock.calls[0][0]).toEqual({ cmd: '__page_ready', args: {} });
  });
});

describe('errorKey', () => {
  it.each([
    ['error.missing', 'error.missing'],
    ['una frase en claro', 'una frase en claro'],
    ['', ''],
    [{ message: 'x' }, 'queue.error.generic'],
    [new Error('boom'), 'queue.error.generic'],
    [null, 'queue.error.generic'],
    [undefined, 'queue.error.generic'],
    [42, 'queue.error.generic'],
    ['queue.error.no_room?needed=64000000&free=45000000', 'queue.error.no_room'],
    ['¿una pregunta? en claro', '¿una pregunta? en claro'],
  ])('%o gives %s', (value, key) => {
    expect(errorKey(value)).toBe(key);
  });

  it.each([
    ['queue.error.no_room?needed=64000000&free=45000000', { needed: 64_000_000, free: 45_000_000 }],
    ['queue.error.no_room?needed=1&free=x', { needed: 1 }],
    ['queue.error.no_room', {}],
    ['una frase? en claro', {}],
    [null, {}],
  ])('the figures sent with %o', (value, figures) => {
    expect(errorFigures(value)).toEqual(figures);
  });
});

describe('scalePoint', () => {
  it.each([
    [{ x: 300, y: 150 }, 1.5, 1, { x: 200, y: 100 }],
    [{ x: 300, y: 150 }, 0, 1, { x: 300, y: 150 }],
    [{ x: 300, y: 150 }, 1.5, 0, { x: 300, y: 150 }],
    [{ x: 300, y: 150 }, -1, 2, { x: 300, y: 150 }],
    [{ x: 300, y: 150 }, Number.NaN, 1, { x: 300, y: 150 }],
    [{ x: 400, y: 200 }, 2, 1.25, { x: 160, y: 80 }],
  ])('%o at scale %d zoom %d is %o', (position, scale, zoom, point) => {
    expect(scalePoint(position, scale, zoom)).toEqual(point);
  });
});

describe('convertFileSrc', () => {
  it.each([
    ['/home/ana/v.mp4', 'brova-asset://localhost/home/ana/v.mp4'],
    ['/home/ana/mi vídeo.mp4', 'brova-asset://localhost/home/ana/mi%20v%C3%ADdeo.mp4'],
    ['/tmp/a#b?c%d&e+f.mp4', 'brova-asset://localhost/tmp/a%23b%3Fc%25d%26e%2Bf.mp4'],
    ['/tmp/100%25.mp4', 'brova-asset://localhost/tmp/100%2525.mp4'],
    ['/x/日本.mkv', 'brova-asset://localhost/x/%E6%97%A5%E6%9C%AC.mkv'],
    ['/x/😀\\y:z"<>.mp4', 'brova-asset://localhost/x/%F0%9F%98%80%5Cy%3Az%22%3C%3E.mp4'],
    ['/a_b-c.d~e/f', 'brova-asset://localhost/a_b-c.d~e/f'],
  ])('%s', (path, url) => {
    expect(convertFileSrc(path)).toBe(url);
    // The host decodes back to the very same path.
    expect(decodeURIComponent(new URL(url).pathname)).toBe(path);
  });
});

describe('events', () => {
  it('delivers host events to listeners in order until released', async () => {
    const seen: unknown[] = [];
    const release = await listen(EVENTS.taskUpdate, (p) => seen.push(p));
    window.__brovaEvent!('task://update', { id: 1 });
    window.__brovaEvent!('queue://update', { id: 9 });
    window.__brovaEvent!('task://update', { id: 2 });
    release();
    window.__brovaEvent!('task://update', { id: 3 });
    expect(seen).toEqual([{ id: 1 }, { id: 2 }]);
    expect(listenerCount(EVENTS.taskUpdate)).toBe(0);
  });

  it('releasing through the pending promise leaves no handler behind', async () => {
    const pending = listen('clips://status', () => {
      throw new Error('must not run');
    });
    pending.then((release) => release());
    await pending;
    expect(listenerCount('clips://status')).toBe(0);
    expect(() => window.__brovaEvent!('clips://status', {})).not.toThrow();
  });

  it('a failing handler does not stop the others', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen: unknown[] = [];
    const first = await listen('brova://open-trim', () => {
      throw new Error('boom');
    });
    const second = await listen('brova://open-trim', (p) => seen.push(p));
    window.__brovaEvent!('brova://open-trim', null);
    first();
    second();
    expect(seen).toEqual([null]);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('clip events hand the payload alone to the handler', async () => {
    const statuses: unknown[] = [];
    const saved: unknown[] = [];
    const releases = await Promise.all([
      clipsApi.onStatus((s) => statuses.push(s)),
      clipsApi.onSaved((c) => saved.push(c)),
    ]);
    window.__brovaEvent!('clips://status', { enabled: true });
    window.__brovaEvent!('clips://saved', { path: '/c/a.mp4' });
    releases.forEach((release) => release());
    expect(statuses).toEqual([{ enabled: true }]);
    expect(saved).toEqual([{ path: '/c/a.mp4' }]);
  });
});

describe('window facilities', () => {
  it('drag notifications arrive as one stream and release together', async () => {
    const seen: unknown[] = [];
    const release = await onDragDropEvent((e) => seen.push(e));
    window.__brovaEvent!('brova://drag-enter', { paths: ['/v/a.mp4'], position: { x: 300, y: 150 } });
    window.__brovaEvent!('brova://drag-over', { position: { x: 310, y: 160 } });
    window.__brovaEvent!('brova://drag-drop', { paths: ['/v/a.mp4', '/v/b b.mp4'], position: { x: 320, y: 170 } });
    window.__brovaEvent!('brova://drag-leave', null);
    release();
    window.__brovaEvent!('brova://drag-leave', null);
    expect(seen).toEqual([
      { type: 'enter', paths: ['/v/a.mp4'], position: { x: 300, y: 150 } },
      { type: 'over', position: { x: 310, y: 160 } },
      { type: 'drop', paths: ['/v/a.mp4', '/v/b b.mp4'], position: { x: 320, y: 170 } },
      { type: 'leave' },
    ]);
    expect(Object.values(DRAG_EVENTS).map(listenerCount)).toEqual([0, 0, 0, 0]);
  });

  it('full screen and monitors go to the shell by its names', async () => {
    const post = installFakeBridge(() => ({ ok: true, value: [] }));
    await setFullscreen(true);
    await availableMonitors();
    expect(post.mock.calls.map(([m]) => m)).toEqual([
      { cmd: 'plugin:window|set_fullscreen', args: { value: true } },
      { cmd: 'plugin:window|available_monitors', args: {} },
    ]);
  });
});
