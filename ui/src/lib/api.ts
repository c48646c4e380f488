// Thin wrappers, one per native command: the command name and one argument
// object with camelCase keys. Answers are the native promise unchanged.
import { invoke, listen, type Release } from './bridge';
import { KEYED } from './i18n.svelte';
import type {
  ClipRecord, ClipsSettings, ClipsStatus, CompressPlanResult, JobUpdate, JoinIssue, MediaInfo,
  MediaOpenResult, Microphone, PlaybackStatus, PrepareResult, RecordedTake, Settings,
  SilenceOptions, SizePreset, TaskRecord, TaskRequest, TrashFailure, TrimFit, UiScale,
  VideoEncoderId, WaveformResult, Segment,
} from './types';

import { noteShown, onShownFile, requestPaths, withIdentities } from './shown';

export { convertFileSrc, listen } from './bridge';

/** An opening of `path`: its answer's identity goes with every later command on the path. */
async function opening<T>(path: string, answer: Promise<T>, info: (value: T) => MediaInfo): Promise<T> {
  const value = await answer;
  noteShown(path, info(value));
  return value;
}

export const EVENTS = {
  taskUpdate: 'task://update',
  queueUpdate: 'queue://update',
  playbackUpdate: 'playback://update',
  clipsStatus: 'clips://status',
  clipsSaved: 'clips://saved',
  clipsFailed: 'clips://failed',
  openTrim: 'brova://open-trim',
  actionFailed: 'brova://action-failed',
  openFile: 'brova://open-file',
  pageRestarted: 'brova://page-restarted',
} as const;

export const api = {
  analyze: (path: string) => opening(path, invoke<MediaInfo>('analyze', { path }), (info) => info),
  mediaOpen: (path: string) => opening(path, invoke<MediaOpenResult>('media_open', { path }), (opened) => opened.info),
  mediaPeek: (path: string) => opening(path, invoke<MediaOpenResult>('media_peek', { path }), (opened) => opened.info),
  playbackRelease: (path: string) => invoke<null>('playback_release', { path }),
  playbackPrepare: (path: string) => invoke<PlaybackStatus>('playback_prepare', onShownFile({ path })),
  playbackAudio: (path: string) => invoke<string>('playback_audio', onShownFile({ path })),
  thumbnail: (path: string, t: number, side: number) => invoke<string>('thumbnail', onShownFile({ path, t, side })),
  availableEncoders: () => invoke<VideoEncoderId[]>('available_encoders', {}),
  queueList: () => invoke<JobUpdate[]>('queue_list', {}),
  // With `output` (a name the user chose) the answer is for that file.
  taskPrepare: (request: TaskRequest, suffix: string, output?: string) =>
    invoke<PrepareResult>(
      'task_prepare',
      withIdentities(output === undefined ? { request, suffix } : { request, suffix, output }, requestPaths(request)),
    ),
  taskStart: (request: TaskRequest, output: string, overwrite: boolean) =>
    invoke<number>('task_start', withIdentities({ request, output, overwrite }, requestPaths(request))),
  tasksList: () => invoke<TaskRecord[]>('tasks_list', {}),
  taskCancel: (id: number) => invoke<boolean>('task_cancel', { id }),
  taskRetry: (id: number) => invoke<number>('task_retry', { id }),
  taskReveal: (id: number) => invoke<null>('task_reveal', { id }),
  taskOpen: (id: number) => invoke<null>('task_open', { id }),
  compressPresets: () => invoke<SizePreset[]>('compress_presets', {}),
  compressPlan: (path: string, targetBytes: number, keepSeconds: number | null) =>
    invoke<CompressPlanResult>('compress_plan', onShownFile({ path, targetBytes, keepSeconds })),
  convertCheck: (path: string) => invoke<string[]>('convert_check', onShownFile({ path })),
  joinCheck: (paths: string[]) => invoke<JoinIssue[]>('join_check', withIdentities({ paths }, paths)),
  trimFit: (path: string, targetBytes: number | null) => invoke<TrimFit>('trim_fit', onShownFile({ path, targetBytes })),
  previewFrame: (path: string, t: number) => invoke<string>('preview_frame', onShownFile({ path, t })),
  uiScale: () => invoke<UiScale | null>('ui_scale', {}),
  shareCopy: (path: string) => invoke<null>('share_copy', { path }),
  shareReveal: (path: string) => invoke<null>('share_reveal', { path }),
  shareDiscord: () => invoke<null>('share_discord', {}),
  silenceScan: (path: string, opts: SilenceOptions) => invoke<Segment[]>('silence_scan', onShownFile({ path, opts })),
  waveform: (path: string, track: number | null, buckets: number) =>
    invoke<WaveformResult>('waveform', onShownFile({ path, track, buckets })),
  pickFiles: (kind: 'media' | 'video', multiple: boolean, title: string, filterName: string) =>
    invoke<string[]>('pick_files', { kind, multiple, title, filterName }),
  /** `accept` names the dialog's button where choosing the name saves nothing yet. */
  pickSave: (path: string, title: string, accept?: string) =>
    invoke<string | null>('pick_save', accept === undefined ? { path, title } : { path, title, accept }),
  recordStart: (take: boolean) => invoke<string>('record_start', { take }),
  recordStop: () => invoke<RecordedTake>('record_stop', {}),
  recordLevel: () => invoke<number>('record_level', {}),
  settingsGet: () => invoke<Settings>('settings_get', {}),
  settingsSet: (value: Settings) => invoke<boolean>('settings_set', { value }),
  reportText: () => invoke<string>('report_text', {}),
  reportSave: (path: string) => invoke<null>('report_save', { path }),
  reportClear: () => invoke<boolean>('report_clear', {}),
  reportNewId: () => invoke<string>('report_new_id', {}),
  reportEmail: () => invoke<string>('report_email', {}),
  reportMail: (subject: string, body: string) => invoke<null>('report_mail', { subject, body }),
  settingsNotices: () => invoke<string[]>('settings_notices', {}),
  takeOpenRequest: () => invoke<string | null>('take_open_request', {}),
};

