import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync } from 'svelte';
import ExportBar from '../src/components/ExportBar.svelte';
import TaskFrame from '../src/components/TaskFrame.svelte';
import type { Envelope } from '../src/lib/bridge';
import {
  badNameText,
  chainChips,
  errorWithFigures,
  exportMessage,
  leavesNothing,
  prepareDelay,
  prepareKey,
  requestText,
  type MessageInputs,
} from '../src/lib/exportBar';
import { errorFigures, errorKey, errorTexts } from '../src/lib/api';
import { applyLanguage, translate } from '../src/lib/i18n.svelte';
import { middleCut } from '../src/lib/media';
import type { TaskRecord, TaskRequest } from '../src/lib/types';
import { chooseCompress, forgetEditState, getEditState, setTrim } from '../src/stores/edit.svelte';
import { jobsStore } from '../src/stores/jobs.svelte';
import { liveProps } from './props.svelte';
import { render, settle, type Reply } from './render';

describe('export bar logic', () => {
  it.each([
    ['vacaciones en la playa (recortado).mp4', 'vacaciones en la playa ', '(recortado).mp4'],
    ['clip final.mp4', 'clip', ' final.mp4'],
    ['salida_2024-01-05_final.mkv', 'salida_2024-01-05', '_final.mkv'],
    ['fiesta de cumpleaños de la abuela.mp4', 'fiesta de cumpleaños de la ', 'abuela.mp4'],
    ['la playa superlargapalabrasinfinfin.mp4', 'la playa superlargapalabrasin', 'finfin.mp4'],
    ['a.mp4', '', 'a.mp4'],
    ['sin extension larga', 'sin extension', ' larga'],
    ['.oculto', '.', 'oculto'],
  ])('cuts %s in its middle, keeping the end of its stem, from a word where one is near, and its extension', (name, head, tail) => {
    expect(middleCut(name)).toEqual({ head, tail });
  });

  it.each([
    ['clip: final.mp4', { key: 'ui.export.bad_name.char', params: { char: ':' } }],
    ['fiesta: final?.mp4', { key: 'ui.export.bad_name.chars', params: { chars: ': and ?' } }],
    ['a<b>c:d?e.mp4', { key: 'ui.export.bad_name.chars', params: { chars: '<, >, :, and ?' } }],
    ['a:b:c.mp4', { key: 'ui.export.bad_name.char', params: { char: ':' } }],
    ['dos: tres\u0001.mp4', { key: 'ui.export.bad_name.control' }],
    ['a\\b.mp4', { key: 'ui.export.bad_name.char', params: { char: '\\' } }],
    ['dos|tres.mp4', { key: 'ui.export.bad_name.char', params: { char: '|' } }],
    ['tab\there.mp4', { key: 'ui.export.bad_name.control' }],
    ['final.', { key: 'ui.export.bad_name.end' }],
    ['final.mp4 ', { key: 'ui.export.bad_name.end' }],
    ['con.mp4', { key: 'ui.export.bad_name.reserved', params: { name: 'con' } }],
    ['LPT1 .mp4', { key: 'ui.export.bad_name.reserved', params: { name: 'LPT1' } }],
    ['console.mp4', { key: 'queue.error.bad_name' }],
    ['sin tipo', { key: 'ui.export.bad_name.type' }],
    ['final.txt', { key: 'queue.error.bad_name' }],
  ])('a refused name %j is told by what in it the drive cannot hold', (name, expected) => {
    expect(badNameText(name)).toEqual(expected);
  });

  it('a drive without room says what the result needs and what is free, in both languages', () => {
    const figures = { needed: 64_000_000, free: 45_000_000 };
    expect(errorWithFigures('queue.error.no_room', {})).toEqual({ key: 'queue.error.no_room' });
    expect(errorWithFigures('queue.error.disk_full', figures)).toEqual({ key: 'queue.error.disk_full' });
    const { key, params } = errorWithFigures('queue.error.no_room', figures);
    expect(translate(key, params)).toBe('The result needs about 64 MB and that drive has 45 MB free. Free some space or save it on another drive.');
    applyLanguage('es');
    const spanish = errorWithFigures('queue.error.no_room', figures);
    expect(translate(spanish.key, spanish.params)).toBe(
      'El resultado necesita unos 64 MB y en esa unidad quedan 45 MB libres. Libera espacio o guárdalo en otra unidad.');
    applyLanguage('en');
  });

  it('the private work folder without room is named where it is, with its figures, not the drive chosen', () => {
    const folder = '%2Fmnt%2Fram%20disk%2Fc%2Fbrova%2Ftrabajo';
    const refusal = `queue.error.work_no_room?needed=64000000&free=45000000&folder=${folder}`;
    const { key, params } = errorWithFigures(errorKey(refusal), errorFigures(refusal));
    expect(translate(key, { ...errorTexts(refusal), ...params })).toMatch(
      /^The result needs about 64 MB and Brova’s private work folder \(\/mnt\/ram disk\/c\/brova\/trabajo\) has 45 MB free\./);
    // A failed task's key, as its record carries it.
    expect(translate(`queue.error.work_disk_full?folder=${folder}`)).toMatch(
      /^Brova’s private work folder \(\/mnt\/ram disk\/c\/brova\/trabajo\) ran out of space\./);
    applyLanguage('es');
    expect(translate(`clips.error.no_private_work?folder=${folder}`)).toContain('(/mnt/ram disk/c/brova/trabajo)');
    applyLanguage('en');
  });

  it('names every refused character in Spanish too', () => {
    applyLanguage('es');
    expect(translate('ui.export.bad_name.chars', badNameText('fiesta: final?.mp4').params))
      .toBe('Esta unidad no admite los caracteres : y ? en un nombre: quítalos o cámbialos y vuelve a intentarlo.');
    applyLanguage('en');
  });

  it('keys a request by its content and the suffix', () => {
    const a: TaskRequest = { kind: 'convert', input: '/v/a.mkv', max_compat: false };
    const key = (request: TaskRequest | null, suffix: string) => prepareKey(requestText(request), suffix);
    expect(key(a, 'converted')).toBe(key({ ...a }, 'converted'));
    expect(key(a, 'converted')).not.toBe(key(a, 'convertido'));
    expect(key(a, '')).not.toBe(key({ ...a, max_compat: true }, ''));
    expect(key(null, 'x')).toBe('|x');
  });

  const none: MessageInputs = {
    prepareError: '', error: '', nothingLeft: false, blocked: false, recodes: false, recodeNote: true,
    lowersDepth: false,
  };
  const task = (state: TaskRecord['state'], error: string | null = null) => ({ id: 7, state, error }) as TaskRecord;
  it.each([
    ['nothing', {}, null],
    ['a prepare error', { prepareError: 'k.prep', error: 'k.err' }, { kind: 'error', key: 'k.prep' }],
    ['a prepare error on a blocked page gives way', { prepareError: 'k.prep', blocked: true }, null],
    ['a start error', { error: 'k.err', started: null }, { kind: 'error', key: 'k.err' }],
    ['started, its record not yet here', { started: null, nothingLeft: true }, { kind: 'started' }],
    ['started and running', { started: task('active') }, { kind: 'started' }],
    ['started and done', { started: task('done') }, null],
    ['started and cancelled', { started: task('cancelled') }, { kind: 'ended', key: 'ui.export.cancelled' }],
    ['started and failed', { started: task('failed', 'queue.error.disk_full') }, { kind: 'ended', key: 'queue.error.disk_full' }],
    ['nothing left', { nothingLeft: true, recodes: true }, { kind: 'note', key: 'task.chain.nothing_left' }],
    ['nothing left on a blocked page', { nothingLeft: true, blocked: true }, null],
    ['re-encoding', { recodes: true }, { kind: 'note', key: 'ui.export.recodes' }],
    ['re-encoding without the note', { recodes: true, recodeNote: false }, null],
    ['a 10-bit picture made 8-bit', { recodes: true, lowersDepth: true }, { kind: 'note', key: 'ui.export.eight_bit' }],
    ['made 8-bit on a page without the re-encoding note', { recodes: true, recodeNote: false, lowersDepth: true },
      { kind: 'note', key: 'ui.export.eight_bit' }],
  ])('message line: %s', (_, inputs, expected) => {
    expect(exportMessage({ ...none, ...inputs })).toEqual(expected);
  });

  const trim = { id: 'trim', seconds: 0, pieces: 1 } as const;
  const fits = { id: 'compress', target: 50_000_000, fits: true } as const;
  const shrinks = { id: 'compress', target: 5_000_000, fits: false } as const;
  const request: TaskRequest = { kind: 'compress_cut', input: '/v/a.mp4', target_bytes: 5_000_000, keep: null, mute: false };
  it.each([
    ['a removed piece builds nothing', [trim], null, null, true],
    ['a removed piece beside a size that fits', [trim, fits], null, null, true],
    ['only a size the file already fits', [fits], null, null, false],
    ['a size that needs compressing but builds nothing', [shrinks], null, null, true],
    ['the page has a request of its own (a size being typed)', [fits], request, null, false],
    ['the chain builds a request', [trim], null, request, false],
    ['no change at all', [], null, null, false],
  ] as const)('nothing left: %s', (_, items, pageRequest, built, expected) => {
    expect(leavesNothing(items, pageRequest, built)).toBe(expected);
  });

  it('chips follow the chain, with the trim hint naming the sound edits', () => {
    const chips = chainChips(
      [
        { id: 'trim', seconds: 5, pieces: 1 },
        { id: 'silences', count: 2, saved: 1.5 },
        { id: 'audio' },
        { id: 'volume', percent: 150 },
        { id: 'compress', target: 1, fits: true },
      ],
      (s) => `clock ${s}`,
    );
    expect(chips.map((c) => [c.icon, c.key, c.removeHint])).toEqual([
      ['scissors', 'task.chain.trim', 'task.chain.trim_help_audio'],
      ['volume-x', 'task.chain.silences', 'task.chain.silences_help'],
      ['audio-lines', 'task.chain.audio', 'ui.export.remove_change'],
      ['volume-2', 'task.chain.volume', 'ui.export.remove_change'],
      ['shrink', 'task.chain.compress_fits', 'ui.export.remove_change'],
    ]);
    expect(chips[1].params).toEqual({ n: 2, saved: 'clock 1.5' });
    expect(chips[3].params).toEqual({ n: 150 });
    expect(chainChips([{ id: 'trim', seconds: 5, pieces: 1 }, { id: 'mute' }], String).map((c) => c.removeHint))
      .toEqual(['ui.export.remove_change', 'ui.export.remove_change']);
    expect(chainChips([{ id: 'compress', target: 1, fits: false }], String)[0].key).toBe('task.chain.compress');
  });
});

