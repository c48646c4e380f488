/*
 * Builds MediaInfo values in memory, so the tests can try playback rules without a file or a tool
 * run. The stream builders fill the facts of one kind, video or audio, and media_of gathers their
 * results in the order given, under a fixed duration, start and size. Stream indexes come from the
 * caller and are not checked against the place in the list. Tests change single fields of the
 * result afterwards.
 */
#pragma once
// Small MediaInfo values for the playback tests.
#include <string>

#include "media/media_info.h"

namespace brova::playback::testing {

inline media::StreamInfo video_stream(std::uint32_t index, std::string codec, std::string pix_fmt = "yuv420p",
                                      std::uint32_t width = 1920, std::uint32_t height = 1080) {
  media::StreamInfo s;
  s.index = index;
  s.kind = media::StreamKind::video;
  s.codec = std::move(codec);
  media::VideoInfo v;
  v.width = width;
  v.height = height;
  v.fps = 30.0;
  v.pix_fmt = std::move(pix_fmt);
  s.video = v;
  return s;
}

inline media::StreamInfo audio_stream(std::uint32_t index, std::string codec, std::uint32_t channels = 2,
                                      bool is_default = false) {
  media::StreamInfo s;
  s.index = index;
  s.kind = media::StreamKind::audio;
  s.codec = std::move(codec);
  s.is_default = is_default;
  s.audio = media::AudioInfo{channels, std::nullopt, 48000, std::nullopt};
  return s;
}

inline media::StreamInfo cover_stream(std::uint32_t index) {
  // A cover keeps the kind video, so is_cover is what sets it apart from a film's picture.
  auto s = video_stream(index, "mjpeg", "yuvj420p", 300, 300);
  s.is_cover = true;
  return s;
}

inline media::MediaInfo media_of(std::initializer_list<media::StreamInfo> streams, std::string container = "mov,mp4") {
  media::MediaInfo info;
  info.container = std::move(container);
  info.duration_s = 10.0;
  info.start_time_s = 0.0;
  info.size_bytes = 1000;
  info.streams = streams;
  return info;
}

}  // namespace brova::playback::testing