export const clipsApi = {
  status: () => invoke<ClipsStatus>('clips_status', {}),
  settingsGet: () => invoke<ClipsSettings>('clips_settings_get', {}),
  settingsSet: (settings: ClipsSettings) => invoke<null>('clips_settings_set', { settings }),
  saveNow: () => invoke<null>('clips_save_now', {}),
  trash: (paths: string[]) => invoke<TrashFailure[]>('clips_trash', { paths }),
  list: (limit: number) => invoke<ClipRecord[]>('clips_list', { limit }),
  pickFolder: () => invoke<string | null>('clips_pick_folder', {}),
  openFolder: () => invoke<null>('clips_open_folder', {}),
  microphones: () => invoke<Microphone[]>('clips_microphones', {}),
  micLevel: () => invoke<number>('clips_mic_level', {}),
  onStatus: (handler: (status: ClipsStatus) => void): Promise<Release> =>
    listen<ClipsStatus>(EVENTS.clipsStatus, handler),
  onSaved: (handler: (clip: ClipRecord) => void): Promise<Release> =>
    listen<ClipRecord>(EVENTS.clipsSaved, handler),
  /** A save that failed, from the hotkey, the tray or the page: its locale key. */
  onFailed: (handler: (key: string) => void): Promise<Release> => listen<string>(EVENTS.clipsFailed, handler),
};

/** The locale key of a rejected command: a string as it is (without the values sent after it), anything else the generic failure. */
export function errorKey(value: unknown): string {
  if (typeof value !== 'string') return 'queue.error.generic';
  return KEYED.exec(value)?.[1] ?? value;
}

/** The values a rejection's key came with for its text, by name ("queue.error.no_room?needed=N&free=M"); none when it came alone. */
export function errorTexts(value: unknown): Record<string, string> {
  const found = typeof value === 'string' ? KEYED.exec(value) : null;
  return Object.fromEntries(new URLSearchParams(found?.[2] ?? ''));
}

/** The figures among them, as numbers. */
export function errorFigures(value: unknown): Record<string, number> {
  const figures: Record<string, number> = {};
  for (const [name, text] of Object.entries(errorTexts(value))) {
    const figure = Number(text);
    if (text !== '' && Number.isFinite(figure)) figures[name] = figure;
  }
  return figures;
}

export interface Point {
  x: number;
  y: number;
}

/** A drag-and-drop position in physical window pixels, as CSS pixels of the zoomed page. */
export function scalePoint(position: Point, scale: number, zoom: number): Point {
  const divisor = scale > 0 && zoom > 0 ? scale * zoom : 1;
  return { x: position.x / divisor, y: position.y / divisor };
}
