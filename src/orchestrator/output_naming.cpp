/*
 * Decides what a task's output is called, which container suits it and whether its picture is
 * encoded again. output_extension picks a container from the request and the analysed streams,
 * default_output_path builds the proposed name around it, and container_refusal judges the name
 * finally chosen. recodes_video answers from the request alone, planned_recodes_video also from
 * the smart-cut plans. These functions lean on the same tests (smart_cut_possible,
 * turns_by_metadata, join_compatible, copy_keeps_picture_order), so a rule changed in one usually
 * has to be followed in the others. Analyses stand in the order of request_inputs, and nothing is
 * remembered between calls.
 */
#include "orchestrator/output_naming.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/args.h"
#include "files/free_path.h"
#include "files/path_rules.h"
#include "orchestrator/editing_seams.h"
#include "platform/folders.h"
#include "tasks/audio_stream.h"
#include "tasks/copied_picture.h"
#include "tasks/convert_jobs.h"
#include "tasks/rotate_jobs.h"

namespace brova::orchestrator {
namespace {

using tasks::CommandError;
using tasks::TaskError;
using tasks::TaskErrorKind;
using tasks::TaskKind;

// Positions count from 0, so 1 stands for the second input.
CommandError missing_analysis(std::size_t position) {
  return tasks::generic_error(fmt::format("falta el análisis {}", position));
}

// The result is a view into the caller's text, which has to outlive it. A text of blanks alone
// comes back empty, which output_file_name takes as no suffix.
std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string input_of(const tasks::TaskRequest& request) {
  auto inputs = request_inputs(request);
  // A join may have no inputs; it then gives an empty path instead of reading past the list.
  return inputs.empty() ? std::string() : inputs.front();
}

// AVI and MPEG program streams store pictures in decoding order, often
// without their display times, and Matroska refuses a copied packet without
// one ("unknown timestamp"), while the MP4 family reorders them itself. So a
// copy of such a file's picture goes into an MP4 or MOV where one holds its
// streams, and into Matroska only where neither does.
bool pictures_may_lack_times(const media::MediaInfo& info) {
  return info.container == "avi" || info.container == "mpeg";
}

std::string copied_picture_extension(const std::string& input, const media::MediaInfo& info,
                                     const std::vector<std::optional<std::string>>& codecs) {
  std::string ext = copy_extension(input, true, codecs);
  // Only the Matroska fallback is exchanged; an input extension that holds the codecs is kept.
  // When no MP4-family container fits either, value_or leaves mkv in place.
  if (ext == "mkv" && pictures_may_lack_times(info)) ext = ffmpeg::mp4_family_copy_extension(codecs).value_or(ext);
  return ext;
}

std::string trim_extension(const std::string& input, const media::MediaInfo& info, bool exact) {
  const auto* video = media::picture_stream(info);
  // An exact cut, or a picture that cannot be cut smartly, is encoded as a whole, and so goes into
  // MP4 whatever the input was. A file with sound only passes this line unless the cut is exact,
  // and is copied.
  if (exact || (video && !smart_cut_possible(info))) return "mp4";
  auto list = stream_copy_codecs(info);
  if (list.has_video) return copied_picture_extension(input, info, list.codecs);
  return copy_extension(input, false, list.codecs);
}

std::string trim_segments_extension(const std::string& input, const media::MediaInfo& info) {
  // With a picture the answer is MP4 even where the segments could be copied. Without one, two or
  // more sound streams need a container that holds several, hence Matroska audio.
  if (media::picture_stream(info)) return "mp4";
  auto audio_streams = std::count_if(info.streams.begin(), info.streams.end(),
                                     [](const auto& s) { return s.kind == media::StreamKind::audio; });
  return audio_streams >= 2 ? "mka" : ffmpeg::audio_only_extension(input);
}

Result<std::string, CommandError> replace_audio_extension(const tasks::ReplaceAudioRequest& r, const Analyses& analyses) {
  // Index 0 is there because output_extension has already refused empty analyses; the second
  // file's analysis is checked below.
  const auto* video = media::picture_stream(analyses[0]);
  if (!video) return Err{tasks::task_error(TaskErrorKind::no_video)};
  if (analyses.size() < 2) return Err{missing_analysis(1)};
  auto audio = tasks::pick_audio_stream(analyses[1], r.track);
  if (!audio) return Err{CommandError(audio.error())};
  std::optional<std::string> codec = (*audio)->codec;
  // A sound the input's container does not take is replaced by that container's default codec, and
  // the extension is then chosen for the replacement, not for the codec of the added file.
  if (!ffmpeg::audio_fits_container(codec, r.input)) codec = std::string(ffmpeg::default_audio_codec(r.input));
  return copied_picture_extension(r.input, analyses[0], {video->codec, codec});
}

Result<std::string, CommandError> join_extension(const tasks::JoinRequest& r, const Analyses& analyses) {
  const auto& first = analyses[0];
  const std::string input = r.inputs.empty() ? std::string() : r.inputs.front();
  const auto* video = media::picture_stream(first);
  // The first piece decides the kind of output: without a picture there, the join is treated as
  // sound only.
  if (first.streams.empty() || !video) return ffmpeg::audio_only_extension(input);
  auto compatible = join_compatible(analyses);
  if (!compatible) return Err{compatible.error()};
  // Pieces that cannot be joined by copy are encoded again, so the input's container no longer
  // matters.
  if (!*compatible) return std::string("mp4");
  std::vector<std::optional<std::string>> codecs{video->codec};
  // One sound stream of the first piece is weighed, not all of them: an unusual codec in a second
  // track does not change the container.
  if (const auto* audio = media::preferred_audio_stream(first)) codecs.push_back(audio->codec);
  return copied_picture_extension(input, first, codecs);
}

}  // namespace

// The order is a contract: with_request_inputs writes paths back in the same order, and analyses
// are indexed by it, so for a replaced sound 0 is the video and 1 the audio file. A request type
// with more than one file needs its own branch in both functions; the last branch takes `input`
// alone.
std::vector<std::string> request_inputs(const tasks::TaskRequest& request) {
  return std::visit(
      [](const auto& r) -> std::vector<std::string> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, tasks::JoinRequest>) {
          return r.inputs;
        } else if constexpr (std::is_same_v<R, tasks::ReplaceAudioRequest>) {
          return {r.input, r.audio};
        } else if constexpr (std::is_same_v<R, tasks::AddMusicRequest>) {
          std::vector<std::string> inputs{r.input};
          for (const auto& track : r.tracks) inputs.push_back(track.path);
          return inputs;
        } else {
          return {r.input};
        }
      },
      request);
}

