import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import type { Envelope } from '../src/lib/bridge';
import {
  biggerDestination, customBytes, planDelay, presetBytes, reasonText, resultText, selectionFor, shownDestinations,
} from '../src/lib/compress';
import { convertVerdict, extractRequest, formatNote, initialTrack, isMp4Path } from '../src/lib/convertExtract';
import type { FileRecord } from '../src/lib/file';
import { applyLanguage, translate } from '../src/lib/i18n.svelte';
import type { CompressPlanResult, SizePreset } from '../src/lib/types';
import CompressPage from '../src/pages/CompressPage.svelte';
import ConvertPage from '../src/pages/ConvertPage.svelte';
import ExtractPage from '../src/pages/ExtractPage.svelte';
import TaskPage from '../src/views/TaskPage.svelte';
import { chooseCompress, forgetEditState, getEditState, setTrim } from '../src/stores/edit.svelte';
import { ok, render, settle, type Reply, unmountRendered } from './render';
import { info, stereo, stream, video } from './mediaFixtures';

const discord: SizePreset = { id: 'discord_free', label: 'x', size_bytes: 20_000_000, discord: 'free' };
const custom: SizePreset = { id: 'custom', label: 'x', size_bytes: null, discord: null };
const mail: SizePreset = { id: 'correo', label: 'x', size_bytes: 25_000_000, discord: null };
const shown = [discord, custom];

const plan = (over: Partial<CompressPlanResult> = {}): CompressPlanResult => ({
  width: 1280, height: 720, fps: 29.97, resized: false, fps_reduced: false, video_bitrate: 1_234_567, audio_bitrate: 128_000,
  quality: { quality: 'good', reason: null }, ...over,
});

describe('compress logic', () => {
  it('shows the tier destination and the custom one, in the order received', () => {
    expect(shownDestinations([mail, custom, discord])).toEqual([custom, discord]);
  });

  it.each([
    [50, 50_000_000],
    [7.6, 8_000_000],
    [0.4, 1_000_000],
    [0, 0],
    [-3, 0],
    [null, 0],
    [Number.NaN, 0],
  ])('a custom size of %s MB asks for %s bytes', (mb, bytes) => {
    expect(customBytes(mb)).toBe(bytes);
    expect(presetBytes(shown, 'custom', mb)).toBe(bytes);
  });

  it('targets: a destination its size, an unknown id nothing', () => {
    expect(presetBytes(shown, 'discord_free', 3)).toBe(20_000_000);
    expect(presetBytes(shown, '', 3)).toBe(0);
  });

  it.each([
    [20_000_000, { selected: 'discord_free', customMb: null }],
    [25_000_000, { selected: 'custom', customMb: 25 }],
    [12_345_678, { selected: 'custom', customMb: 12 }],
    [400_000, { selected: 'custom', customMb: 1 }],
    [null, { selected: '', customMb: null }],
  ])('a wanted target of %s selects %o', (wanted, selection) => {
    expect(selectionFor(shown, wanted)).toEqual(selection);
  });

  it('a bigger destination is the smallest one above the target that the file does not fit in', () => {
    expect(biggerDestination([discord, custom, mail], 10_000_000, 80_000_000)).toEqual({ offer: discord });
    expect(biggerDestination([discord, custom, mail], 20_000_000, 80_000_000)).toEqual({ offer: mail });
    expect(biggerDestination([discord, custom], 20_000_000, 80_000_000)).toBeNull();
    expect(biggerDestination([discord, custom, mail], 10_000_000, 5_300_000)).toEqual({ fitsIn: 20_000_000 });
    expect(biggerDestination([discord, custom, mail], 10_000_000, 20_000_000)).toEqual({ fitsIn: 20_000_000 });
  });

  it('words the verdict from the plan', () => {
    applyLanguage('en');
    expect(reasonText(plan({ width: 720, height: 1280, quality: { quality: 'acceptable', reason: 'resolution' } })))
      .toEqual({ key: 'task.compress.quality.reason.resolution', params: { height: 720 } });
    expect(reasonText(plan({ fps: 29.97, quality: { quality: 'acceptable', reason: 'fps' } })))
      .toEqual({ key: 'task.compress.quality.reason.fps', params: { fps: '30' } });
    expect(reasonText(plan({ quality: { quality: 'noticeable', reason: 'bitrate' } }))?.key)
      .toBe('task.compress.quality.reason.bitrate_noticeable');
    expect(reasonText(plan())).toBeNull();
    expect(resultText(plan({ fps_reduced: true }))).toEqual({ key: 'task.compress.result_reduced', params: { size: '1280×720', fps: '29.97' } });
    expect(resultText(plan())).toEqual({ key: 'task.compress.result_same', params: { size: '1280×720' } });
  });
});

