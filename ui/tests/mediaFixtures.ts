// Analysis records for tests: a 1080p picture, a stream and a file, each
// with fields overridable.
import type { AudioInfo, MediaInfo, StreamInfo, VideoInfo } from '../src/lib/types';

export function video(over: Partial<VideoInfo> = {}): VideoInfo {
  return {
    width: 1920, height: 1080, fps: 30, variable_fps: false, frames: null, time_base: null, pix_fmt: null,
    rotation: 0, hdr: false, color_transfer: null, color_primaries: null, color_space: null,
    sample_aspect_ratio: null, level: null, field_order: null, color_range: null, ...over,
  };
}

export function stream(over: Partial<StreamInfo>): StreamInfo {
  return {
    index: 0, kind: 'video', codec: null, profile: null, bit_rate: null, language: null, title: null,
    is_default: false, is_cover: false, video: null, audio: null, ...over,
  };
}

export function info(streams: StreamInfo[], over: Partial<MediaInfo> = {}): MediaInfo {
  return { container: 'mov,mp4,m4a,3gp,3g2,mj2', duration_s: 12, start_time_s: 0, size_bytes: 1_536_000, bit_rate: null, streams, ...over };
}

export const stereo: AudioInfo = { channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: null };