// Works on its own copy of the request. With fewer paths than fields the remaining fields keep
// their old values, and surplus paths are ignored: for a video with two music tracks and two paths
// given, the video and the first track change.
tasks::TaskRequest with_request_inputs(tasks::TaskRequest request, const std::vector<std::string>& inputs) {
  std::size_t next = 0;
  auto take = [&](std::string& field) {
    if (next < inputs.size()) field = inputs[next++];
  };
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, tasks::JoinRequest>) {
          for (auto& input : r.inputs) take(input);
        } else if constexpr (std::is_same_v<R, tasks::ReplaceAudioRequest>) {
          take(r.input);
          take(r.audio);
        } else if constexpr (std::is_same_v<R, tasks::AddMusicRequest>) {
          take(r.input);
          for (auto& track : r.tracks) take(track.path);
        } else {
          take(r.input);
        }
      },
      request);
  return request;
}

// For "/v/clip.mov", suffix " cut " and extension ".mp4" the result is "/v/clip (cut).mp4"; with
// an empty suffix it is "/v/clip.mp4". The output always lands in the input's folder, and a path
// without a file name gets the stem "video".
std::filesystem::path output_file_name(const std::filesystem::path& input, std::string_view suffix,
                                       std::string_view extension) {
  const std::string name = input.filename().string();
  std::string stem = "video";
  // The input's own bytes: a name that is not UTF-8 keeps them.
  if (!name.empty()) stem = std::string(files::split_file_name(name).stem);
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  // Trimmed before it is tested for emptiness, so a suffix of spaces does not leave empty brackets
  // in the name.
  suffix = trim_blanks(suffix);
  // A long input's stem gives way, so that the proposal is a name that fits.
  const std::string tail = suffix.empty() ? fmt::format(".{}", extension) : fmt::format(" ({}).{}", suffix, extension);
  return input.parent_path() / files::fitted_name(stem, tail);
}