afterEach(() => {
  vi.useRealTimers();
  forgetEditState('/v/a.mp4');
});
beforeEach(() => applyLanguage('en'));

function renderLive<P extends object>(component: unknown, initial: P, answers: Record<string, Reply>) {
  const props = liveProps(initial);
  return { props, ...render(component, props, answers) };
}

const convert = (max_compat = false): TaskRequest => ({ kind: 'convert', input: '/v/a.mkv', max_compat });
const prepared = (output: string, recodes_video = false): Envelope => ({ ok: true, value: { output, recodes_video } });

describe('export bar', () => {
  it('asks once per burst of changes, not for an identical rebuild, and again for a new suffix', async () => {
    vi.useFakeTimers();
    const { props, calls, target, button } = renderLive(ExportBar, { request: convert(), suffix: 'converted' }, {
      task_prepare: (m) => prepared(`/v/a (${m.args.suffix}).mp4`),
    });
    // No bare "…" that reads as a cut name: the bar says the name is being worked out.
    expect(target.querySelector('.out-name')).toBeNull();
    expect(target.querySelector('.naming')?.textContent).toBe("Working out the result's name…");
    expect(button('start').disabled).toBe(true);
    vi.advanceTimersByTime(100);
    props.request = convert(true);
    flushSync();
    vi.advanceTimersByTime(100);
    expect(calls('task_prepare')).toEqual([]);
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(calls('task_prepare').map((m) => m.args)).toEqual([{ request: convert(true), suffix: 'converted' }]);
    expect(target.querySelector('.out-name')?.textContent).toBe('a (converted).mp4');
    expect(target.querySelector('.folder')?.textContent).toBe('/v');
    expect(button('start').disabled).toBe(false);

    props.request = convert(true);
    flushSync();
    vi.advanceTimersByTime(prepareDelay * 2);
    await settle();
    expect(calls('task_prepare')).toHaveLength(1);

    props.suffix = 'convertido';
    flushSync();
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(calls('task_prepare')).toHaveLength(2);
    expect(target.querySelector('.out-name')?.textContent).toBe('a (convertido).mp4');
  });

  it('asks for a request that changes during a press only after the release', async () => {
    vi.useFakeTimers();
    const { props, calls, target } = renderLive(ExportBar, { request: convert(), suffix: 'converted' }, {
      task_prepare: (m) => prepared((m.args.request as { max_compat: boolean }).max_compat ? '/v/b.mp4' : '/v/a.mp4'),
    });
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    for (const compat of [true, false, true]) {
      props.request = convert(compat);
      flushSync();
      vi.advanceTimersByTime(prepareDelay * 2);
    }
    await settle();
    expect(calls('task_prepare')).toHaveLength(1);
    expect(target.querySelector('.out-name')?.textContent).toBe('a.mp4');
    document.body.dispatchEvent(new MouseEvent('pointerup', { bubbles: true }));
    flushSync();
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(calls('task_prepare').map((m) => m.args.request)).toEqual([convert(), convert(true)]);
    expect(target.querySelector('.out-name')?.textContent).toBe('b.mp4');
  });

  it('drops an answer overtaken by a newer call', async () => {
    vi.useFakeTimers();
    const held: ((e: Envelope) => void)[] = [];
    const { props, target } = renderLive(ExportBar, { request: convert() }, {
      task_prepare: () => new Promise<Envelope>((done) => held.push(done)),
    });
    vi.advanceTimersByTime(prepareDelay);
    props.request = convert(true);
    flushSync();
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(held).toHaveLength(2);
    held[1](prepared('/v/new.mp4'));
    await settle();
    held[0](prepared('/v/old.mp4'));
    await settle();
    expect(target.querySelector('.out-name')?.textContent).toBe('new.mp4');
  });

  it('a picked path overwrites, is dropped when the request changes, and a proposed name never overwrites', async () => {
    vi.useFakeTimers();
    const { props, calls, target, button } = renderLive(ExportBar, { request: convert(), action: 'Convert' }, {
      task_prepare: (m) => prepared((m.args.request as { max_compat: boolean }).max_compat ? '/v/b.mp4' : '/v/a.mp4', true),
      pick_save: () => ({ ok: true, value: '/w/picked.mp4' }),
      task_start: () => ({ ok: true, value: 7 }),
    });
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(target.textContent).toContain('The picture will be re-encoded');
    button('save-as').click();
    await settle();
    expect(calls('pick_save')[0].args).toEqual({ path: '/v/a.mp4', title: 'Save as', accept: 'Choose' });
    expect(target.querySelector('.out-name')?.textContent).toBe('picked.mp4');
    expect(button('start').textContent?.trim()).toBe('Convert');
    button('start').click();
    await settle();
    button('start').click();
    await settle();
    expect(calls('task_start').map((m) => m.args)).toEqual([
      { request: convert(), output: '/w/picked.mp4', overwrite: true },
      { request: convert(), output: '/w/picked.mp4', overwrite: true },
    ]);
    expect(target.querySelector('[role="status"]')?.textContent).toContain('Started');

    props.request = convert(true);
    flushSync();
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(target.querySelector('.out-name')?.textContent).toBe('b.mp4');
    expect(target.textContent).not.toContain('Started');
    button('start').click();
    await settle();
    expect(calls('task_start').at(-1)?.args).toEqual({ request: convert(true), output: '/v/b.mp4', overwrite: false });
  });

  it('once an export is done, the name shown moves on to the one the next start writes', async () => {
    vi.useFakeTimers();
    let free = '/v/v30 (mezcla).mp4';
    const { calls, target, button } = renderLive(ExportBar, { request: convert(), suffix: 'mezcla' }, {
      task_prepare: () => prepared(free),
      task_start: () => ({ ok: true, value: 71 }),
    });
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(target.querySelector('.out-name')?.textContent).toBe('v30 (mezcla).mp4');
    button('start').click();
    await settle();
    free = '/v/v30 (mezcla) (2).mp4';
    const record = (state: TaskRecord['state']) =>
      ({ id: 71, kind: 'convert', input: '/v/a.mkv', output: '/v/v30 (mezcla).mp4', state, error: null }) as unknown as TaskRecord;
    jobsStore.upsertTask(record('active'));
    flushSync();
    await settle();
    expect(calls('task_prepare')).toHaveLength(1);
    jobsStore.upsertTask(record('done'));
    flushSync();
    await settle();
    expect(target.querySelector('.out-name')?.textContent).toBe('v30 (mezcla) (2).mp4');
    button('start').click();
    await settle();
    expect(calls('task_start').at(-1)?.args).toEqual({ request: convert(), output: '/v/v30 (mezcla) (2).mp4', overwrite: false });
    jobsStore.tasks = [];
  });

  it('a picked name the drive cannot hold shows the reason at the name and cannot start until another is picked', async () => {
    vi.useFakeTimers();
    const picks = ['/media/stick/clip: final?.mp4', '/media/stick/clip final.mp4'];
    const { calls, target, button } = renderLive(ExportBar, { request: convert() }, {
      task_prepare: (m) =>
        typeof m.args.output === 'string' && m.args.output.includes('?')
          ? { ok: false, error: 'queue.error.bad_name' }
          : prepared((m.args.output as string | undefined) ?? '/v/a.mp4'),
      pick_save: () => ({ ok: true, value: picks.shift() ?? null }),
      task_start: () => ({ ok: true, value: 3 }),
    });
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    button('save-as').click();
    await settle();
    const alert = target.querySelector('[role="alert"]');
    expect(alert?.textContent).toBe(translate('ui.export.bad_name.chars', { chars: ': and ?' }));
    const name = target.querySelector('.out-name');
    expect(name?.textContent).toBe('clip: final?.mp4');
    expect(name?.classList.contains('refused')).toBe(true);
    expect(name?.getAttribute('aria-describedby')).toBe(alert?.id);
    expect(button('start').disabled).toBe(true);
    expect(button('save-as').disabled).toBe(false);

    button('save-as').click();
    await settle();
    expect(target.querySelector('[role="alert"]')).toBeNull();
    expect(target.querySelector('.out-name')?.classList.contains('refused')).toBe(false);
    button('start').click();
    await settle();
    expect(calls('task_start').map((m) => m.args)).toEqual([
      { request: convert(), output: '/media/stick/clip final.mp4', overwrite: true },
    ]);
  });

  it('shows a failure as text and keeps the name for another try', async () => {
    vi.useFakeTimers();
    const { target, button } = renderLive(ExportBar, { request: convert() }, {
      task_prepare: () => prepared('/v/a.mp4'),
      task_start: () => ({ ok: false, error: 'ui.error.same_as_input' }),
    });
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    button('start').click();
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe(translate('ui.error.same_as_input'));
    expect(target.querySelector('.out-name')?.textContent).toBe('a.mp4');
    expect(button('start').disabled).toBe(false);
  });

  it('a prepare failure shows unless the page is blocked, and leaves nothing to start', async () => {
    vi.useFakeTimers();
    const { props, target, button } = renderLive(ExportBar, { request: convert(), blocked: false }, {
      task_prepare: () => ({ ok: false, error: 'task.error.no_audio' }),
    });
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    expect(target.querySelector('[role="alert"]')?.textContent).toBe('This file has no sound.');
    expect(button('start').disabled).toBe(true);
    expect(button('save-as').disabled).toBe(true);
    props.blocked = true;
    flushSync();
    expect(target.querySelector('[role="alert"]')).toBeNull();
  });

  it('chips of the edit chain: idle note, removal, nothing left, forgetting after a start', async () => {
    vi.useFakeTimers();
    const path = '/v/a.mp4';
    const changes = { path, duration: 10, size: 1_000_000 };
    const trimRequest = (): TaskRequest => ({ kind: 'trim', input: path, start: 1, end: 3, exact: false });
    const { props, target, calls, button } = renderLive(ExportBar, {
      request: null as TaskRequest | null, changes, idleNote: 'No changes yet.',
    }, {
      task_prepare: () => prepared('/v/a (trimmed).mp4'),
      task_start: () => ({ ok: true, value: 3 }),
    });
    expect(target.querySelector('.idle')?.textContent).toBe('No changes yet.');

    setTrim(path, { fragments: [{ start: 1, end: 3 }], silences: [], audio: null });
    chooseCompress(path, 500_000);
    props.request = trimRequest();
    flushSync();
    expect(target.querySelector('.idle')).toBeNull();
    const chips = () => [...target.querySelectorAll('.chip')].map((c) => c.textContent?.replace('✕', '').trim());
    expect(chips()).toEqual(['Trim', 'Compress (fits)']);
    (target.querySelectorAll('.chip .remove')[1] as HTMLButtonElement).click();
    flushSync();
    expect(chips()).toEqual(['Trim']);

    setTrim(path, { fragments: [{ start: 1, end: 3 }], silences: [{ start: 0.5, end: 3.5, on: true }], audio: null });
    props.request = null;
    flushSync();
    expect(target.textContent).toContain('Nothing is left to export');
    expect(target.querySelector('.idle')?.textContent).toBe('Nothing to save yet.');
    props.request = trimRequest();

    setTrim(path, { fragments: [{ start: 1, end: 3 }], silences: [], audio: null });
    flushSync();
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    button('start').click();
    await settle();
    expect(calls('task_start')).toHaveLength(1);
    expect(getEditState(path).trim).toBeNull();
    // The start took the page's changes away: beside the started line, the page's note, never a bare "…".
    props.request = null;
    flushSync();
    expect(target.querySelector('.started')).not.toBeNull();
    expect(target.querySelector('.idle')?.textContent).toBe('No changes yet.');
  });
});

