/*
 * Three makers each build one stream by value, and media_of moves a list of them into an analysis.
 * Nothing is shared between calls, so a test can adjust its own copy, say the pix_fmt or bit_rate,
 * before wrapping it.
 */
#pragma once
// Hand-made analyses for the job-builder tests: streams with the facts the
// builders read, everything else left empty.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/media_info.h"

namespace brova::testing {

inline media::StreamInfo video_stream(std::uint32_t index, std::string codec, std::uint32_t width,
                                      std::uint32_t height) {
  media::StreamInfo stream;
  stream.index = index;
  stream.kind = media::StreamKind::video;
  stream.codec = std::move(codec);
  // Set before the writes below, which go through it.
  stream.video = media::VideoInfo{};
  stream.video->width = width;
  stream.video->height = height;
  // An 8-bit format: a ten-bit case has to overwrite it.
  stream.video->pix_fmt = "yuv420p";
  stream.video->time_base = "1/12800";
  return stream;
}

// Passing nullopt makes a stream with no codec named.
inline media::StreamInfo audio_stream(std::uint32_t index, std::optional<std::string> codec) {
  media::StreamInfo stream;
  stream.index = index;
  stream.kind = media::StreamKind::audio;
  stream.codec = std::move(codec);
  stream.audio = media::AudioInfo{};
  stream.audio->channels = 2;
  return stream;
}

inline media::StreamInfo other_stream(std::uint32_t index, media::StreamKind kind, std::string codec) {
  media::StreamInfo stream;
  stream.index = index;
  stream.kind = kind;
  stream.codec = std::move(codec);
  return stream;
}

// Stream indexes stay as given, neither renumbered nor checked for duplicates.
inline media::MediaInfo media_of(std::vector<media::StreamInfo> streams, std::optional<double> duration_s) {
  media::MediaInfo info;
  info.container = "mov,mp4,m4a,3gp,3g2,mj2";
  info.duration_s = duration_s;
  info.streams = std::move(streams);
  return info;
}

}  // namespace brova::testing