Result<std::string, CommandError> output_extension(const tasks::TaskRequest& request, const Analyses& analyses,
                                                   const ffmpeg::ToolFacts& facts) {
  // The cases below read analyses[0] freely, which rests on this check.
  if (analyses.empty()) return Err{missing_analysis(0)};
  const auto& first = analyses[0];
  const std::string input = input_of(request);
  switch (tasks::task_kind(request)) {
    case TaskKind::trim: return trim_extension(input, first, std::get<tasks::TrimRequest>(request).exact);
    case TaskKind::trim_segments: return trim_segments_extension(input, first);
    case TaskKind::compress_cut:
    case TaskKind::compress:
    case TaskKind::convert: return std::string("mp4");
    case TaskKind::extract:
      return std::string(tasks::extract_format_name(std::get<tasks::ExtractRequest>(request).format));
    case TaskKind::mute: {
      const auto* video = media::picture_stream(first);
      if (!video) return Err{tasks::task_error(TaskErrorKind::no_video)};
      // Only the picture's codec is weighed, since the sound is left out and cannot rule a
      // container out.
      return copied_picture_extension(input, first, {video->codec});
    }
    case TaskKind::replace_audio:
      return replace_audio_extension(std::get<tasks::ReplaceAudioRequest>(request), analyses);
    case TaskKind::add_music: {
      const auto* video = media::picture_stream(first);
      if (first.streams.empty() || !video) return ffmpeg::audio_only_extension(input);
      // The sound is counted with the default codec of the input's container, not with the codec
      // it has now.
      return copied_picture_extension(input, first, {video->codec, std::string(ffmpeg::default_audio_codec(input))});
    }
    case TaskKind::join: return join_extension(std::get<tasks::JoinRequest>(request), analyses);
    case TaskKind::rotate: {
      // A picture turned for real.
      if (!tasks::turns_by_metadata(std::get<tasks::RotateRequest>(request), first)) return std::string("mp4");
      auto list = stream_copy_codecs(first);
      auto ext = copied_picture_extension(input, first, list.codecs);
      // A rotation by metadata is proposed only in these four containers; any other, a kept "ts"
      // for instance, gives way to Matroska.
      if (ext != "mp4" && ext != "m4v" && ext != "mov" && ext != "mkv") ext = "mkv";
      // This ffmpeg turns only MP4-family files by metadata: propose the one
      // that holds every stream (MOV for ProRes or PCM), else the picture;
      // where none does, the rotation is refused as needing a re-encode.
      if (!facts.has_display_rotation() && ext == "mkv") {
        auto fitting = ffmpeg::mp4_family_copy_extension(list.codecs);
        // A sound that neither copies is encoded: then the picture decides.
        if (!fitting && list.has_video) fitting = ffmpeg::mp4_family_copy_extension(std::span(list.codecs).first(1));
        // When not even the picture fits an MP4-family file, mkv stays as the proposal.
        ext = fitting.value_or(ext);
      }
      return ext;
    }
  }
  // No task kind gets here; it answers a value outside the enum.
  return Err{missing_analysis(0)};
}

