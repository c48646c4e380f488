import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Envelope } from '../src/lib/bridge';
import {
  captureHotkey, clipSummary, clipThumbTime, clipTitle, isOldWindows, keyCodeName, levelPercent, memoryNote, monitorCount,
  monitorLabel, nextLevel, reportIdOf,
} from '../src/lib/clipsView';
import { ClipsViewState } from '../src/lib/clipsViewState.svelte';
import { applyLanguage } from '../src/lib/i18n.svelte';
import type { ClipRecord, ClipsSettings, ClipsStatus } from '../src/lib/types';
import { ClipsStore } from '../src/stores/clips.svelte';
import { installFakeBridge, removeFakeBridge, type Posted } from './fakeBridge';
import { render } from './render';
import ClipsRecent from '../src/views/ClipsRecent.svelte';

beforeEach(() => applyLanguage('en'));
afterEach(removeFakeBridge);

const settings: ClipsSettings = {
  enabled: true, source: 'game', monitor_idx: 0, duration_s: 60, quality: '1080p', fps: 60, cursor: false, mic: true,
  mic_device: '', mic_volume: 100, hotkey: 'Alt+F10', folder: '/v/Brova Clips', sound: true, overlay: true,
  start_with_windows: false,
};
const status: ClipsStatus = {
  enabled: true, recording: true, paused: false, source: 'game', target: null, buffer_seconds: 10, buffer_mb: 120.4,
  hdr: false, error: null,
};
const clip = (n: number, extra: Partial<ClipRecord> = {}): ClipRecord => ({
  path: `/v/Brova Clips/clip ${n}.mp4`, name: `clip ${n}.mp4`, game: null, created_at: 1_700_000_000 + n,
  duration_s: 20, size_bytes: 5_000_000, hevc: false, ...extra,
});

describe('meter, summary and labels', () => {
  it.each([
    [0, 0], [0.001, 0], [0.0011, 1.38], [0.1, 66.7], [1, 100], [4, 100],
  ])('level %f fills %f percent of the meter', (level, percent) => {
    expect(levelPercent(level)).toBeCloseTo(percent, 1);
  });

  it('shows a peak at once and lets silence fall by 30 % a tick', () => {
    let level = nextLevel(0, 1);
    expect(level).toBe(1);
    const falls = [0, 0, 0].map(() => (level = nextLevel(level, 0)));
    expect(falls.map((l) => +l.toFixed(3))).toEqual([0.7, 0.49, 0.343]);
  });

  it('summarises a clip, dropping empty parts, and takes its thumbnail early', () => {
    const now = (1_700_000_000 + 1) * 1000 + 5 * 60_000;
    expect(clipSummary(clip(1), now)).toBe('5 minutes ago · 0:20 · 5 MB');
    expect(clipThumbTime(clip(1))).toBe(2);
    expect(clipThumbTime(clip(1, { duration_s: 120 }))).toBe(3);
  });

  it('titles a clip by its game, and a result made from it apart from it', () => {
    const game = (name: string, extra: Partial<ClipRecord> = {}) => clipTitle(clip(1, { name, game: 'juego', ...extra }));
    expect(game('juego 2026-12-16 10-00-00.mp4')).toBe('juego');
    expect(game('juego 2026-12-16 10-00-00 (recortado).mp4')).toBe('juego (recortado)');
    expect(game('juego 2026-12-16 10-00-00 (2).mp4')).toBe('juego (2)');
    expect(clipTitle(clip(2))).toBe('clip 2.mp4');
  });

  it('counts and names monitors', () => {
    expect(monitorCount([], 0)).toBe(1);
    expect(monitorCount(['1920×1080'], 0)).toBe(1);
    expect(monitorCount(['1920×1080', '2560×1440'], 2)).toBe(3);
    expect([0, 1, 2].map((i) => monitorLabel(i, ['1920×1080', '2560×1440']))).toEqual([
      'Monitor 1 · 1920×1080', 'Monitor 2 · 2560×1440', 'Monitor 3',
    ]);
  });

  it('tells the memory only while the recorder is on', () => {
    expect(memoryNote(status)).toBe('Uses about 120 MB of memory.');
    expect(memoryNote({ ...status, enabled: false })).toBe('The longer it is, the more memory it uses.');
    expect(memoryNote({ ...status, buffer_mb: 0 })).toBe('The longer it is, the more memory it uses.');
    expect(memoryNote(null)).toBe('The longer it is, the more memory it uses.');
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', undefined, false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', undefined, true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '', true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '10.0.0', true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '15.0.0', false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'x15', false],
  ])('old Windows for %s with version %s: %s', (agent, version, old) => {
    expect(isOldWindows(agent, version)).toBe(old);
  });

  it('reads the report identifier from its line only', () => {
    expect(reportIdOf('Informe\nIdentificador: BRV-12AB\nVersión: 1')).toBe('BRV-12AB');
    expect(reportIdOf('Informe sin identificador')).toBeNull();
  });
});

