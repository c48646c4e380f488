// Records that cross the boundary with the native side (snake_case fields,
// as the native side writes them).

export type Language = 'system' | 'es' | 'en';
export type DiscordTier = 'free' | 'nitro_basic' | 'nitro';
export type ClipsSource = 'game' | 'monitor';
export type ClipsQuality = '720p' | '1080p' | 'native';
export type VideoEncoderId = 'h264_nvenc' | 'h264_qsv' | 'h264_amf' | 'h264_mf' | 'open_h264';

export interface ClipsSettings {
  enabled: boolean;
  source: ClipsSource;
  monitor_idx: number;
  duration_s: number;
  quality: ClipsQuality;
  fps: number;
  cursor: boolean;
  mic: boolean;
  mic_device: string;
  mic_volume: number;
  hotkey: string;
  folder: string;
  sound: boolean;
  overlay: boolean;
  start_with_windows: boolean;
}

export interface ReportSettings {
  log: boolean;
  id: string;
}

export interface Settings {
  encoder: VideoEncoderId | null;
  clips: ClipsSettings;
  language: Language;
  discord_tier: DiscordTier;
  report: ReportSettings;
}

export interface SizePreset {
  id: string;
  label: string;
  size_bytes: number | null;
  discord: DiscordTier | null;
}

export type StreamKind = 'video' | 'audio' | 'subtitle' | 'other';

export interface VideoInfo {
  width: number;
  height: number;
  fps: number | null;
  variable_fps: boolean;
  frames: number | null;
  time_base: string | null;
  pix_fmt: string | null;
  rotation: number;
  hdr: boolean;
  color_transfer: string | null;
  color_primaries: string | null;
  color_space: string | null;
  sample_aspect_ratio: string | null;
  level: number | null;
  field_order: string | null;
  color_range: string | null;
}

export interface AudioInfo {
  channels: number;
  channel_layout: string | null;
  sample_rate: number;
  sample_fmt: string | null;
}

export interface StreamInfo {
  index: number;
  kind: StreamKind;
  codec: string | null;
  profile: string | null;
  bit_rate: number | null;
  language: string | null;
  title: string | null;
  is_default: boolean;
  is_cover: boolean;
  video: VideoInfo | null;
  audio: AudioInfo | null;
}

export interface MediaInfo {
  container: string;
  duration_s: number | null;
  start_time_s: number | null;
  size_bytes: number;
  bit_rate: number | null;
  streams: StreamInfo[];
  /** Which file was analysed, as it was then: sent back with every command on it. */
  identity?: string;
  /** In the `analyze` answer: its data ends before its own index says. */
  cut_short?: boolean;
}

export type TaskPage =
  | 'trim' | 'compress' | 'convert' | 'extract_audio' | 'convert_audio'
  | 'mute' | 'replace_audio' | 'add_music' | 'join' | 'rotate';

export interface MediaOpenResult {
  info: MediaInfo;
  tasks: TaskPage[];
  plays_directly: boolean;
  /** Its data ends before its own index says (a download or copy that stopped part way). */
  cut_short?: boolean;
}

export type PlaybackState = 'preparing' | 'ready' | 'failed';

export interface PlaybackStatus {
  source: string;
  state: PlaybackState;
  progress: number | null;
  file: string | null;
}

export interface WaveformResult {
  duration_s: number;
  peaks: number[];
}

export type JobState = 'pending' | 'running' | 'done' | 'failed' | 'cancelled';

export interface JobUpdate {
  id: number;
  state: JobState;
  output: string;
  progress: number | null;
  eta_s: number | null;
  error: string | null;
  stalled: boolean;
  recodes_video: boolean;
}

export interface Segment {
  start: number;
  end: number;
}
export type Range = Segment;

export interface MixTrack {
  path: string;
  volume: number;
  start?: number;
  from?: number;
  to?: number | null;
}

export interface MovedAudio {
  start: number;
  end: number;
  at: number;
}

export interface AudioEdit {
  mute_original?: boolean;
  moved?: MovedAudio[];
  gain?: number;
}

export type TaskRequest =
  | { kind: 'trim'; input: string; start: number; end: number; exact: boolean; fit_bytes?: number }
  | {
      kind: 'trim_segments';
      input: string;
      keep: Segment[];
      exact: boolean;
      mute?: boolean;
      audio?: AudioEdit;
      fit_bytes?: number;
    }
  | { kind: 'compress_cut'; input: string; target_bytes: number; keep: Segment[] | null; mute?: boolean; audio?: AudioEdit }
  | { kind: 'compress'; input: string; target_bytes: number; range?: Range }
  | { kind: 'convert'; input: string; max_compat: boolean }
  | { kind: 'extract'; input: string; format: 'm4a' | 'mp3' | 'wav'; track: number | null }
  | { kind: 'mute'; input: string }
  | { kind: 'replace_audio'; input: string; audio: string; track: number | null }
  | { kind: 'add_music'; input: string; tracks: MixTrack[]; original_volume?: number; original_cuts?: [number, number][] }
  | { kind: 'join'; inputs: string[] }
  | { kind: 'rotate'; input: string; turn: 'left90' | 'right90' | 'half'; recode: boolean };

export interface PrepareResult {
  output: string;
  recodes_video: boolean;
  /** A 10-bit picture is written in 8 bits. */
  lowers_picture_depth: boolean;
}

export type TaskState = 'active' | 'done' | 'failed' | 'cancelled';

export interface TaskRecord {
  id: number;
  kind: TaskRequest['kind'];
  input: string;
  output: string;
  state: TaskState;
  job: number | null;
  recodes_video: boolean;
  retrying: boolean;
  error: string | null;
  warning: string | null;
  output_bytes: number | null;
  target_bytes: number | null;
  via: 'smart' | 'exact' | 'recode' | 'copy' | null;
  encoder: string | null;
  stalled: boolean;
  /** One bar over all the task's jobs (0..1); null until its first job runs. A retry's bar starts again from 0. */
  progress: number | null;
  eta_s: number | null;
  /** The time left is unsure: told as about so much. */
  eta_rough?: boolean;
}

export type Quality = 'good' | 'acceptable' | 'noticeable';

export interface CompressPlanResult {
  width: number;
  height: number;
  fps: number;
  resized: boolean;
  fps_reduced: boolean;
  video_bitrate: number;
  audio_bitrate: number | null;
  quality: { quality: Quality; reason: 'resolution' | 'fps' | 'bitrate' | null };
}

export interface TrimFit {
  good_s: number;
  acceptable_s: number;
  copy_s: number;
  size_bytes: number;
  discord: boolean;
}

export interface JoinIssue {
  clip: number;
  key: string;
}

export interface SilenceOptions {
  noise_db: number;
  min_silence_s: number;
  margin_s: number;
  track: number | null;
}

export interface RecordedTake {
  path: string;
  duration_s: number;
}

export interface UiScale {
  scale: number;
  zoom: number;
}

export interface ClipsStatus {
  enabled: boolean;
  recording: boolean;
  paused: boolean;
  source: ClipsSource;
  target: string | null;
  buffer_seconds: number;
  buffer_mb: number;
  hdr: boolean;
  error: string | null;
}

export interface ClipRecord {
  path: string;
  name: string;
  game: string | null;
  created_at: number;
  duration_s: number;
  size_bytes: number;
  hevc: boolean;
}

export interface TrashFailure {
  path: string;
  key: string;
}

export interface Microphone {
  id: string;
  name: string;
}