Result<std::filesystem::path, CommandError> default_output_path(const tasks::TaskRequest& request,
                                                                const Analyses& analyses, std::string_view suffix,
                                                                const ffmpeg::ToolFacts& facts) {
  const std::string input = input_of(request);
  auto extension = output_extension(request, analyses, facts);
  if (!extension) return Err{extension.error()};
  switch (tasks::task_kind(request)) {
    case TaskKind::convert:
    case TaskKind::extract: {
      // A new format usually brings a new extension, so the plain name is tried first.
      // "/v/clip.mkv" converts to "/v/clip.mp4", but "/v/clip.mp4" would name itself and gets the
      // suffix.
      auto plain = output_file_name(input, "", *extension);
      if (same_path(plain, input)) return output_file_name(input, suffix, *extension);
      return plain;
    }
    case TaskKind::compress_cut:
    case TaskKind::compress: {
      const std::uint64_t target = tasks::task_kind(request) == TaskKind::compress
                                       ? std::get<tasks::CompressRequest>(request).target_bytes
                                       : std::get<tasks::CompressCutRequest>(request).target_bytes;
      // A megabyte is 1,000,000 bytes here, so a target of 25,000,000 hands over 25. The size
      // stands in the brackets in place of the caller's suffix.
      const auto megabytes = ffmpeg::format_arg_number(static_cast<double>(target) / 1'000'000.0);
      return output_file_name(input, fmt::format("{} MB", megabytes), *extension);
    }
    default: return output_file_name(input, suffix, *extension);
  }
}

CodecList stream_copy_codecs(const media::MediaInfo& info) {
  CodecList list;
  if (const auto* video = media::picture_stream(info)) {
    list.has_video = true;
    // The picture's codec goes in before any sound: the rotate case takes first(1) of this list as
    // the picture. Subtitles and other streams are not listed.
    list.codecs.push_back(video->codec);
  }
  for (const auto& stream : info.streams) {
    if (stream.kind == media::StreamKind::audio) list.codecs.push_back(stream.codec);
  }
  return list;
}

std::string copy_extension(const std::filesystem::path& input, bool has_video,
                           const std::vector<std::optional<std::string>>& codecs) {
  const std::string ext = ffmpeg::lower_extension(input);
  // One codec that is unknown or not taken is enough to give up the input's extension. An empty
  // list fits everything, so the extension is then kept.
  const bool all_fit = std::all_of(codecs.begin(), codecs.end(), [&](const auto& codec) {
    return codec && ffmpeg::container_takes_copy(ext, *codec);
  });
  // The extension was lowered above, so "CLIP.MKV" answers "mkv". A file without one falls through
  // to Matroska.
  if (!ext.empty() && all_fit) return ext;
  return has_video ? "mkv" : "mka";
}

namespace {

// Whether the task copies the picture of its first file, at least in part.
bool copies_picture(const tasks::TaskRequest& request, const Analyses& analyses) {
  // Reads analyses[0] without a check, so callers have to rule out empty analyses first; both
  // callers in this file do.
  return std::visit(
      [&](const auto& r) -> bool {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, tasks::TrimRequest> || std::is_same_v<R, tasks::TrimSegmentsRequest>) {
          // Only a cut at key frames copies; any other encodes the picture.
          return !r.exact && smart_cut_possible(analyses[0]);
        } else if constexpr (std::is_same_v<R, tasks::ConvertRequest>) {
          // A picture the MP4 remux cannot copy is refused by the convert
          // itself (cannot_remux), which names the true reason.
          auto blockers = tasks::find_convert_blockers(analyses[0]);
          return tasks::converts_by_copy(r, analyses[0]) && blockers && blockers->empty();
        } else if constexpr (std::is_same_v<R, tasks::RotateRequest>) {
          return tasks::turns_by_metadata(r, analyses[0]);
        } else if constexpr (std::is_same_v<R, tasks::JoinRequest>) {
          auto compatible = join_compatible(analyses);
          // A comparison that failed counts as no copy; the error itself is reported by the other
          // users of join_compatible.
          return compatible && *compatible;
        } else {
          // Every kind not named here or above, such as compress or extract, gives false whatever
          // the file holds.
          return (std::is_same_v<R, tasks::MuteRequest> || std::is_same_v<R, tasks::ReplaceAudioRequest> ||
                  std::is_same_v<R, tasks::AddMusicRequest>) &&
                 tasks::copy_keeps_picture_order(analyses[0]);
        }
      },
      request);
}

