#include "media/analyze.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "ffmpeg/lossy_text.h"
#include "ffmpeg/runner.h"
#include "json/parse.h"
#include "json/record_reader.h"
#include "media/cut_short.h"
#include "media/file_checks.h"
#include "media/opus_head.h"
#include "media/summarize.h"
#include "queue/errors.h"

namespace brova::media {

std::vector<std::string> probe_args(const std::string& path, std::span<const std::uint8_t> head) {
  std::vector<std::string> args{"-v", "error"};
  if (has_wav_signature(head)) args.insert(args.end(), {"-f", "wav"});
  args.insert(args.end(), {"-print_format", "json", "-show_format", "-show_streams", path});
  return args;
}

AnalysisError classify_probe_error(std::string_view error_text, std::span<const std::uint8_t> head,
                                   std::optional<int> exit_code) {
  switch (queue::classify_ffmpeg_error(error_text)) {
    case queue::JobErrorKind::input_unavailable: return analysis_error(AnalysisErrorKind::in_use);
    case queue::JobErrorKind::corrupt:
      return analysis_error(looks_like_media(head) ? AnalysisErrorKind::damaged : AnalysisErrorKind::not_media);
    default: break;
  }
  const std::string code = exit_code ? fmt::format("Some({})", *exit_code) : std::string("None");
  return analysis_error(AnalysisErrorKind::exit_status, fmt::format("código de salida {}", code));
}

namespace {

// One ffprobe run with `extra` arguments before the path: the analysis and
// the run's output parsed (read once for everything it holds).
struct ProbeRun {
  MediaInfo info;
  json::Value document;
};

std::optional<std::int64_t> whole_number(const json::Value* value) {
  if (!value) return std::nullopt;
  auto number = json::read_i64(*value);
  if (!number) return std::nullopt;
  return *number;
}

// Calls `read(stream_index, item)` for each item of the "packets" of an
// ffprobe document whose stream it can tell; the others are left out.
template <typename Read>
void for_each_listed_packet(const json::Value& document, Read read) {
  const json::Value* list = document.is_object() ? document.find("packets") : nullptr;
  if (!list || !list->is_array()) return;
  for (const json::Value& item : list->as_array()) {
    if (!item.is_object()) continue;
    auto index = whole_number(item.find("stream_index"));
    if (!index || *index < 0 || *index > UINT32_MAX) continue;
    read(static_cast<std::uint32_t>(*index), item);
  }
}

// A time ffprobe writes in seconds (as text).
std::optional<double> listed_seconds(const json::Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return read_floating(value->as_string());
}

// Where each stream's last packet over `intervals` (ffprobe's
// "-read_intervals" text) ends: its time (its order's when a packet has
// none, as an AVI's reordered pictures) plus its length. Empty when the
// packets cannot be read.
std::map<std::uint32_t, double> listed_packet_ends(const ffmpeg::FfmpegRunner& runner, const std::string& path,
                                                   const std::string& intervals, std::chrono::nanoseconds limit) {
  const std::vector<std::string> args{"-v", "error", "-read_intervals", intervals, "-show_entries",
                                      "packet=stream_index,pts_time,dts_time,duration_time", "-print_format", "json",
                                      path};
  std::map<std::uint32_t, double> ends;
  auto run = ffmpeg::run_process(ffmpeg::RunSpec{limit, runner, "ffprobe", args, ffmpeg::kStderrLimit});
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

// ffprobe's interval text from `from` seconds on (0 at the least).
std::string interval_start(double from) { return fmt::format("{:.3f}%", std::max(from, 0.0)); }

// An FLV stores no stream's length, and the length in its header may be
// where its last packet starts (GStreamer's muxer writes that), a frame
// short of where its picture ends: every route that cuts at the file's
// length would lose the last frame's time. The packets of the last seconds
// say where each stream ends. Left as they are when they cannot be read.
void read_flv_ends(const ffmpeg::FfmpegRunner& runner, const std::string& path, MediaInfo& info,
                   std::chrono::nanoseconds limit) {
  if (!info.duration_s || !info.start_time_s) return;
  const auto ends = listed_packet_ends(runner, path, interval_start(*info.start_time_s + *info.duration_s - 2), limit);
  for (StreamInfo& stream : info.streams) {
    auto end = ends.find(stream.index);
    if (end == ends.end() || !stream.start_time_s || stream.duration_s) continue;
    stream.duration_s = std::max(end->second - *stream.start_time_s, 0.0);
  }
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
// listed too. The file lasts as long as its longest stream. A stream that
// cannot be read keeps its stated length.
void read_avi_ends(const ffmpeg::FfmpegRunner& runner, const std::string& path, MediaInfo& info,
                   std::chrono::nanoseconds limit) {
  if (!info.duration_s || !info.start_time_s) return;
  const auto ends = listed_packet_ends(runner, path, interval_start(*info.start_time_s + *info.duration_s - 2), limit);
  std::optional<double> file_end;
  for (StreamInfo& stream : info.streams) {
    if (!stream.start_time_s) continue;
    if (auto end = ends.find(stream.index); end != ends.end()) {
      stream.duration_s = std::max(end->second - *stream.start_time_s, 0.0);
    }
    if (stream.duration_s) file_end = std::max(file_end.value_or(0.0), *stream.start_time_s + *stream.duration_s);
  }
  if (file_end) info.duration_s = std::max(*file_end - *info.start_time_s, 0.0);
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
std::map<std::uint32_t, WholePackets> whole_packets(const ffmpeg::FfmpegRunner& runner, const std::string& path,
                                                    std::chrono::nanoseconds limit) {
  std::map<std::uint32_t, WholePackets> streams;
  std::error_code error;
  const auto file_size = std::filesystem::file_size(path, error);
  if (error) return streams;
  const std::vector<std::string> args{"-v", "quiet", "-show_entries",
                                      "packet=stream_index,pts_time,dts_time,duration_time,pos,size,flags",
                                      "-print_format", "json", path};
  auto run = ffmpeg::run_process(ffmpeg::RunSpec{limit, runner, "ffprobe", args, ffmpeg::kStderrLimit});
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

// A file cut short (a download or copy that stopped part way) still states
// its whole length, while only its first part can be read: every stream is
// as long as its whole packets run (a picture counts only those frames), and
// the file as long as its longest stream, so that plans, jobs and the checks
// of their results all work on the part that is there. A stream without a
// whole packet is left as stated: nothing of it can be judged.
void read_cut_short_ends(const ffmpeg::FfmpegRunner& runner, const std::string& path, MediaInfo& info,
                         std::chrono::nanoseconds limit) {
  if (!info.start_time_s || !ends_before_its_boxes(path)) return;
  const auto packets = whole_packets(runner, path, limit);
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

Result<ProbeRun, AnalysisError> run_analysis(const AppHandle& app, const std::string& path,
                                             const std::vector<std::string>& extra, std::chrono::nanoseconds limit) {
  const ffmpeg::FfmpegRunner runner = ffmpeg::ffmpeg_runner(app);
  // Looked up once: the head read and ffprobe read the very file checked.
  auto file = MediaFile::open(path);
  if (!file) return Err{analysis_error(file.error())};

  const std::string head_text = file->head();
  const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(head_text.data()), head_text.size());
  auto args = probe_args(file->tool_path().string(), head);
  args.insert(args.end() - 1, extra.begin(), extra.end());

  auto run = ffmpeg::run_process(ffmpeg::RunSpec{limit, runner, "ffprobe", args, ffmpeg::kStderrLimit});
  if (!run) return Err{analysis_error(AnalysisErrorKind::run_failed, run.error())};
  if (run->timed_out) {
    runner.log("ffprobe (tiempo agotado)", args, run->stderr_text);
    return Err{analysis_error(AnalysisErrorKind::run_failed, "tiempo agotado")};
  }

  auto document = json::parse(ffmpeg::lossy_utf8(run->stdout_bytes));
  auto summary = document ? summarize_probe_document(*document)
                          : Result<MediaInfo, AnalysisError>{
                                Err{analysis_error(AnalysisErrorKind::bad_output, std::move(document.error()))}};
  if (summary) {
    if (summary->container == "flv") read_flv_ends(runner, file->tool_path().string(), *summary, limit);
    if (summary->container == "avi") read_avi_ends(runner, file->tool_path().string(), *summary, limit);
    read_opus_pre_skips(runner, file->tool_path().string(), *summary, limit);
    read_cut_short_ends(runner, file->tool_path().string(), *summary, limit);
    return ProbeRun{std::move(*summary), std::move(*document)};
  }
  const auto kind = summary.error().kind;
  const bool reclassify = kind == AnalysisErrorKind::not_media || kind == AnalysisErrorKind::bad_output;
  if (!reclassify || run->exit_code == 0) return Err{summary.error()};

  runner.log("ffprobe", args, run->stderr_text);
  return Err{classify_probe_error(run->stderr_text, head, run->exit_code)};
}

// The "packets" of an ffprobe document; an item it cannot read is left out.
std::vector<ListedPacket> listed_packets(const json::Value& document) {
  std::vector<ListedPacket> packets;
  for_each_listed_packet(document, [&](std::uint32_t index, const json::Value& item) {
    ListedPacket packet{index, whole_number(item.find("pts")), whole_number(item.find("dts")), {}};
    if (const json::Value* flags = item.find("flags"); flags && flags->is_string()) packet.flags = flags->as_string();
    packets.push_back(std::move(packet));
  });
  return packets;
}

}  // namespace

Result<MediaInfo, AnalysisError> analyze_media(const AppHandle& app, const std::string& path,
                                               std::chrono::nanoseconds limit) {
  auto run = run_analysis(app, path, {}, limit);
  if (!run) return Err{run.error()};
  return std::move(run->info);
}

Result<AnalysisWithPackets, AnalysisError> analyze_media_with_packets(const AppHandle& app, const std::string& path,
                                                                      const std::string& intervals,
                                                                      std::chrono::nanoseconds limit) {
  auto run = run_analysis(
      app, path, {"-read_intervals", intervals, "-show_entries", "packet=stream_index,pts,dts,flags"}, limit);
  if (!run) return Err{run.error()};
  return AnalysisWithPackets{std::move(run->info), listed_packets(run->document)};
}

}  // namespace brova::media
