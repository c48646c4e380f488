/*
 * Answers questions about an analysed file by scanning its stream list, and writes the description
 * as compact JSON. append_media_info_json opens the outer object and passes one string down to
 * append_stream, which passes it on to append_video and append_audio. Each level has its own
 * ObjectWriter on that shared string and closes its brace on leaving scope, so text has to be
 * appended strictly in nesting order.
 */
#include "media/media_info.h"

#include <algorithm>

#include <fmt/format.h>

#include "json/write.h"

namespace brova::media {

const char* stream_kind_name(StreamKind kind) {
  switch (kind) {
    case StreamKind::video: return "video";
    case StreamKind::audio: return "audio";
    case StreamKind::subtitle: return "subtitle";
    case StreamKind::other: break;
  }
  return "other";
}

const StreamInfo* picture_stream(const MediaInfo& info) {
  for (const auto& s : info.streams)
    if (s.kind == StreamKind::video && !s.is_cover && s.video) return &s;
  return nullptr;
}

std::optional<double> start_in_file(const MediaInfo& info, const StreamInfo& stream) {
  if (!info.start_time_s || !stream.start_time_s) return std::nullopt;
  // A stream starting at 1.48 in a file starting at 1.40 gives 0.08 s.
  return *stream.start_time_s - *info.start_time_s;
}

bool stores_picture_in_decoding_order(const MediaInfo& info) {
  const StreamInfo* picture = picture_stream(info);
  return info.container == "avi" && picture && picture->reorder_frames > 0;
}

bool counts_in_frames(const MediaInfo& info) { return info.container == "avi"; }

bool is_ten_bit(const VideoInfo& video) { return video.pix_fmt && video.pix_fmt->find("10") != std::string::npos; }

const StreamInfo* preferred_audio_stream(const MediaInfo& info) {
  // Remembers the first audio stream as the fallback while the loop goes on looking for a default
  // one, so a default track in third place still wins over the first.
  const StreamInfo* first = nullptr;
  for (const auto& s : info.streams) {
    if (s.kind != StreamKind::audio) continue;
    if (s.is_default) return &s;
    if (!first) first = &s;
  }
  return first;
}

bool has_audio_stream(const MediaInfo& info) { return audio_stream_count(info) > 0; }

std::size_t audio_stream_count(const MediaInfo& info) {
  return static_cast<std::size_t>(
      std::count_if(info.streams.begin(), info.streams.end(), [](const auto& s) { return s.kind == StreamKind::audio; }));
}

namespace {

// Writes `"key":` preceded by a comma unless it is the first member.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // The object is complete only once the writer is destroyed; nothing else writes the closing
  // brace.
  ~ObjectWriter() { out_ += '}'; }
  // A copy would append a second closing brace to the same string.
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Returns the output string so the caller can append the value. Exactly one value must follow
  // before the next key, since the comma is written here: "width" then "height" gives
  // {"width":1920,"height":1080}.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    json::append_string(out_, name);
    out_ += ':';
    return out_;
  }
  // Callers holding a std::string or a C string wrap it in a string_view, because it converts
  // equally well to the parameter of either overload and the call would be ambiguous.
  void text(std::string_view name, std::string_view value) { json::append_string(key(name), value); }
  void text(std::string_view name, const std::optional<std::string>& value) {
    if (value) json::append_string(key(name), *value);
    else key(name) += "null";
  }
  void real(std::string_view name, std::optional<double> value) {
    if (value) json::append_double(key(name), *value);
    else key(name) += "null";
  }
  template <class Int>
  void integer(std::string_view name, std::optional<Int> value) {
    if (value) fmt::format_to(std::back_inserter(key(name)), "{}", *value);
    else key(name) += "null";
  }
  // An optional argument picks the overload above, which is the more specialised template;
  // wrapping the plain value therefore reaches that one and does not recurse.
  template <class Int>
  void integer(std::string_view name, Int value) { integer(name, std::optional<Int>(value)); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_video(std::string& out, const VideoInfo& v) {
  ObjectWriter w(out);
  w.integer("width", v.width);
  w.integer("height", v.height);
  w.real("fps", v.fps);
  w.boolean("variable_fps", v.variable_fps);
  w.integer("frames", v.frames);
  w.text("time_base", v.time_base);
  w.text("pix_fmt", v.pix_fmt);
  w.integer("rotation", v.rotation);
  w.boolean("hdr", v.hdr);
  w.text("color_transfer", v.color_transfer);
  w.text("color_primaries", v.color_primaries);
  w.text("color_space", v.color_space);
  w.text("sample_aspect_ratio", v.sample_aspect_ratio);
  w.integer("level", v.level);
  w.text("field_order", v.field_order);
  w.text("color_range", v.color_range);
}

void append_audio(std::string& out, const AudioInfo& a) {
  ObjectWriter w(out);
  w.integer("channels", a.channels);
  w.text("channel_layout", a.channel_layout);
  w.integer("sample_rate", a.sample_rate);
  w.text("sample_fmt", a.sample_fmt);
}

// The stream's start_time_s, duration_s, reorder_frames and pre_skip are not written, so a
// description rebuilt from this JSON lacks them.
void append_stream(std::string& out, const StreamInfo& s) {
  ObjectWriter w(out);
  w.integer("index", s.index);
  w.text("kind", std::string_view(stream_kind_name(s.kind)));
  w.text("codec", s.codec);
  w.text("profile", s.profile);
  w.integer("bit_rate", s.bit_rate);
  w.text("language", s.language);
  w.text("title", s.title);
  w.boolean("is_default", s.is_default);
  w.boolean("is_cover", s.is_cover);
  if (s.video) append_video(w.key("video"), *s.video);
  else w.key("video") += "null";
  if (s.audio) append_audio(w.key("audio"), *s.audio);
  else w.key("audio") += "null";
}

}  // namespace

void append_media_info_json(std::string& out, const MediaInfo& info) {
  ObjectWriter w(out);
  w.text("container", std::string_view(info.container));
  w.real("duration_s", info.duration_s);
  w.real("start_time_s", info.start_time_s);
  w.integer("size_bytes", info.size_bytes);
  w.integer("bit_rate", info.bit_rate);
  // This is the same string as `out`, so the whole array must be finished before `w` writes
  // another key.
  std::string& streams = w.key("streams");
  streams += '[';
  for (std::size_t i = 0; i < info.streams.size(); ++i) {
    if (i) streams += ',';
    append_stream(streams, info.streams[i]);
  }
  streams += ']';
  // Unlike the other members, a missing identity is left out altogether and not written as null.
  if (info.identity) w.text("identity", std::string_view(files::stamp_text(*info.identity)));
}

std::string media_info_json(MediaInfo info) {
  std::string out;
  // The writer lives inside this call, so its closing brace is in `out` before the return below.
  append_media_info_json(out, info);
  return out;
}

}  // namespace brova::media
