// The trim page's changes to one file's trim state: each change is recorded
// as one undo step (a whole drag included), an answer of a silence scan that
// a newer scan or a sound edit overtook is dropped, and the fit is applied.
import { api } from './api';
import { initialTrim, keptPieces, totalLength, type Piece, type TrimAudio, type TrimState } from './edit';
import type { SoundSelection } from './timeline';
import {
  fitPieces, keptText, movePiece, placeMovedPiece, remapMovedPieces, removePiece, removeTimelineRange, sameTrim,
  hasSoundEdits, soundEdit,
} from './trim';
import type { SilenceOptions, TrimFit } from './types';
import { editGeneration, getEditState, pushHistory, setTrim } from '../stores/edit.svelte';

export class TrimEditor {
  selected = $state<number | null>(null);
  audioSel = $state<SoundSelection | null>(null);
  searching = $state(false);
  failed = $state(false);
  /** The edits (their generation) the last scan was made for; its silences go when they are forgotten. */
  private scanGeneration = $state<number | null>(null);
  silencePanel = $state(false);
  /** The kept segments right after a fit, to see whether they are still the fitted ones. */
  fitted = $state<string | null>(null);
  private scans = 0;
  private pending: { value: TrimState | null; action: string } | null = null;

  constructor(
    readonly path: string,
    readonly duration: number,
  ) {}

  get trim(): TrimState {
    return getEditState(this.path).trim ?? initialTrim(this.duration);
  }

  /** Records a change as one undo step; an equal state records nothing. */
  commit(next: TrimState, action: string): boolean {
    if (sameTrim(next, this.trim)) return false;
    setTrim(this.path, next, action);
    this.selected = null;
    this.audioSel = null;
    return true;
  }

  /** A gesture that changes the state step by step begins; it becomes one undo step at its first real change. */
  beginSteps(action: string): void {
    this.pending = { value: getEditState(this.path).trim, action };
  }

  step(next: TrimState): void {
    if (this.pending) {
      if (sameTrim(next, this.trim)) return;
      pushHistory(this.path, this.pending.value, this.pending.action);
      this.pending = null;
    }
    setTrim(this.path, next);
  }

  /** A slide records its undo step at its first move and stores every step as it comes. */
  beginSlide(): void {
    pushHistory(this.path, getEditState(this.path).trim, 'audio');
    this.pending = null;
  }

  slideStep(next: TrimState): void {
    setTrim(this.path, next);
  }

  /** The end of a drag: a gesture that changed nothing leaves no entry; slid sound before 0 is trimmed. */
  release(): void {
    this.pending = null;
    const trim = this.trim;
    const sel = this.audioSel;
    const audio = trim.audio;
    if (!audio || sel?.lane !== 'moved' || !(audio.moved[sel.index]?.at < 0)) return;
    const moved = placeMovedPiece(audio.moved, sel.index, audio.moved[sel.index].at);
    setTrim(this.path, { ...trim, audio: { ...audio, moved } });
    if (moved.length < audio.moved.length) this.audioSel = null;
  }

  /** Changes the sound edits, baking listed silences in first. */
  editSound(change: (audio: TrimAudio) => TrimAudio): boolean {
    const { next, baked } = soundEdit(this.trim, change);
    if (baked) {
      this.scans += 1;
      this.searching = false;
      this.silencePanel = false;
    }
    return this.commit(next, 'audio');
  }

  /** Replaces the pieces after a delete or a move, keeping moved sound with its pieces. */
  private replacePieces(fragments: Piece[], action: string): boolean {
    const trim = this.trim;
    if (fragments === trim.fragments) return false;
    const audio = trim.audio && trim.audio.moved.length > 0
      ? { ...trim.audio, moved: remapMovedPieces(trim.fragments, fragments, trim.audio.moved) }
      : trim.audio;
    return this.commit({ ...trim, fragments, audio }, action);
  }

  deleteSelected(): boolean {
    return this.selected !== null && this.replacePieces(removePiece(this.trim.fragments, this.selected), 'delete');
  }

  move(from: number, to: number): boolean {
    return this.replacePieces(movePiece(this.trim.fragments, from, to), 'move');
  }

  /** Keys I and O: remove the timeline before or after the playhead, unless nothing would be left. */
  removeBefore(playhead: number): boolean {
    return this.removeRange(0, playhead);
  }

  removeAfter(playhead: number): boolean {
    return this.removeRange(playhead, totalLength(this.trim.fragments));
  }

  private removeRange(a: number, b: number): boolean {
    const fragments = removeTimelineRange(this.trim.fragments, a, b);
    return fragments.length > 0 && this.commit({ ...this.trim, fragments }, 'edge');
  }

  /**
   * Whether a scan was made for the file's current edits. An export forgets
   * the edits and the silences found with them: the next opening of the panel
   * scans again.
   */
  get scanMade(): boolean {
    return this.scanGeneration !== null && this.scanGeneration === editGeneration(this.path);
  }

  /** The edits the last scan was made for were forgotten (an export): the panel closes with them. */
  get scanForgotten(): boolean {
    return this.scanGeneration !== null && !this.scanMade;
  }

  forgetScan(): void {
    this.scans += 1;
    this.searching = false;
    this.scanGeneration = null;
    this.silencePanel = false;
  }

  async findSilences(options: SilenceOptions): Promise<void> {
    const scan = ++this.scans;
    this.searching = true;
    this.failed = false;
    this.scanGeneration = editGeneration(this.path);
    try {
      const ranges = await api.silenceScan(this.path, options);
      if (scan !== this.scans || hasSoundEdits(this.trim)) return;
      const silences = ranges.map((r) => ({ start: r.start, end: r.end, on: true }));
      this.commit({ ...this.trim, silences }, 'silences');
    } catch {
      if (scan === this.scans) this.failed = true;
    } finally {
      if (scan === this.scans) this.searching = false;
    }
  }

  /** Keeps what fits the good length; the new timeline end, or null when nothing would be left. */
  fitToTarget(fit: TrimFit): number | null {
    const fragments = fitPieces(this.trim, fit);
    if (!fragments) return null;
    this.commit({ ...this.trim, fragments }, 'fit');
    this.fitted = keptText(this.trim);
    return totalLength(fragments);
  }

  keptLength(): number {
    return totalLength(keptPieces(this.trim));
  }
}
