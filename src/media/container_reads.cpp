#include "media/container_reads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "ffmpeg/lossy_text.h"
#include "json/parse.h"
#include "media/listed_packets.h"
#include "media/opus_head.h"
#include "media/summarize.h"

namespace brova::media {
namespace {

// A time ffprobe writes in seconds (as text).
std::optional<double> listed_seconds(const json::Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return read_floating(value->as_string());
}

// Where each stream's last packet over `intervals` (ffprobe's
// "-read_intervals" text) ends: its time (its order's when a packet has
// none, as an AVI's reordered pictures) plus its length. Empty when the
// packets cannot be read.
std::map<std::uint32_t, double> listed_packet_ends(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input,
                                                   const std::string& intervals, std::chrono::nanoseconds limit) {
  const std::vector<std::string> args{"-v", "error", "-read_intervals", intervals, "-show_entries",
                                      "packet=stream_index,pts_time,dts_time,duration_time", "-print_format", "json"};
  std::map<std::uint32_t, double> ends;
  auto run = ffmpeg::run_probe(limit, runner, {args, input});
  if (!run || run->timed_out || run->exit_code != 0) return ends;
  auto document = json::parse(ffmpeg::lossy_utf8(run->stdout_bytes));
  if (!document) return ends;
  for_each_listed_packet(*document, [&](std::uint32_t index, const json::Value& item) {
    auto at = listed_seconds(item.find("pts_time"));
    if (!at) at = listed_seconds(item.find("dts_time"));
    auto length = listed_seconds(item.find("duration_time"));
    if (!at || !length || !std::isfinite(*at + *length)) return;
    auto [end, fresh] = ends.try_emplace(index, *at + *length);
    if (!fresh) end->second = std::max(end->second, *at + *length);
  });
  return ends;
}

// ffprobe's interval text for the last seconds of a file whose length is
// known: from 2 s before its end (0 at the least).
std::string last_seconds(const MediaInfo& info) {
  return fmt::format("{:.3f}%", std::max(*info.start_time_s + *info.duration_s - 2, 0.0));
}

// Where the longest stream whose start and length are known ends, after
// the file's start.
std::optional<double> longest_stream_end(const MediaInfo& info) {
  std::optional<double> file_end;
  for (const StreamInfo& stream : info.streams)
    if (stream.start_time_s && stream.duration_s)
      file_end = std::max(file_end.value_or(0.0), *stream.start_time_s + *stream.duration_s);
  if (!file_end) return std::nullopt;
  return std::max(*file_end - *info.start_time_s, 0.0);
}

// Sets each stream's length that its container does not state from where
// its last listed packet ends.
void fill_stream_lengths(MediaInfo& info, const std::map<std::uint32_t, double>& ends) {
  for (StreamInfo& stream : info.streams) {
    auto end = ends.find(stream.index);
    if (end == ends.end() || !stream.start_time_s || stream.duration_s) continue;
    stream.duration_s = std::max(end->second - *stream.start_time_s, 0.0);
  }
}

// An FLV stores no stream's length, and the length in its header may be
// where its last packet starts (GStreamer's muxer writes that), a frame
// short of where its picture ends: every route that cuts at the file's
// length would lose the last frame's time. The packets of the last seconds
// say where each stream ends.
void read_flv_ends(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                   std::chrono::nanoseconds limit) {
  if (!info.duration_s || !info.start_time_s) return;
  fill_stream_lengths(info, listed_packet_ends(runner, input, last_seconds(info), limit));
  // The file lasts at least as long as its picture is shown.
  if (const StreamInfo* picture = picture_stream(info); picture && picture->duration_s && picture->start_time_s) {
    info.duration_s = std::max(*info.duration_s, *picture->start_time_s + *picture->duration_s - *info.start_time_s);
  }
}

// An AVI's header states each stream's length as a count of its frames or
// blocks, and ffmpeg's muxer counts sound there that it never wrote (an MP3
// behind a picture with B-frames runs 24 to 72 ms past its last packet);
// PCM has none. The packets of the last seconds say where each stream
// really ends: seeking there puts every stream at its last packet at or
// before that time, so a sound that stopped long before the picture is
// listed too. A picture stored in decoding order is shown from its reorder
// delay on, as ffmpeg plays it (its packets' times are decoding times). The
// file lasts as long as its longest stream. A stream that cannot be read
// keeps its stated length.
void read_avi_ends(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                   std::chrono::nanoseconds limit) {
  if (!info.duration_s || !info.start_time_s) return;
  const auto ends = listed_packet_ends(runner, input, last_seconds(info), limit);
  const StreamInfo* picture = picture_stream(info);
  const double fps = picture ? picture->video->fps.value_or(0.0) : 0.0;
  const double shown_late = stores_picture_in_decoding_order(info) && fps > 0 ? picture->reorder_frames / fps : 0.0;
  for (StreamInfo& stream : info.streams) {
    if (!stream.start_time_s) continue;
    if (auto end = ends.find(stream.index); end != ends.end())
      stream.duration_s = std::max(end->second - *stream.start_time_s, 0.0);
    if (&stream == picture) *stream.start_time_s += shown_late;
  }
  if (auto end = longest_stream_end(info)) info.duration_s = *end;
}

// A Matroska or WebM file written live, as browsers and recorders write
// it, states no length and has no index; others state the time of their
// last block, a frame short of where their picture ends (GStreamer's
// muxer). A seek far past the end lands on the last cluster (read through
// the file where there is no index): its packets say where each stream
// ends. A stream's own stated length is kept.
void read_matroska_ends(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                        std::chrono::nanoseconds limit) {
  if (!info.start_time_s) return;
  fill_stream_lengths(info, listed_packet_ends(runner, input, "1000000000%", limit));
  if (auto end = longest_stream_end(info)) info.duration_s = std::max(info.duration_s.value_or(0.0), *end);
}

// How far each stream's whole packets go in a file whose data stops before
// its index says: the packets that end before the file does and that the
// reader did not find damaged. The reader hands over the packet the file's
// end cuts through with the bytes it got, so one that reaches the very end
// is taken as cut.
struct WholePackets {
  double end = 0;  // the latest time plus length
  std::uint64_t count = 0;
};

// Empty when the packets cannot be read.
std::map<std::uint32_t, WholePackets> whole_packets(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input,
                                                    std::chrono::nanoseconds limit) {
  std::map<std::uint32_t, WholePackets> streams;
  std::error_code error;
  const auto file_size = std::filesystem::file_size(input.path(), error);
  if (error) return streams;
  const std::vector<std::string> args{"-v", "quiet", "-show_entries",
                                      "packet=stream_index,pts_time,dts_time,duration_time,pos,size,flags",
                                      "-print_format", "json"};
  auto run = ffmpeg::run_probe(limit, runner, {args, input});
  if (!run || run->timed_out || run->exit_code != 0) return streams;
  auto document = json::parse(ffmpeg::lossy_utf8(run->stdout_bytes));
  if (!document) return streams;
  for_each_listed_packet(*document, [&](std::uint32_t index, const json::Value& item) {
    const json::Value* flags = item.find("flags");
    if (flags && flags->is_string() && flags->as_string().find('C') != std::string::npos) return;
    // ffprobe writes the byte position and size as text, as it writes times.
    const auto pos = listed_seconds(item.find("pos"));
    const auto size = listed_seconds(item.find("size"));
    if (!pos || !size || *pos < 0 || *pos + *size >= static_cast<double>(file_size)) return;
    auto at = listed_seconds(item.find("pts_time"));
    if (!at) at = listed_seconds(item.find("dts_time"));
    auto length = listed_seconds(item.find("duration_time"));
    if (!at || !length || !std::isfinite(*at + *length)) return;
    WholePackets& stream = streams[index];
    stream.end = stream.count == 0 ? *at + *length : std::max(stream.end, *at + *length);
    ++stream.count;
  });
  return streams;
}

}  // namespace

void read_container_facts(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                          std::chrono::nanoseconds limit) {
  if (info.container == "flv") read_flv_ends(runner, input, info, limit);
  if (info.container == "avi") read_avi_ends(runner, input, info, limit);
  if (info.container == "matroska,webm") read_matroska_ends(runner, input, info, limit);
  read_opus_pre_skips(runner, input, info, limit);
}

// A file cut short (a download or copy that stopped part way) still states
// its whole length, while only its first part can be read: every stream is
// as long as its whole packets run (a picture counts only those frames), and
// the file as long as its longest stream, so that plans, jobs and the checks
// of their results all work on the part that is there. A stream without a
// whole packet is left as stated: nothing of it can be judged.
void read_cut_short_ends(const ffmpeg::FfmpegRunner& runner, const files::ToolInput& input, MediaInfo& info,
                         std::chrono::nanoseconds limit) {
  if (!info.start_time_s) return;
  const auto packets = whole_packets(runner, input, limit);
  std::optional<double> file_end;
  for (StreamInfo& stream : info.streams) {
    auto found = packets.find(stream.index);
    if (found == packets.end() || !stream.start_time_s) continue;
    const double playable = std::max(found->second.end - *stream.start_time_s, 0.0);
    stream.duration_s = stream.duration_s ? std::min(*stream.duration_s, playable) : playable;
    if (stream.video && stream.video->frames) {
      stream.video->frames = std::min(*stream.video->frames, found->second.count);
    }
    file_end = std::max(file_end.value_or(0.0), *stream.start_time_s + *stream.duration_s);
  }
  if (!file_end) return;
  const double playable = std::max(*file_end - *info.start_time_s, 0.0);
  info.duration_s = info.duration_s ? std::min(*info.duration_s, playable) : playable;
}

}  // namespace brova::media