// An AVI whose picture has B-frames stores it in decoding order with no
// display times, and ffmpeg cannot work them out for every codec (H.264 gets
// them in decoding order): Matroska, which keeps only display times, cannot
// take the copy ("unknown timestamp"), while the MP4 family can.
bool copy_loses_picture_order(const tasks::TaskRequest& request, const Analyses& analyses,
                              const std::filesystem::path& output) {
  if (analyses.empty() || analyses[0].container != "avi") return false;
  const auto* video = media::picture_stream(analyses[0]);
  const std::string ext = ffmpeg::lower_extension(output);
  // Without reordered frames decoding and display order are the same, and the copy loses nothing.
  // WebM is tested with mkv because it is a form of Matroska. These cheap tests come before the
  // question whether the task copies at all.
  if (!video || video->reorder_frames == 0 || (ext != "mkv" && ext != "webm")) return false;
  return copies_picture(request, analyses);
}

// Whether the output is an MP4-family name whose muxer refuses a copy of
// the file's picture (VP9 or AV1 into MOV, HEVC into M4V).
bool picture_copy_refused(const media::MediaInfo& info, const std::filesystem::path& output) {
  const auto* video = media::picture_stream(info);
  // A missing picture, an unknown codec or a name outside the MP4 family is no ground for a
  // refusal.
  if (!video || !video->codec || !ffmpeg::is_mp4_family(output)) return false;
  return !ffmpeg::mp4_family_takes_copy(ffmpeg::lower_extension(output), *video->codec);
}

}  // namespace

std::optional<TaskError> container_refusal(const tasks::TaskRequest& request, const Analyses& analyses,
                                           const std::filesystem::path& output) {
  const TaskKind kind = tasks::task_kind(request);
  // Asked first because it holds for trims as well as for the other kinds, and it copes with empty
  // analyses itself. A file caught here is told about the copy, not about a wrong container.
  if (copy_loses_picture_order(request, analyses, output)) return tasks::task_error(TaskErrorKind::copy_container);
  if (analyses.empty()) return std::nullopt;
  // Trims have their own rule (below): an exact cut writes H.264.
  if (kind != TaskKind::trim && kind != TaskKind::trim_segments) {
    // Only a copied picture is held against the name; one that is encoded again does not carry the
    // source's codec into the output.
    if (copies_picture(request, analyses) && picture_copy_refused(analyses[0], output))
      return tasks::task_error(TaskErrorKind::wrong_container);
    return std::nullopt;
  }
  const auto* video = media::picture_stream(analyses[0]);
  // A trim of sound alone is not judged here.
  if (!video) return std::nullopt;
  const std::string ext = ffmpeg::lower_extension(output);
  // Known containers hold some codec; an unknown extension is left to ffmpeg.
  constexpr std::array<std::string_view, 18> kKnown = {"mkv", "mka", "wav", "mp4", "m4v",  "mov",  "m4a", "mp3", "ogg",
                                                       "oga", "aac", "gif", "ts",  "mts", "m2ts", "webm", "flac", "3gp"};
  if (std::find(kKnown.begin(), kKnown.end(), ext) == kKnown.end()) return std::nullopt;
  // An exact trim (and every fallback of a smart one) writes H.264.
  bool fits = ffmpeg::container_takes_copy(ext, "h264");
  // A smart trim has to pass twice, for the H.264 of its fallback and for the source's own codec
  // in the copied part. With a VP9 source the container must take both.
  if (fits && copies_picture(request, analyses) && smart_cut_possible(analyses[0]) && video->codec)
    fits = ffmpeg::container_takes_copy(ext, *video->codec);
  if (fits) return std::nullopt;
  return tasks::task_error(TaskErrorKind::wrong_container);
}

