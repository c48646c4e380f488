// Pending edits per file path, shared by the task pages of one file so that
// a trim, a volume and a size target are exported together. Each file's
// record sits in its own signal, so a change to one file (a drag step among
// them) re-runs only what reads that file. Records are never changed in
// place: every write replaces the file's record.
import {
  DEFAULT_EDIT_STATE, historyLimit, type ChainId, type EditState, type HistoryEntry, type TrimState,
} from '../lib/edit';

class FileEdits {
  state = $state.raw<EditState>(DEFAULT_EDIT_STATE);

  constructor(state: EditState) {
    this.state = state;
  }
}

const files = new Map<string, FileEdits>();
const forgotten = new Map<string, number>();
/** Counts files gaining or losing a record: a reader of a file without one waits on it. */
let records = $state(0);

export function getEditState(path: string): EditState {
  const file = files.get(path);
  if (file) return file.state;
  void records;
  return DEFAULT_EDIT_STATE;
}

/** How many times the file's edits were forgotten (after exports): what was worked out for them counts no more. */
export function editGeneration(path: string): number {
  void records;
  return forgotten.get(path) ?? 0;
}

export function patchEditState(path: string, fields: Partial<EditState>): void {
  const file = files.get(path);
  if (file) {
    file.state = { ...file.state, ...fields };
    return;
  }
  files.set(path, new FileEdits({ ...DEFAULT_EDIT_STATE, ...fields }));
  records += 1;
}

function appended(history: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [...history.slice(-(historyLimit - 1)), entry];
}

export function setTrim(path: string, trim: TrimState | null, action?: string): void {
  const current = getEditState(path);
  const history = action ? appended(current.history, { value: current.trim, action }) : current.history;
  patchEditState(path, { trim, history });
}

export function pushHistory(path: string, value: TrimState | null, action: string): void {
  patchEditState(path, { history: appended(getEditState(path).history, { value, action }) });
}

export function undoTrim(path: string): void {
  const { history } = getEditState(path);
  const last = history.at(-1);
  if (!last) return;
  patchEditState(path, { trim: last.value, history: history.slice(0, -1) });
}

export function setMute(path: string, mute: boolean): void {
  patchEditState(path, { mute });
}

export function setVolume(path: string, volume: number): void {
  patchEditState(path, { volume });
}

export function chooseCompress(path: string, bytes: number | null): void {
  patchEditState(path, { compress: bytes, compressChosen: true });
}

/** Undoes one chain item; the history is left alone. */
export function removeChange(path: string, id: ChainId): void {
  const { trim } = getEditState(path);
  switch (id) {
    case 'trim':
      patchEditState(path, { trim: null });
      break;
    case 'silences':
      if (trim) patchEditState(path, { trim: { ...trim, silences: trim.silences.map((s) => ({ ...s, on: false })) } });
      break;
    case 'audio':
      if (trim) patchEditState(path, { trim: { ...trim, audio: null } });
      break;
    case 'volume':
      setVolume(path, 1);
      break;
    case 'mute':
      setMute(path, false);
      break;
    case 'compress':
      chooseCompress(path, null);
      break;
  }
}

/** After an export (or a close): even a file without a record counts a new generation, so that a page's own
 * proposal it exported (the compress page's default destination) is not offered again as if untouched. */
export function forgetEditState(path: string): void {
  const file = files.get(path);
  files.delete(path);
  forgotten.set(path, editGeneration(path) + 1);
  // Readers of the record read the default and wait for a new record from here on.
  if (file) file.state = DEFAULT_EDIT_STATE;
  records += 1;
}