describe('convert and extract logic', () => {
  it.each([
    ['/v/a.mp4', true],
    ['/v/A.MP4', true],
    ['/v/a.M4v', true],
    ['/v/a.mkv', false],
    ['/v/mp4', false],
    ['/v/a.mp4.mkv', false],
  ])('%s is MP4: %s', (path, mp4) => expect(isMp4Path(path)).toBe(mp4));

  it.each([
    ['k.err', null, false, false, { kind: 'error', key: 'k.err' }],
    ['', null, true, true, { kind: 'checking' }],
    ['', ['task.convert.blocker.audio_codec'], true, true, { kind: 'already_mp4' }],
    ['', [], false, false, { kind: 'instant' }],
    ['', [], false, true, { kind: 'recode_chosen' }],
    ['', ['a', 'b'], false, true, { kind: 'recode_needed', blockers: ['a', 'b'] }],
  ])('convert verdict (%s, %o, mp4 %s, max %s)', (error, blockers, mp4, max, verdict) => {
    expect(convertVerdict(error, blockers, mp4, max)).toEqual(verdict);
  });

  const a1 = stream({ index: 1, kind: 'audio', codec: 'aac', audio: stereo });
  const a2 = stream({ index: 2, kind: 'audio', codec: 'mp3', is_default: true, audio: stereo });
  it('starts on the default track and names the track only when there is a choice', () => {
    expect(initialTrack(info([a1, a2]))).toBe(2);
    expect(initialTrack(info([a1]))).toBe(1);
    expect(initialTrack(info([]))).toBeNull();
    expect(extractRequest('/v/a.mp4', info([a1]), 'mp3', 1)).toEqual({ kind: 'extract', input: '/v/a.mp4', format: 'mp3', track: null });
    expect(extractRequest('/v/a.mp4', info([a1, a2]), 'wav', 1)).toEqual({ kind: 'extract', input: '/v/a.mp4', format: 'wav', track: 1 });
    expect(extractRequest('/v/a.mp4', info([]), 'm4a', null)).toBeNull();
  });

  it('M4A is instant only for AAC', () => {
    expect(formatNote('m4a', 'aac')).toBe('task.extract.m4a_instant');
    expect(formatNote('m4a', 'mp3')).toBe('task.extract.m4a');
    expect(formatNote('wav', 'aac')).toBe('task.extract.wav');
  });
});

beforeEach(() => applyLanguage('en'));
afterEach(() => {
  vi.useRealTimers();
  forgetEditState('/v/a.mp4');
  forgetEditState('/v/a.mkv');
});

function fileOf(path: string, streams = [stream({ index: 0, codec: 'h264', video: video() }), stream({ index: 1, kind: 'audio', codec: 'aac', audio: stereo })], duration = 100): FileRecord {
  return { path, name: path.split('/').pop()!, info: info(streams, { duration_s: duration, size_bytes: 80_000_000 }), tasks: ['trim', 'compress'], playsDirectly: true };
}

