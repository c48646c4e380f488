import { afterEach, describe, expect, it } from 'vitest';
import type { Envelope } from '../src/lib/bridge';
import type { TrimState } from '../src/lib/edit';
import { addSoundCut, setMovedEdge, setPieceEdge } from '../src/lib/trim';
import { TrimEditor } from '../src/lib/trimEditor.svelte';
import { forgetEditState, getEditState, setTrim, undoTrim } from '../src/stores/edit.svelte';
import { installFakeBridge, removeFakeBridge } from './fakeBridge';
import { waitFor } from './waitFor';

const P = '/v/trim.mp4';
afterEach(() => {
  forgetEditState(P);
  removeFakeBridge();
});

const actions = () => getEditState(P).history.map((h) => h.action);
const pairs = (t: TrimState) => t.fragments.map((p) => [p.start, p.end]);

describe('recording changes', () => {
  it('records one undo step per change, none for an equal state, and clears the selections', () => {
    const editor = new TrimEditor(P, 10);
    editor.selected = 0;
    editor.audioSel = { lane: 'orig', index: 0 };
    expect(editor.commit({ ...editor.trim, fragments: [{ start: 0, end: 5 }] }, 'edge')).toBe(true);
    expect([editor.selected, editor.audioSel]).toEqual([null, null]);
    expect(editor.commit({ ...editor.trim, fragments: [{ start: 0, end: 5 }] }, 'edge')).toBe(false);
    expect(actions()).toEqual(['edge']);
    undoTrim(P);
    expect(getEditState(P).trim).toBeNull();
  });

  it('makes a whole edge drag one undo step, and a drag that changed nothing none', () => {
    const editor = new TrimEditor(P, 10);
    editor.beginSteps('edge');
    editor.step(editor.trim);
    editor.release();
    expect(actions()).toEqual([]);

    editor.beginSteps('edge');
    for (const v of [1, 2, 3]) editor.step({ ...editor.trim, fragments: setPieceEdge(editor.trim.fragments, 0, 'start', v, 10) });
    editor.release();
    expect(actions()).toEqual(['edge']);
    expect(pairs(editor.trim)).toEqual([[3, 10]]);
    undoTrim(P);
    expect(getEditState(P).trim).toBeNull();
  });

  it('trims a slid sound piece that ends before the start when the slide is released', () => {
    const editor = new TrimEditor(P, 10);
    setTrim(P, { fragments: [{ start: 0, end: 10 }], silences: [], audio: { cuts: [], moved: [{ start: 2, end: 4, at: 1 }], originalOff: false } });
    editor.audioSel = { lane: 'moved', index: 0 };
    editor.beginSlide();
    const slide = (at: number) => editor.slideStep({ ...editor.trim, audio: { ...editor.trim.audio!, moved: [{ start: 2, end: 4, at }] } });
    slide(-0.5);
    editor.release();
    expect(editor.trim.audio!.moved).toEqual([{ start: 2.5, end: 4, at: 0 }]);
    expect(editor.audioSel).toEqual({ lane: 'moved', index: 0 });

    editor.beginSlide();
    slide(-1.95);
    editor.release();
    expect(editor.trim.audio!.moved).toEqual([]);
    expect(editor.audioSel).toBeNull();
    expect(actions()).toEqual(['audio', 'audio']);
  });

  it('lets a moved sound edge drag record one step', () => {
    const editor = new TrimEditor(P, 10);
    setTrim(P, { fragments: [{ start: 0, end: 10 }], silences: [], audio: { cuts: [], moved: [{ start: 2, end: 4, at: 1 }], originalOff: false } });
    editor.beginSteps('audio');
    for (const v of [5, 6]) editor.step({ ...editor.trim, audio: { ...editor.trim.audio!, moved: setMovedEdge(editor.trim.audio!.moved, 0, 'end', v, 10) } });
    editor.release();
    expect(actions()).toEqual(['audio']);
    expect(editor.trim.audio!.moved).toEqual([{ start: 2, end: 6, at: 1 }]);
  });
});

describe('pieces and moved sound', () => {
  it('keeps moved sound with its piece when pieces are reordered, and refuses empty removals', () => {
    const editor = new TrimEditor(P, 20);
    setTrim(P, { fragments: [{ start: 0, end: 4 }, { start: 10, end: 14 }], silences: [], audio: { cuts: [], moved: [{ start: 15, end: 16, at: 1 }], originalOff: false } });
    expect(editor.move(0, 1)).toBe(true);
    expect(editor.trim.audio!.moved).toEqual([{ start: 15, end: 16, at: 5 }]);
    expect(editor.move(0, 0)).toBe(false);
    expect(editor.removeBefore(8)).toBe(false);
    expect(editor.removeAfter(2)).toBe(true);
    expect(pairs(editor.trim)).toEqual([[10, 12]]);
    expect(actions()).toEqual(['move', 'edge']);
  });
});