// Judges by the request and the file, without the smart-cut plans. planned_recodes_video asks here
// for the cases where no plan decides.
Result<bool, CommandError> recodes_video(const tasks::TaskRequest& request, const Analyses& analyses) {
  switch (tasks::task_kind(request)) {
    case TaskKind::trim: {
      if (analyses.empty()) return Err{missing_analysis(0)};
      if (std::get<tasks::TrimRequest>(request).exact) return true;
      if (!media::picture_stream(analyses[0])) return false;
      // Cut at key frames only where the proposed name's container allows it.
      const auto& trim = std::get<tasks::TrimRequest>(request);
      // The function wants a file name, so a made-up one carries the extension, "cut.mp4" for
      // example. It is the proposed container that counts here, not the output chosen for the
      // task.
      return !smart_cut_fits_output(analyses[0], "cut." + trim_extension(trim.input, analyses[0], false));
    }
    case TaskKind::trim_segments:
      if (analyses.empty()) return Err{missing_analysis(0)};
      // Any picture counts as encoded here, even for a cut that is not exact; with plans at hand
      // planned_recodes_video answers false for the same request.
      return media::picture_stream(analyses[0]) != nullptr;
    case TaskKind::compress_cut:
    // Answered without looking at the file, so a compress needs no analysis at this point.
    case TaskKind::compress: return true;
    case TaskKind::convert:
      if (analyses.empty()) return Err{missing_analysis(0)};
      return !tasks::converts_by_copy(std::get<tasks::ConvertRequest>(request), analyses[0]);
    case TaskKind::rotate:
      if (analyses.empty()) return Err{missing_analysis(0)};
      return !tasks::turns_by_metadata(std::get<tasks::RotateRequest>(request), analyses[0]);
    case TaskKind::join: {
      auto compatible = join_compatible(analyses);
      if (!compatible) return Err{compatible.error()};
      return !*compatible;
    }
    case TaskKind::mute:
    case TaskKind::replace_audio:
    case TaskKind::add_music:
      // These copy the picture, unless a copy would lose its order.
      return !analyses.empty() && !tasks::copy_keeps_picture_order(analyses[0]);
    case TaskKind::extract: return false;
  }
  return false;
}

Result<bool, CommandError> planned_recodes_video(const PreparedTask& prepared) {
  const bool picture = !prepared.analyses.empty() && media::picture_stream(prepared.analyses[0]);
  if (const auto* trim = std::get_if<tasks::TrimRequest>(&prepared.request); trim && !trim->exact && picture) {
    // With a picture and a cut that is not exact, the plan alone decides: no plan means the whole
    // picture is encoded. Segment trims follow the same rule below.
    return prepared.smart_plan == nullptr;
  }
  const auto* segments = std::get_if<tasks::TrimSegmentsRequest>(&prepared.request);
  if (segments && !segments->exact && picture) return !prepared.segment_plans.has_value();
  // Exact trims, files without a picture and all other kinds have no plan to go by.
  return recodes_video(prepared.request, prepared.analyses);
}

Result<bool, CommandError> join_compatible(const Analyses& analyses) {
  auto by_copy = join_by_copy(analyses);
  if (!by_copy) return Err{CommandError(by_copy.error())};
  return *by_copy;
}

// Turns the blockers into locale keys in the order found.
Result<std::vector<std::string>, CommandError> convert_blockers(const media::MediaInfo& info) {
  auto blockers = convert_blockers_of(info);
  if (!blockers) return Err{CommandError(blockers.error())};
  std::vector<std::string> keys;
  for (auto blocker : *blockers) {
    std::string key = blocker == ConvertBlocker::video_codec ? "task.convert.blocker.video_codec"
                                                             : "task.convert.blocker.audio_codec";
    // Compares with the last key only, so neighbours are merged: video, audio, audio gives two
    // keys, while audio, video, audio would give three.
    if (keys.empty() || keys.back() != key) keys.push_back(std::move(key));
  }
  return keys;
}

