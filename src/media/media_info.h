#pragma once
// What analysis says about one file: the container and its streams, with the
// picture and sound facts the rest of the program works with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/file_stamp.h"

namespace brova::media {

enum class StreamKind { video, audio, subtitle, other };

const char* stream_kind_name(StreamKind kind);

struct VideoInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> fps;
  bool variable_fps = false;
  std::optional<std::uint64_t> frames;
  std::optional<std::string> time_base;
  std::optional<std::string> pix_fmt;
  std::uint16_t rotation = 0;  // clockwise, 0..359
  bool hdr = false;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_space;
  std::optional<std::string> sample_aspect_ratio;
  std::optional<std::int32_t> level;
  std::optional<std::string> field_order;
  std::optional<std::string> color_range;

  bool operator==(const VideoInfo&) const = default;
};

struct AudioInfo {
  std::uint32_t channels = 0;
  std::optional<std::string> channel_layout;
  std::uint32_t sample_rate = 0;
  std::optional<std::string> sample_fmt;

  bool operator==(const AudioInfo&) const = default;
};

struct StreamInfo {
  std::uint32_t index = 0;
  StreamKind kind = StreamKind::other;
  std::optional<std::string> codec;
  std::optional<std::string> profile;
  std::optional<std::uint64_t> bit_rate;
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool is_default = false;
  bool is_cover = false;
  std::optional<VideoInfo> video;
  std::optional<AudioInfo> audio;
  // The stream's first time as its container counts (the file's start
  // time is the earliest of them). Known only from a fresh analysis: the
  // page never sees it.
  std::optional<double> start_time_s;
  // How long the stream itself runs, which may differ from the file's
  // length (a sound that ends before the picture or outlasts it). The page
  // never sees it either.
  std::optional<double> duration_s;
  // How many frames a picture's decoder holds back to reorder them (its
  // B-frames); internal too.
  std::uint32_t reorder_frames = 0;
  // The samples at 48 kHz an Opus decoder drops at the stream's start (its
  // header's pre-skip); 0 for other codecs. Internal too.
  std::uint32_t pre_skip = 0;

  bool operator==(const StreamInfo&) const = default;
};

struct MediaInfo {
  std::string container;
  std::optional<double> duration_s;
  std::optional<double> start_time_s;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> bit_rate;
  std::vector<StreamInfo> streams;
  // The very file analysed, as it was then; none for a description made
  // without a file. The page sends it back with every command on the file.
  std::optional<files::FileStamp> identity;

  bool operator==(const MediaInfo&) const = default;
};

// The picture stream: the first video stream that is not a cover picture and
// has picture facts. Nullptr when the file has none.
const StreamInfo* picture_stream(const MediaInfo& info);

// The sound stream chosen where one track is needed: the first default audio
// stream, else the first audio stream, else none.
const StreamInfo* preferred_audio_stream(const MediaInfo& info);

bool has_audio_stream(const MediaInfo& info);
// How many sound tracks the file holds.
std::size_t audio_stream_count(const MediaInfo& info);

// How long after the file's start `stream` starts (its container's times);
// none when either start is unknown.
std::optional<double> start_in_file(const MediaInfo& info, const StreamInfo& stream);

// Whether the file stores its picture in decoding order without display
// times: an AVI whose picture has B-frames. ffmpeg times each decoded frame
// by the packet that let it out, so it shows such a picture late by its
// reorder delay, and a player built on it shows the file that way.
bool stores_picture_in_decoding_order(const MediaInfo& info);

// Whether a picture holds 10 bits a sample: its pixel format's name says
// "10" ("yuv420p10le", "p010le").
bool is_ten_bit(const VideoInfo& video);

// Whether the file times its streams by their frames' and packets' numbers
// (an AVI: 1/25 s for a picture at 25 per second, 24 ms for MP3 sound), too
// coarse to place a cut between them.
bool counts_in_frames(const MediaInfo& info);

// Appends the compact JSON object of `info` (every member, null for none).
void append_media_info_json(std::string& out, const MediaInfo& info);

// The JSON answer of the `analyze` command.
std::string media_info_json(MediaInfo info);

}  // namespace brova::media