describe('task frame', () => {
  const pageBody = createRawSnippet(() => ({ render: () => '<button type="button" class="page-control">Control</button>' }));

  it.each([
    ['the page has nothing more to export (the start button turns off)', true, 'h1'],
    ['the page can start again (the start button stays on)', false, 'button.start'],
  ])('after a start, when %s, the focus is on %s, never on the body', async (_, requestGoes, focused) => {
    vi.useFakeTimers();
    const request: TaskRequest = { kind: 'convert', input: '/v/a.mkv', max_compat: false };
    const live: { props?: { request: TaskRequest | null } } = {};
    const onStarted = () => {
      if (requestGoes && live.props) live.props.request = null;
    };
    const shown = renderLive(TaskFrame, { title: 'Convert', request: request as TaskRequest | null, onBack: vi.fn(), onStarted }, {
      task_prepare: () => prepared('/v/a.mp4'),
      task_start: () => ({ ok: true, value: 9 }),
    });
    live.props = shown.props;
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    const start = shown.button('start');
    start.focus();
    start.click();
    await settle();
    await settle();
    expect(document.activeElement).toBe(shown.target.querySelector(focused));
  });

  it('follows the started task: a cancelled one is said so and Retry starts it again; an act on the page ends the message', async () => {
    vi.useFakeTimers();
    const request: TaskRequest = { kind: 'convert', input: '/v/a.mkv', max_compat: false };
    let ids = 40;
    const shown = renderLive(TaskFrame, { title: 'Convert', request, onBack: vi.fn(), children: pageBody }, {
      task_prepare: () => prepared('/v/a.mp4'),
      task_start: () => ({ ok: true, value: ++ids }),
    });
    const record = (id: number, state: TaskRecord['state']) =>
      ({ id, kind: 'convert', input: '/v/a.mkv', output: '/v/a.mp4', state, error: null }) as unknown as TaskRecord;
    const status = () => shown.target.querySelector('.export-bar [role="status"]')?.textContent ?? null;
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    shown.button('start').click();
    await settle();
    expect(status()).toContain(translate('ui.export.started'));
    jobsStore.upsertTask(record(41, 'active'));
    flushSync();
    expect(status()).toContain(translate('ui.export.started'));
    jobsStore.upsertTask(record(41, 'cancelled'));
    flushSync();
    expect(status()).toContain(translate('ui.export.cancelled'));
    (shown.target.querySelector('.export-bar button.retry') as HTMLButtonElement).click();
    await settle();
    expect(shown.calls('task_start').map((m) => m.args)).toEqual([
      { request, output: '/v/a.mp4', overwrite: false },
      { request, output: '/v/a.mp4', overwrite: false },
    ]);
    expect(status()).toContain(translate('ui.export.started'));
    jobsStore.upsertTask(record(42, 'active'));
    flushSync();

    // A press in the jobs panel leaves it; one on the page's own controls ends it.
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    flushSync();
    expect(status()).toContain(translate('ui.export.started'));
    shown.target.querySelector('.page-control')!.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    flushSync();
    expect(status()).toBeNull();
    jobsStore.tasks = [];
  });

  it('keeps following a start that took the page\'s request with its edits, and Retry asks for that start again', async () => {
    vi.useFakeTimers();
    const compress: TaskRequest = { kind: 'compress_cut', input: '/v/a.mp4', target_bytes: 8_000_000, keep: null, mute: false };
    let ids = 50;
    const { props, calls, target, button } = renderLive(ExportBar, { request: compress as TaskRequest | null }, {
      task_prepare: () => prepared('/v/a (8 MB).mp4'),
      task_start: () => ({ ok: true, value: ++ids }),
    });
    const record = (id: number, state: TaskRecord['state']) =>
      ({ id, kind: 'compress_cut', input: '/v/a.mp4', output: '/v/a (8 MB).mp4', state, error: null }) as unknown as TaskRecord;
    const status = () => target.querySelector('.export-bar [role="status"]')?.textContent ?? null;
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    button('start').click();
    await settle();
    // The compress page's target goes with the start: the page has no request any more.
    props.request = null;
    flushSync();
    vi.advanceTimersByTime(prepareDelay);
    await settle();
    jobsStore.upsertTask(record(51, 'active'));
    flushSync();
    expect(status()).toContain(translate('ui.export.started'));
    jobsStore.upsertTask(record(51, 'cancelled'));
    flushSync();
    expect(status()).toContain(translate('ui.export.cancelled'));
    const retry = target.querySelector('.export-bar button.retry') as HTMLButtonElement;
    expect(retry.disabled).toBe(false);
    retry.click();
    await settle();
    expect(calls('task_start').map((m) => m.args)).toEqual([
      { request: compress, output: '/v/a (8 MB).mp4', overwrite: false },
      { request: compress, output: '/v/a (8 MB).mp4', overwrite: false },
    ]);
    expect(status()).toContain(translate('ui.export.started'));
    // A new request on the page ends the word on the last start.
    props.request = convert();
    flushSync();
    expect(status()).toBeNull();
    jobsStore.tasks = [];
  });

  it('Escape closes only the open popover, and a press outside closes it too', async () => {
    const onBack = vi.fn();
    const { target } = renderLive(TaskFrame, { title: 'Convert', request: null, encoder: true, onBack }, {
      settings_get: () => ({ ok: true, value: { encoder: null, language: 'en', discord_tier: 'free', report: { log: true, id: '' }, clips: {} } }),
      settings_notices: () => ({ ok: true, value: [] }),
      available_encoders: () => ({ ok: true, value: [] }),
    });
    const toggle = target.querySelector('.advanced-button') as HTMLButtonElement;
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    toggle.click();
    flushSync();
    expect(target.querySelector('.popover select')).not.toBeNull();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    window.dispatchEvent(escape);
    flushSync();
    expect(escape.defaultPrevented).toBe(true);
    expect(target.querySelector('.popover')).toBeNull();
    const again = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    window.dispatchEvent(again);
    expect(again.defaultPrevented).toBe(false);

    toggle.click();
    flushSync();
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    flushSync();
    expect(target.querySelector('.popover')).toBeNull();
    expect(onBack).not.toHaveBeenCalled();
  });
});