describe('hotkey capture', () => {
  const key = (code: string, key: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
    code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
  });

  it.each([
    [key('ControlLeft', 'Control', { ctrlKey: true }), { kind: 'wait' }],
    [key('AltLeft', 'Alt', { ctrlKey: true, altKey: true }), { kind: 'wait' }],
    [key('F9', 'F9', { ctrlKey: true, altKey: true }), { kind: 'done', hotkey: 'Ctrl+Alt+F9' }],
    [key('KeyK', 'k'), { kind: 'wait' }],
    [key('F12', 'F12'), { kind: 'done', hotkey: 'F12' }],
    [key('Digit1', '!', { shiftKey: true }), { kind: 'done', hotkey: 'Shift+1' }],
    [key('KeyS', 's', { metaKey: true }), { kind: 'done', hotkey: 'Super+S' }],
    [key('Escape', 'Escape', { shiftKey: true }), { kind: 'cancel' }],
    [key('Numpad5', '5', { ctrlKey: true }), { kind: 'done', hotkey: 'Ctrl+Numpad5' }],
  ])('%o gives %o', (event, outcome) => {
    expect(captureHotkey(event)).toEqual(outcome);
  });

  it('names physical keys independently of the layout', () => {
    expect(['KeyK', 'Digit5', 'F9', 'Numpad5', 'ArrowUp', 'Space', 'Backquote'].map(keyCodeName)).toEqual([
      'K', '5', 'F9', 'Numpad5', 'ArrowUp', 'Space', 'Backquote',
    ]);
  });
});

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
const ok = (value: unknown): Envelope => ({ ok: true, value });
const fail = (error: unknown): Envelope => ({ ok: false, error });

function bridge(answers: Record<string, Answer>) {
  return installFakeBridge(async (message: Posted) => {
    if (!(message.cmd in answers)) return ok(null);
    const answer = answers[message.cmd];
    const value = typeof answer === 'function' ? await (answer as (a: Record<string, unknown>) => unknown)(message.args) : answer;
    return value && typeof value === 'object' && 'ok' in value ? (value as Envelope) : ok(value);
  });
}

function viewWith(recent: ClipRecord[]) {
  const store = new ClipsStore();
  store.settings = { ...settings };
  store.status = { ...status };
  store.recent = recent;
  const released: string[][] = [];
  const forgotten: string[][] = [];
  const view = new ClipsViewState(store, {
    onRelease: async (paths) => void released.push(paths),
    onForget: (paths) => void forgotten.push(paths),
  });
  return { store, view, released, forgotten };
}

