#pragma once
// The records read from ffprobe's JSON ("-show_format -show_streams").
// Numbers that ffprobe prints as text stay text here; the media description
// converts them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace brova::media {

struct RawSideData {
  std::optional<double> rotation;
};

struct RawStream {
  std::uint32_t index = 0;
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::string> profile;
  std::optional<std::string> bit_rate;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> pix_fmt;
  std::optional<std::string> sample_aspect_ratio;
  std::optional<std::string> time_base;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::string> nb_frames;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_space;
  std::optional<std::int32_t> level;
  std::optional<std::string> field_order;
  std::optional<std::string> color_range;
  std::optional<std::uint32_t> channels;
  std::optional<std::string> channel_layout;
  std::optional<std::string> sample_rate;
  std::optional<std::string> sample_fmt;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::int64_t> disposition;
  std::vector<RawSideData> side_data_list;
  std::optional<std::string> start_time;
  std::optional<std::string> duration;
  std::optional<std::uint32_t> has_b_frames;
};

struct RawFormat {
  std::string format_name;
  std::string size;
  std::optional<std::string> duration;
  std::optional<std::string> start_time;
  std::optional<std::string> bit_rate;
};

struct RawProbe {
  std::optional<RawFormat> format;
  std::vector<RawStream> streams;
};

// Reads one ffprobe document. Members not listed in the records are skipped;
// a duplicate member, a wrong type or an out-of-range number anywhere makes
// the whole document unreadable (the error is the reader's message).
Result<RawProbe> parse_probe_json(std::string_view text);
// The same, of a document already parsed.
Result<RawProbe> read_probe_document(const json::Value& document);

}  // namespace brova::media