describe('compress page', () => {
  const answers = (extra: Record<string, Reply> = {}): Record<string, Reply> => ({
    compress_presets: () => ok([mail, discord, custom]),
    compress_plan: () => ok(plan()),
    ...extra,
  });

  it('proposes the Discord destination and plans it, without making it a change of the file', async () => {
    vi.useFakeTimers();
    const { target, calls } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim: vi.fn() }, answers());
    await settle();
    // Not chosen: no chip, and the file's other pages (the trim page's save) export no compression.
    expect(getEditState('/v/a.mp4')).toMatchObject({ compress: null, compressChosen: false });
    expect(target.querySelectorAll('.export-bar .chip')).toHaveLength(0);
    expect([...target.querySelectorAll('[role="radio"]')].map((b) => [b.textContent?.trim(), b.getAttribute('aria-checked')]))
      .toEqual([['Discord · 20 MB', 'true'], ['Other size', 'false']]);
    expect(target.querySelector('.figure')?.textContent).toBe('20 MB');
    expect(calls('compress_plan')).toEqual([]);
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(calls('compress_plan').map((m) => m.args)).toEqual([{ path: '/v/a.mp4', targetBytes: 20_000_000, keepSeconds: null }]);
    expect(target.querySelector('.quality.good')?.textContent).toContain('Good quality');
    // A click on the destination already selected records it as the user's choice.
    (target.querySelector('[role="radio"][aria-checked="true"]') as HTMLButtonElement).click();
    expect(getEditState('/v/a.mp4')).toMatchObject({ compress: 20_000_000, compressChosen: true });
  });

  it('an initial target not on the list becomes a chosen custom size in whole megabytes', async () => {
    vi.useFakeTimers();
    const { target, calls } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim: vi.fn(), initialTarget: 12_345_678 }, answers());
    await settle();
    expect(getEditState('/v/a.mp4')).toMatchObject({ compress: 12_345_678, compressChosen: true });
    expect((target.querySelector('input[type="number"]') as HTMLInputElement).value).toBe('12');
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(calls('compress_plan')[0].args.targetBytes).toBe(12_000_000);
  });

  it('typing an invalid size warns and plans nothing; committing it clears the selection', async () => {
    vi.useFakeTimers();
    chooseCompress('/v/a.mp4', 30_000_000);
    const { target, calls } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim: vi.fn() }, answers());
    await settle();
    const field = target.querySelector('input[type="number"]') as HTMLInputElement;
    expect(field.value).toBe('30');
    field.value = '0';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    vi.advanceTimersByTime(planDelay * 2);
    await settle();
    expect(calls('compress_plan')).toEqual([]);
    expect(target.querySelector('.warning')?.textContent).toBe('Type a size above 0.');
    field.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(getEditState('/v/a.mp4')).toMatchObject({ compress: null, compressChosen: true });
    expect(target.querySelector('input[type="number"]')).toBeNull();
    expect(target.querySelector('.figure')?.textContent).toBe('—');
  });

  it('a size being typed is the target at once: its chip follows, and a size that fits never says nothing is left', async () => {
    vi.useFakeTimers();
    // 90 MB fits the 80 MB file: the native side says it is already small.
    chooseCompress('/v/a.mp4', 90_000_000);
    const { target } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim: vi.fn() }, answers({
      compress_plan: (m) => (Number(m.args.targetBytes) >= 80_000_000
        ? { ok: false, error: 'task.compress.error.already_small' }
        : ok(plan())),
      task_prepare: () => ok({ output: '/v/a (10 MB).mp4', recodes_video: true }),
    }));
    const chips = () => [...target.querySelectorAll('.chip')].map((c) => c.textContent?.replace('✕', '').trim());
    const message = () => target.querySelector('.export-bar .message')?.textContent ?? '';
    await settle();
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(chips()).toEqual(['Compress (fits)']);
    expect(message()).not.toContain('Nothing is left');

    const field = target.querySelector('input[type="number"]') as HTMLInputElement;
    for (const typed of ['', '1', '10']) {
      field.value = typed;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
      expect(message(), `typing "${typed}"`).not.toContain('Nothing is left');
    }
    expect(getEditState('/v/a.mp4')).toMatchObject({ compress: 10_000_000, compressChosen: true });
    expect(chips()).toEqual(['Compress']);
    vi.advanceTimersByTime(planDelay + 150);
    await settle();
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(target.querySelector('.export-bar .out-name')?.textContent).toBe('a (10 MB).mp4');
    expect(message()).not.toContain('Nothing is left');
  });

  it('a noticeable plan offers trimming and the bigger destination; a trim plans with the kept seconds', async () => {
    vi.useFakeTimers();
    setTrim('/v/a.mp4', { fragments: [{ start: 10, end: 15 }], silences: [], audio: null });
    chooseCompress('/v/a.mp4', 8_000_000);
    const onTrim = vi.fn();
    const { target, calls } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim }, answers({
      compress_plan: () => ok(plan({ quality: { quality: 'noticeable', reason: 'bitrate' } })),
    }));
    await settle();
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(calls('compress_plan')[0].args).toEqual({ path: '/v/a.mp4', targetBytes: 8_000_000, keepSeconds: 5 });
    expect(target.querySelector('.quality.noticeable')?.textContent).toContain('blocks and blur');
    (target.querySelector('.way-trim') as HTMLButtonElement).click();
    expect(onTrim).toHaveBeenCalledWith(8_000_000);
    const bigger = target.querySelector('.way-bigger') as HTMLButtonElement;
    expect(bigger.textContent?.trim()).toBe('Use 20 MB');
    bigger.click();
    flushSync();
    expect(getEditState('/v/a.mp4').compress).toBe(20_000_000);
  });

  it('offers no destination the file already fits in: it says so instead', async () => {
    vi.useFakeTimers();
    chooseCompress('/v/small.mp4', 2_000_000);
    const small = fileOf('/v/small.mp4');
    small.info.size_bytes = 5_300_000;
    const { target } = render(CompressPage, { file: small, onBack: vi.fn(), onTrim: vi.fn() }, answers({
      compress_plan: () => ok(plan({ quality: { quality: 'noticeable', reason: 'bitrate' } })),
    }));
    await settle();
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(target.querySelector('.way-trim')).not.toBeNull();
    expect(target.querySelector('.way-bigger')).toBeNull();
    expect(target.querySelector('.fits-as-is')?.textContent).toBe('The file already fits in 20 MB as it is: you can send it without compressing.');
  });

  it('after a start forgets the target, the panel asks for a destination instead of checking', async () => {
    vi.useFakeTimers();
    const { target } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim: vi.fn() }, answers({
      compress_plan: () => ok(plan()),
    }));
    await settle();
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(target.querySelector('.quality')).not.toBeNull();
    forgetEditState('/v/a.mp4');
    flushSync();
    await settle();
    expect(target.querySelector('.result .figure')?.textContent).toBe('—');
    expect(target.querySelector('.result .choose')?.textContent).toBe(translate('task.compress.choose'));
    expect(target.textContent).not.toContain(translate('ui.checking'));
  });

  it.each([
    ['the whole file', null],
    ['a trimmed file', { fragments: [{ start: 10, end: 15 }], silences: [], audio: null }],
  ])('a start of %s says it started, as every page does, while the panel asks for a destination', async (_, trim) => {
    vi.useFakeTimers();
    if (trim) setTrim('/v/a.mp4', trim);
    const { target, calls } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim: vi.fn() }, answers({
      task_prepare: () => ok({ output: '/v/a (20 MB).mp4', recodes_video: true }),
      task_start: () => ok(7),
    }));
    await settle();
    vi.advanceTimersByTime(planDelay + 150);
    await settle();
    vi.advanceTimersByTime(150);
    await settle();
    const start = target.querySelector('button.start') as HTMLButtonElement;
    expect(start.disabled).toBe(false);
    start.click();
    await settle();
    vi.advanceTimersByTime(planDelay + 150);
    await settle();
    expect(calls('task_start')).toHaveLength(1);
    expect(target.querySelector('.export-bar .message')?.textContent).toContain(translate('ui.export.started'));
    // Beside it the bar speaks as the trim page's does after a start: the page has no changes now.
    expect(target.querySelector('.export-bar .idle')?.textContent).toBe(translate('ui.export.no_changes'));
    expect(target.querySelector('.result .choose')?.textContent).toBe(translate('task.compress.choose'));
  });

  it('a plan failure shows in the panel and blocks the export', async () => {
    vi.useFakeTimers();
    const { target } = render(CompressPage, { file: fileOf('/v/a.mp4'), onBack: vi.fn(), onTrim: vi.fn() }, answers({
      compress_plan: () => ({ ok: false, error: 'task.compress.error.already_small' }),
    }));
    await settle();
    vi.advanceTimersByTime(planDelay);
    await settle();
    expect(target.querySelector('.result .error-text')?.textContent).toContain('already smaller');
    expect((target.querySelector('button.start') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('a cut-short file on its task pages', () => {
  it('each page says so with the length that plays; a whole file gets no such word', async () => {
    const cut = { ...fileOf('/v/descarga.mp4', undefined, 33.4), cutShort: true };
    const { target } = render(ConvertPage, { file: cut, onBack: vi.fn() }, { convert_check: () => ok([]) });
    await settle();
    const word = target.querySelector('.task-frame .cut-short[role=alert]');
    expect(word?.textContent).toContain(translate('ui.task.cut_short', { length: '0:33' }));
    expect(target.querySelector('.strip .note')?.textContent).toContain('0:33');
    unmountRendered();
    const whole = render(ConvertPage, { file: fileOf('/v/entero.mp4'), onBack: vi.fn() }, { convert_check: () => ok([]) });
    await settle();
    expect(whole.target.querySelector('.cut-short')).toBeNull();
  });
});

describe('convert page', () => {
  const radioState = (target: HTMLElement) => {
    const box = target.querySelector('input.switch') as HTMLInputElement;
    return [box.checked, box.disabled];
  };

  it('an upper-case MP4 is converted with the switch on and locked, even with blockers', async () => {
    let answer!: (e: Envelope) => void;
    const { target } = render(ConvertPage, { file: fileOf('/v/A.MP4'), onBack: vi.fn() }, {
      convert_check: () => new Promise((done) => { answer = done; }),
    });
    expect(radioState(target)).toEqual([true, true]);
    expect(target.textContent).toContain('Checking…');
    expect((target.querySelector('button.start') as HTMLButtonElement).disabled).toBe(true);
    answer(ok(['task.convert.blocker.audio_codec']));
    await settle();
    expect(target.textContent).toContain('already MP4');
  });

  it('an MKV that copies: the switch is free, and an HDR picture warns when it is on', async () => {
    const hdr = [stream({ index: 0, codec: 'hevc', video: video({ hdr: true }) })];
    const { target } = render(ConvertPage, { file: fileOf('/v/a.mkv', hdr), onBack: vi.fn() }, { convert_check: () => ok([]) });
    await settle();
    expect(radioState(target)).toEqual([false, false]);
    expect(target.textContent).toContain('instantly');
    expect(target.querySelector('.warning')).toBeNull();
    (target.querySelector('input.switch') as HTMLInputElement).click();
    flushSync();
    expect(target.textContent).toContain('It will be re-encoded');
    expect(target.querySelector('.warning')?.textContent).toContain('HDR');
  });

  it('an MKV with a blocker lists it and forces the switch on', async () => {
    const { target } = render(ConvertPage, { file: fileOf('/v/a.mkv'), onBack: vi.fn() }, { convert_check: () => ok(['task.convert.blocker.audio_codec']) });
    await settle();
    expect(radioState(target)).toEqual([true, true]);
    expect([...target.querySelectorAll('.blockers li')].map((li) => li.textContent)).toEqual([
      "The sound is stored in a format MP4 doesn't accept without converting it.",
    ]);
  });
});

describe('extract page', () => {
  const tracks = [
    stream({ index: 0, codec: 'h264', video: video() }),
    stream({ index: 1, kind: 'audio', codec: 'aac', audio: stereo }),
    stream({ index: 2, kind: 'audio', codec: 'mp3', audio: stereo }),
  ];

  it('arrow keys wrap over the formats; the M4A note follows the chosen track', async () => {
    vi.useFakeTimers();
    const { target, calls } = render(ExtractPage, { file: fileOf('/v/a.mp4', tracks), onBack: vi.fn() }, {
      task_prepare: () => ok({ output: '/v/a.m4a', recodes_video: false }),
    });
    const radios = () => [...target.querySelectorAll<HTMLButtonElement>('[role="radio"]')];
    const checked = () => radios().find((b) => b.getAttribute('aria-checked') === 'true')!;
    expect(checked().textContent).toContain('M4A');
    expect(checked().textContent).toContain('Instant');
    const left = new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true });
    radios()[0].dispatchEvent(left);
    flushSync();
    expect(left.defaultPrevented).toBe(true);
    expect(checked().textContent).toContain('WAV');
    expect(document.activeElement).toBe(checked());
    radios()[2].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    flushSync();
    expect(checked().textContent).toContain('M4A');

    const select = target.querySelector('select') as HTMLSelectElement;
    select.value = '2';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect(checked().textContent).toContain('Good quality, small file');
    vi.advanceTimersByTime(200);
    await settle();
    expect(calls('task_prepare').at(-1)?.args).toEqual({
      request: { kind: 'extract', input: '/v/a.mp4', format: 'm4a', track: 2 },
      suffix: 'audio',
    });
  });

  it('a file without sound says so and exports nothing; a sound file is titled as converting', () => {
    const silent = render(ExtractPage, { file: fileOf('/v/a.mp4', [tracks[0]]), onBack: vi.fn() }, {});
    expect(silent.target.querySelector('[role="alert"]')?.textContent).toBe('This file has no sound.');
    unmountRendered();
    const sound = render(ExtractPage, { file: fileOf('/v/a.mp3', [tracks[2]]), onBack: vi.fn() }, {});
    expect(sound.target.querySelector('h1')?.textContent).toBe('Convert the audio');
  });
});

describe('a task page on its way', () => {
  it('says it is opening until its module is in, then shows the page', async () => {
    const { target } = render(TaskPage, { screen: 'convert', file: fileOf('/v/a.mkv'), onBack: vi.fn() }, { convert_check: () => ok([]) });
    expect(target.querySelector('[role="status"]')?.textContent?.trim()).toBe('Opening the page…');
    await vi.waitFor(() => expect(target.querySelector('.task-frame')).not.toBeNull(), { timeout: 10_000 });
    expect(target.textContent).not.toContain('Opening the page…');
  });
});
