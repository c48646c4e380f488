/*
 * Reads the numbers ffprobe writes as text and builds one record per stream and one for the whole
 * file. Both public entry points differ only in how the report is parsed and meet in
 * summarize_probe, which classifies the streams first, then decides on refusal, and reads the
 * file-wide numbers last. A text that is missing or unreadable generally costs its own field and
 * not the file; the file size is the exception.
 */
#include "media/summarize.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace brova::media {

// Refuses at the first character that is not a digit, so a second sign, a blank or a lone "+"
// gives null.
std::optional<std::uint64_t> read_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a digit 5 passes and gives the largest 64-bit number, while a digit 6
    // lowers the limit by one and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> read_decimal_u32(std::string_view text) {
  auto value = read_decimal_u64(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

namespace {

// For a plain decimal text (digits, an optional point, an optional exponent)
// that a double cannot hold: whether its size is below the range rather than
// above it, judged from the place of its first significant digit.
bool below_double_range(std::string_view text) {
  // In "0.001e-400" the point is at 1 and the first significant digit at 4, so place is -3, then
  // -403: below the range. "123e400" gives 2, then 402: above it.
  const auto e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const auto point = std::min(mantissa.find('.'), mantissa.size());
  const auto first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // 10 to this power is the first significant digit's place.
  long long place = first < point ? static_cast<long long>(point - first) - 1
                                  : -static_cast<long long>(first - point);
  if (e != std::string_view::npos) {
    std::string_view exponent = text.substr(e + 1);
    const bool negative = exponent.starts_with('-');
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.remove_prefix(1);
    // Capped while it grows, so that an exponent of many digits cannot overflow; only the sign of
    // the sum matters.
    long long value = 0;
    for (char c : exponent) value = std::min(value * 10 + (c - '0'), 1'000'000'000LL);  // digits only, as read
    place += negative ? -value : value;
  }
  return place < 0;
}

}  // namespace

std::optional<double> read_floating(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, and "nan(...)" is not a number word.
  if (text.empty() || text.front() == '+' || text.front() == '-' || text.find('(') != std::string_view::npos)
    return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Refuses leftovers, as in "25 " or "12abc". It can come before the range check because an
  // out-of-range number also has its end set past its last character.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero, as a correctly rounded reading would.
    value = below_double_range(text) ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_frame_rate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto slash = text->find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto num = read_floating(std::string_view(*text).substr(0, slash));
  auto den = read_floating(std::string_view(*text).substr(slash + 1));
  if (!num || !den) return std::nullopt;
  // The negated comparison refuses a NaN side too. "30000/1001" gives about 29.97, and "0/0" gives
  // null, not NaN.
  if (!(*num > 0) || !(*den > 0)) return std::nullopt;
  return *num / *den;
}

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Walks the map because its own lookup is case-sensitive; of keys differing only in case, the
// first in map order wins. The pointer leads into the map and lives no longer than it.
const std::string* find_tag(const std::map<std::string, std::string>& tags, std::string_view name) {
  for (const auto& [key, value] : tags)
    if (equals_ignoring_case(key, name)) return &value;
  return nullptr;
}

bool disposition_is_set(const RawStream& raw, const char* name) {
  auto it = raw.disposition.find(name);
  return it != raw.disposition.end() && it->second == 1;
}

std::optional<std::uint64_t> decimal_u64(const std::optional<std::string>& text) {
  return text ? read_decimal_u64(*text) : std::nullopt;
}

std::optional<double> floating(const std::optional<std::string>& text) {
  return text ? read_floating(*text) : std::nullopt;
}

// "HH:MM:SS.fraction", as Matroska's DURATION tag holds a stream's end.
std::optional<double> clock_seconds(std::string_view text) {
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto hours = read_decimal_u64(text.substr(0, first));
  auto minutes = read_decimal_u64(text.substr(first + 1, second - first - 1));
  auto rest = read_floating(text.substr(second + 1));
  if (!hours || !minutes || !rest) return std::nullopt;
  // Minutes and seconds are not held below 60: "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5, and
  // "00:90:00" gives 5400.
  return static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + *rest;
}

// The stream's own length: its duration, else (Matroska) its end time less its start.
std::optional<double> stream_length(const RawStream& raw) {
  std::optional<double> length = floating(raw.duration);
  if (!length) {
    const std::string* end = find_tag(raw.tags, "DURATION");
    // Tried only when the duration is missing or unreadable. An end of "00:00:10.5" with a start
    // of "0.5" gives 10 seconds; an unknown start counts as zero.
    if (auto at = end ? clock_seconds(*end) : std::nullopt) length = *at - floating(raw.start_time).value_or(0.0);
  }
  // read_floating accepts the words for infinity and not-a-number, and an end before the start
  // gives a negative value; none of these is a length.
  if (!length || !std::isfinite(*length) || *length < 0) return std::nullopt;
  return length;
}

// Null for the texts ffprobe prints when it does not know.
std::optional<std::string> known(const std::optional<std::string>& text, std::initializer_list<std::string_view> unknown) {
  if (!text) return std::nullopt;
  for (auto word : unknown)
    if (*text == word) return std::nullopt;
  return text;
}

std::uint16_t rotation_of(const RawStream& raw) {
  double angle = 0;
  auto side = std::find_if(raw.side_data_list.begin(), raw.side_data_list.end(),
                           [](const RawSideData& d) { return d.rotation.has_value(); });
  if (side != raw.side_data_list.end()) {
    // The display matrix turns counter-clockwise; the tag and our value are clockwise.
    angle = -*side->rotation;
  } else if (const std::string* tag = find_tag(raw.tags, "rotate")) {
    angle = read_floating(*tag).value_or(0.0);
  }
  const double rounded = std::round(angle);
  // Converting a double outside the integer's range is undefined, so NaN becomes 0 and values from
  // 2 to the power 63 on are held at the limits.
  std::int64_t whole = 0;
  if (std::isnan(rounded)) whole = 0;
  else if (rounded >= 9.2233720368547758e18) whole = std::numeric_limits<std::int64_t>::max();
  else if (rounded <= -9.2233720368547758e18) whole = std::numeric_limits<std::int64_t>::min();
  else whole = static_cast<std::int64_t>(rounded);
  // The remainder keeps its left side's sign: a matrix rotation of 90 gives -90 here, then 270.
  // The result lies in 0 to 359, so the narrowing cast loses nothing.
  std::int64_t degrees = whole % 360;
  if (degrees < 0) degrees += 360;
  return static_cast<std::uint16_t>(degrees);
}

VideoInfo video_info(const RawStream& raw, bool is_cover) {
  VideoInfo v;
  // Width and height must be set; classify_streams checks both before calling.
  v.width = *raw.width;
  v.height = *raw.height;
  // An attached cover is a picture, not footage, so its rates and frame count keep their defaults.
  if (!is_cover) {
    const auto average = parse_frame_rate(raw.avg_frame_rate);
    const auto nominal = parse_frame_rate(raw.r_frame_rate);
    // Without an average, a nominal rate that is the time base's own tick
    // rate (1000/1 where a browser's recorder times frames in Matroska's
    // milliseconds) tells how finely frames are timed, not how often.
    const auto tick = parse_frame_rate(raw.time_base);
    // Nominal 1000/1 with a time base of 1/1000 multiplies to 1, a tick rate; 25/1 gives 0.025 and
    // is kept. The tolerance absorbs rounding in the divisions.
    const bool nominal_is_tick = nominal && tick && std::abs(*nominal * *tick - 1) < 1e-9;
    v.fps = average ? average : nominal_is_tick ? std::nullopt : nominal;
    // Measured against the nominal rate: 29.97 to 30 differs by 0.1 percent and counts as
    // constant, 24 to 30 by 20 percent and counts as variable.
    v.variable_fps = average && nominal && std::abs(*average - *nominal) / *nominal > 0.005;
    v.frames = decimal_u64(raw.nb_frames);
  }
  v.time_base = raw.time_base;
  v.pix_fmt = raw.pix_fmt;
  v.rotation = rotation_of(raw);
  v.hdr = raw.color_transfer && (*raw.color_transfer == "smpte2084" || *raw.color_transfer == "arib-std-b67");
  v.color_transfer = raw.color_transfer;
  v.color_primaries = raw.color_primaries;
  v.color_space = raw.color_space;
  v.sample_aspect_ratio = known(raw.sample_aspect_ratio, {"0:1", "N/A"});
  if (raw.level && *raw.level > 0) v.level = raw.level;
  v.field_order = known(raw.field_order, {"unknown", ""});
  v.color_range = known(raw.color_range, {"unknown", ""});
  return v;
}

StreamKind kind_of(const std::optional<std::string>& codec_type) {
  if (!codec_type) return StreamKind::other;
  if (*codec_type == "video") return StreamKind::video;
  if (*codec_type == "audio") return StreamKind::audio;
  if (*codec_type == "subtitle") return StreamKind::subtitle;
  return StreamKind::other;
}

}  // namespace

StreamInfo classify_streams(const RawStream& raw) {
  StreamInfo s;
  s.index = raw.index;
  s.kind = kind_of(raw.codec_type);
  s.is_default = disposition_is_set(raw, "default");
  s.is_cover = disposition_is_set(raw, "attached_pic");
  // Missing details do not change the kind: a video stream without both dimensions, or an audio
  // stream without channels or a readable rate, is still listed as such.
  if (s.kind == StreamKind::video && raw.width && raw.height) s.video = video_info(raw, s.is_cover);
  if (s.kind == StreamKind::audio && raw.channels) {
    if (auto rate = raw.sample_rate ? read_decimal_u32(*raw.sample_rate) : std::nullopt) {
      s.audio = AudioInfo{*raw.channels, raw.channel_layout, *rate, raw.sample_fmt};
    }
  }
  s.codec = raw.codec_name;
  s.profile = raw.profile;
  s.bit_rate = decimal_u64(raw.bit_rate);
  s.start_time_s = floating(raw.start_time);
  s.duration_s = stream_length(raw);
  s.reorder_frames = raw.has_b_frames.value_or(0);
  if (const std::string* language = find_tag(raw.tags, "language"); language && *language != "und")
    s.language = *language;
  if (const std::string* title = find_tag(raw.tags, "title")) s.title = *title;
  return s;
}

namespace {

Result<MediaInfo, AnalysisError> summarize_probe(const Result<RawProbe>& probe) {
  if (!probe) return Err{analysis_error(AnalysisErrorKind::bad_output, probe.error())};
  if (!probe->format) return Err{analysis_error(AnalysisErrorKind::not_media)};
  const RawFormat& format = *probe->format;

  MediaInfo info;
  info.container = format.format_name;
  info.streams.reserve(probe->streams.size());
  for (const auto& raw : probe->streams) info.streams.push_back(classify_streams(raw));

  // A cover does not count, so a file with nothing else is refused. The check goes by kind alone,
  // even where a stream's details are unset.
  const bool usable = std::any_of(info.streams.begin(), info.streams.end(), [](const StreamInfo& s) {
    return s.kind == StreamKind::audio || (s.kind == StreamKind::video && !s.is_cover);
  });
  // The tty format is how ffmpeg reads plain text as a picture, so it would otherwise pass as
  // video.
  if (!usable || info.container == "tty") return Err{analysis_error(AnalysisErrorKind::not_media)};

  // Read from the raw streams because classify_streams does not carry the still_image flag over.
  const bool marked_still = std::any_of(probe->streams.begin(), probe->streams.end(), [](const RawStream& raw) {
    return raw.codec_type && *raw.codec_type == "video" && disposition_is_set(raw, "still_image");
  });
  if (!has_audio_stream(info)) {
    if (const StreamInfo* picture = picture_stream(info)) {
      // One sign is enough: the image2 format, a name such as "png_pipe", the flag, or exactly one
      // frame. An unknown frame count is no sign.
      const bool still = info.container == "image2" || info.container.ends_with("_pipe") || marked_still ||
                         picture->video->frames == std::optional<std::uint64_t>(1);
      if (still) return Err{analysis_error(AnalysisErrorKind::still_image)};
    }
  }

  // The size is the one number the summary cannot do without; the length, start and bit rate below
  // merely stay unset when unreadable.
  auto size = read_decimal_u64(format.size);
  if (!size) return Err{analysis_error(AnalysisErrorKind::bad_output, fmt::format("tamaño no válido: {}", format.size))};
  info.size_bytes = *size;
  info.duration_s = floating(format.duration);
  info.start_time_s = floating(format.start_time);
  info.bit_rate = decimal_u64(format.bit_rate);
  return info;
}

}  // namespace

Result<MediaInfo, AnalysisError> summarize_media(std::string_view probe_output) {
  return summarize_probe(parse_probe_json(probe_output));
}

Result<MediaInfo, AnalysisError> summarize_probe_document(const json::Value& probe_document) {
  return summarize_probe(read_probe_document(probe_document));
}

}  // namespace brova::media