describe('clips list', () => {
  it('keeps how long ago each clip was made current while it is shown', async () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime((1_700_000_000 + 1) * 1000 + 10_000);
      const { view } = viewWith([clip(1)]);
      const { target } = render(ClipsRecent, { view, onTrim: vi.fn(), onCompress: vi.fn(), onTrimFit: vi.fn(), onSettings: vi.fn() });
      const summary = () => target.querySelector('.summary')?.textContent;
      expect(summary()).toBe('this minute · 0:20 · 5 MB');
      await vi.advanceTimersByTimeAsync(30 * 60_000);
      expect(summary()).toBe('30 minutes ago · 0:20 · 5 MB');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('clips view routines', () => {
  it('moves picked clips: the one in use stays picked with its error, the others are forgotten', async () => {
    const clips = [clip(1), clip(2), clip(3)];
    const post = bridge({
      clips_trash: [{ path: clips[1].path, key: 'ui.clips.error.in_use' }],
      clips_list: [clips[1]],
    });
    const { view, released, forgotten } = viewWith(clips);
    view.startPicking();
    clips.forEach((c) => view.toggleClipPick(c.path));
    view.askingMany = true;
    await view.trashClips(view.picked);
    expect(released).toEqual([clips.map((c) => c.path)]);
    expect(forgotten).toEqual([[clips[0].path, clips[2].path]]);
    expect(view.trashErrors).toEqual({ [clips[1].path]: 'ui.clips.error.in_use' });
    expect(view.picking).toBe(true);
    expect(view.picked).toEqual([clips[1].path]);
    expect(view.askingMany).toBe(false);
    expect(view.trashing).toBe(false);
    expect(post.mock.calls.map(([m]) => m.cmd)).toEqual(['clips_trash', 'clips_list']);

    // The next move that gets an answer clears the old errors; all moved ends picking.
    bridge({ clips_trash: [], clips_list: [] });
    await view.trashClips(view.picked);
    expect(view.trashErrors).toEqual({});
    expect(view.picking).toBe(false);
    expect(view.picked).toEqual([]);
  });

  it('a rejected move keeps the earlier errors and shows the rejection', async () => {
    bridge({ clips_trash: fail('ui.clips.error.trash_failed'), clips_list: [] });
    const { view, forgotten } = viewWith([clip(1)]);
    view.trashErrors = { '/old': 'ui.clips.error.in_use' };
    view.askingPath = clip(1).path;
    await view.trashClips([clip(1).path]);
    expect(view.message).toBe('It could not be moved to the trash.');
    expect(view.trashErrors).toEqual({ '/old': 'ui.clips.error.in_use' });
    expect(view.askingPath).toBeNull();
    expect(forgotten).toEqual([]);
    expect(view.trashing).toBe(false);
  });

  it('a big clip gets a lossy offer; compressing anyway starts the task', async () => {
    const presets = [{ id: 'discord', label: 'Discord', size_bytes: 10_000_000, discord: 'free' }];
    const plan = { width: 854, height: 480, fps: 30, resized: true, fps_reduced: false, video_bitrate: 1, audio_bitrate: 1 };
    const post = bridge({
      compress_presets: presets, compress_plan: plan,
      task_prepare: { output: '/v/out.mp4', exists: false }, task_start: 7,
    });
    const { view } = viewWith([]);
    const big = clip(1, { size_bytes: 50_000_000 });
    view.message = 'old';
    await view.sendClipToDiscord(big);
    expect(view.lossy).toEqual({ [big.path]: { height: 480, bytes: 10_000_000 } });
    expect(view.copyState).toEqual({});
    expect(view.message).toBe('old');
    await view.sendClipToDiscord(big, true);
    expect(view.lossy).toEqual({});
    expect(view.copyState).toEqual({ [big.path]: 'started' });
    expect(view.message).toBe('');
    expect(post.mock.calls.map(([m]) => m.cmd)).toContain('task_start');
  });

  it('a clip that fits is copied; a failing copy shows its key', async () => {
    const presets = [{ id: 'discord', label: 'Discord', size_bytes: 10_000_000, discord: 'free' }];
    bridge({ compress_presets: presets, share_copy: null });
    const { view } = viewWith([]);
    await view.sendClipToDiscord(clip(1));
    expect(view.copyState).toEqual({ [clip(1).path]: 'copied' });
    bridge({ compress_presets: presets, share_copy: fail('ui.clips.error.not_clip') });
    await view.sendClipToDiscord(clip(2));
    expect(view.copyState[clip(2).path]).toBeUndefined();
    expect(view.message).toBe('That file is not a Brova clip.');
  });

  it('a change refused with a key of no text shows the generic clip error; success clears the message', async () => {
    bridge({ clips_settings_set: fail('clips.error.made_up'), clips_status: status });
    const { view, store } = viewWith([]);
    await view.applyClipsChange({ duration_s: 120 });
    expect(view.message).toBe("Clips aren't working right now. Turn them off and on again.");
    expect(store.settings!.duration_s).toBe(60);
    bridge({ clips_settings_set: null, clips_status: status });
    await view.applyClipsChange({ duration_s: 120 });
    expect(view.message).toBe('');
    expect(store.settings!.duration_s).toBe(120);
  });

  it('captures a hotkey only while asked, and swallows the keys it takes', async () => {
    const post = bridge({ clips_settings_set: null, clips_status: status });
    const { view } = viewWith([]);
    const press = (code: string, key: string, mods: KeyboardEventInit = {}) => {
      const event = new KeyboardEvent('keydown', { code, key, cancelable: true, ...mods });
      view.onHotkeyKeydown(event);
      return event.defaultPrevented;
    };
    expect(press('KeyK', 'k')).toBe(false);
    view.capturing = true;
    expect(press('ShiftLeft', 'Shift', { shiftKey: true })).toBe(true);
    expect(press('Escape', 'Escape')).toBe(true);
    expect(view.capturing).toBe(false);
    view.capturing = true;
    expect(press('F9', 'F9', { ctrlKey: true, altKey: true })).toBe(true);
    expect(view.capturing).toBe(false);
    await vi.waitFor(() => expect(post.mock.calls.some(([m]) => m.cmd === 'clips_settings_set')).toBe(true));
    const sent = post.mock.calls.filter(([m]) => m.cmd === 'clips_settings_set').map(([m]) => (m.args.settings as ClipsSettings).hotkey);
    expect(sent).toEqual(['Ctrl+Alt+F9']);
  });

  it('runs the meter only while wanted and drops answers of a stopped run', async () => {
    let answer: (value: number) => void = () => {};
    bridge({ clips_mic_level: () => new Promise<number>((done) => (answer = done)) });
    const { view, store } = viewWith([]);
    expect(view.meterWanted).toBe(true);
    view.tab = 'settings';
    expect(view.meterWanted).toBe(false);
    view.tab = 'recent';
    store.settings = { ...settings, mic: false };
    expect(view.meterWanted).toBe(false);
    store.settings = { ...settings };

    let tick: () => void = () => {};
    const stop = view.startMeter((t) => ((tick = t), () => {}));
    tick();
    await vi.waitFor(() => expect(answer).not.toBe(undefined));
    answer(0.5);
    await vi.waitFor(() => expect(view.level).toBe(0.5));
    tick();
    stop();
    expect(view.level).toBe(0);
    answer(0.9);
    await new Promise((done) => setTimeout(done, 0));
    expect(view.level).toBe(0);
  });
});