describe('silences', () => {
  const answer = (value: unknown): Envelope => ({ ok: true, value });

  it('stores the newest scan only, all switched on', async () => {
    const answers: ((e: Envelope) => void)[] = [];
    installFakeBridge(() => new Promise<Envelope>((done) => answers.push(done)));
    const editor = new TrimEditor(P, 10);
    const opts = { noise_db: -35, min_silence_s: 0.5, margin_s: 0.1, track: null };
    const first = editor.findSilences(opts);
    const second = editor.findSilences(opts);
    expect(editor.searching).toBe(true);
    await waitFor(() => expect(answers).toHaveLength(2));
    answers[1](answer([{ start: 2, end: 3 }]));
    await second;
    answers[0](answer([{ start: 5, end: 6 }]));
    await first;
    expect(editor.trim.silences).toEqual([{ start: 2, end: 3, on: true }]);
    expect([editor.searching, editor.failed, editor.scanMade]).toEqual([false, false, true]);
    expect(actions()).toEqual(['silences']);
  });

  it('an export forgets the silences with the edits: the scan counts no more and one still running is dropped', async () => {
    const replies: ((e: Envelope) => void)[] = [];
    installFakeBridge(() => new Promise<Envelope>((done) => replies.push(done)));
    const editor = new TrimEditor(P, 10);
    const opts = { noise_db: -35, min_silence_s: 0.5, margin_s: 0.1, track: null };
    editor.silencePanel = true;
    const found = editor.findSilences(opts);
    await waitFor(() => expect(replies).toHaveLength(1));
    replies[0](answer([{ start: 2, end: 3 }]));
    await found;
    expect([editor.scanMade, editor.scanForgotten]).toEqual([true, false]);

    forgetEditState(P);
    expect(editor.trim.silences).toEqual([]);
    expect([editor.scanMade, editor.scanForgotten]).toEqual([false, true]);
    editor.forgetScan();
    expect([editor.scanMade, editor.scanForgotten, editor.silencePanel]).toEqual([false, false, false]);

    // Found again after the export; a scan running while the edits are forgotten leaves nothing behind.
    const again = editor.findSilences(opts);
    await waitFor(() => expect(replies).toHaveLength(2));
    replies[1](answer([{ start: 2, end: 3 }]));
    await again;
    expect(editor.trim.silences).toEqual([{ start: 2, end: 3, on: true }]);
    const late = editor.findSilences(opts);
    await waitFor(() => expect(replies).toHaveLength(3));
    forgetEditState(P);
    editor.forgetScan();
    replies[2](answer([{ start: 5, end: 6 }]));
    await late;
    expect([editor.trim.silences, editor.searching]).toEqual([[], false]);
  });

  it('a scan that found nothing still counts after other edits', async () => {
    installFakeBridge(() => answer([]));
    const editor = new TrimEditor(P, 10);
    await editor.findSilences({ noise_db: -35, min_silence_s: 0.5, margin_s: 0.1, track: null });
    expect(editor.removeAfter(6)).toBe(true);
    expect([editor.scanMade, editor.scanForgotten]).toEqual([true, false]);
  });

  it('marks a failed scan and leaves the silences', async () => {
    installFakeBridge(() => ({ ok: false, error: 'silence.failed' }));
    const editor = new TrimEditor(P, 10);
    await editor.findSilences({ noise_db: -35, min_silence_s: 0.5, margin_s: 0.1, track: null });
    expect([editor.searching, editor.failed]).toEqual([false, true]);
    expect(getEditState(P).trim).toBeNull();
  });

  it('bakes silences into gaps at the first sound edit, abandons a running scan, and undo brings them back', async () => {
    let reply: ((e: Envelope) => void) | null = null;
    installFakeBridge(() => new Promise<Envelope>((done) => (reply = done)));
    const editor = new TrimEditor(P, 10);
    const before: TrimState = { fragments: [{ start: 0, end: 10 }], silences: [{ start: 2, end: 3, on: true }, { start: 5, end: 6, on: false }], audio: null };
    setTrim(P, before);
    editor.silencePanel = true;
    const scan = editor.findSilences({ noise_db: -35, min_silence_s: 0.5, margin_s: 0.1, track: null });
    expect(editor.editSound((a) => ({ ...a, cuts: addSoundCut(a.cuts, 7) }))).toBe(true);
    expect([editor.searching, editor.silencePanel]).toEqual([false, false]);
    await waitFor(() => expect(reply).not.toBeNull());
    reply!(answer([{ start: 8, end: 9 }]));
    await scan;
    expect(pairs(editor.trim)).toEqual([[0, 2], [3, 10]]);
    expect(editor.trim.silences).toEqual([]);
    expect(editor.editSound((a) => ({ ...a, cuts: addSoundCut(a.cuts, 7.05) }))).toBe(false);
    undoTrim(P);
    expect(editor.trim).toEqual(before);
  });
});

describe('fit', () => {
  it('keeps what fits, remembers it, and changes nothing when nothing would be left', () => {
    const editor = new TrimEditor(P, 30);
    const fit = { good_s: 8, acceptable_s: 10, copy_s: 4, size_bytes: 1, discord: true };
    expect(editor.fitToTarget(fit)).toBe(8);
    expect(pairs(editor.trim)).toEqual([[0, 8]]);
    expect(editor.fitted).toBe(JSON.stringify([{ start: 0, end: 8 }]));
    expect(editor.fitToTarget({ ...fit, good_s: 0 })).toBeNull();
    expect(actions()).toEqual(['fit']);
  });
});