// The order matters, as check_startable builds its dry run with the front one. With A, B, C
// detected, preferring C gives C, A, B; preferring an encoder that was not detected leaves A, B, C
// and adds nothing.
std::vector<VideoEncoder> encoder_candidates(std::span<const VideoEncoder> detected,
                                             std::optional<VideoEncoder> preferred) {
  std::vector<VideoEncoder> candidates;
  const bool preferred_found =
      preferred && std::find(detected.begin(), detected.end(), *preferred) != detected.end();
  if (preferred_found) candidates.push_back(*preferred);
  for (auto encoder : detected) {
    // Skips the preferred encoder, which already stands at the front, so that it is not tried
    // twice.
    if (!preferred_found || encoder != *preferred) candidates.push_back(encoder);
  }
  return candidates;
}

Result<tasks::TaskRequest, CommandError> request_from_action(std::string_view action, const std::string& path,
                                                             const media::MediaInfo& info,
                                                             std::span<const SizePreset> presets,
                                                             DiscordTier tier) {
  if (action == "extract-mp3") return tasks::TaskRequest(tasks::ExtractRequest{path, tasks::ExtractFormat::mp3, {}});
  if (action == "convert-mp4") {
    const auto ext = ffmpeg::lower_extension(path);
    // A file that is already MP4 or M4V asks for max_compat at once, without a look at its
    // blockers. Any other asks for it only when some stream stands in the way of a copy.
    bool max_compat = ext == "mp4" || ext == "m4v";
    if (!max_compat) {
      auto blockers = convert_blockers_of(info);
      if (!blockers) return Err{CommandError(blockers.error())};
      max_compat = !blockers->empty();
    }
    return tasks::TaskRequest(tasks::ConvertRequest{path, max_compat});
  }
  if (action.starts_with("compress:")) {
    const std::string_view id = action.substr(std::string_view("compress:").size());
    for (const auto& preset : presets) {
      // "compress:discord" is matched by the tier the user has, any other id by the preset's own.
      // A match without a size is passed over and the search goes on; when none is left, the
      // action is refused as an unknown target.
      const bool fits = id == "discord" ? preset.discord == tier : preset.id == id;
      if (fits && preset.size_bytes) {
        return tasks::TaskRequest(tasks::CompressRequest{path, *preset.size_bytes, std::nullopt});
      }
    }
    return Err{tasks::generic_error(fmt::format("destino desconocido: {}", id))};
  }
  // Known but refused with its own message, apart from the unknown actions below, because trimming
  // opens a page first.
  if (action == "trim") return Err{tasks::generic_error("abrir el recorte no es una tarea")};
  return Err{tasks::generic_error(fmt::format("acción desconocida: {}", action))};
}

// A trim of a file with a picture is named "exact" whatever its request says; the smart route is
// not named here. set_task_route reads both "exact" and "recode" as encoding the whole picture
// again. A recodes_video that fails is named "copy".
std::string via_name(const tasks::TaskRequest& request, const Analyses& analyses) {
  if (tasks::task_kind(request) == TaskKind::trim && !analyses.empty() && media::picture_stream(analyses[0])) {
    return "exact";
  }
  auto recodes = recodes_video(request, analyses);
  return recodes && *recodes ? "recode" : "copy";
}

// Only makes the path; no list is written here. The private folder is used when it can be had,
// otherwise the system's temporary folder, whose lookup throws when there is none.
std::filesystem::path join_list_path(std::uint64_t task_id) {
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  if (auto temp = platform::user_temp_dir()) {
    if (auto private_dir = platform::ensure_private_dir(*temp)) folder = *private_dir;
  }
  // Task ids start from 1 in each run of the program, so the process id keeps two running copies
  // from sharing a list.
  return folder / fmt::format("brova-join-{}-{}.txt", ::getpid(), task_id);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return files::same_path(a.string(), b.string());
}

}  // namespace brova::orchestrator
