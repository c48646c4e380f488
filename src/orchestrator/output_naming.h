#pragma once
// The small decisions every export takes before any process runs: which
// files a request reads, what its output is called and in which container,
// whether it re-encodes the picture, which encoders it may try and how a
// launch action becomes a request. None touches a file or a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "media/media_info.h"
#include "orchestrator/prepared_task.h"
#include "settings/compress_presets.h"
#include "settings/settings.h"
#include "settings/video_encoder.h"
#include "tasks/audio_edit_mode.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::orchestrator {

using Analyses = std::vector<media::MediaInfo>;

// The files a request reads, first input first.
std::vector<std::string> request_inputs(const tasks::TaskRequest& request);
// The request with its files, in request_inputs order, replaced by `inputs`.
tasks::TaskRequest with_request_inputs(tasks::TaskRequest request, const std::vector<std::string>& inputs);

// "stem (suffix).ext" (or "stem.ext" for a blank suffix) beside the input;
// a long stem shortened so that the name fits.
std::filesystem::path output_file_name(const std::filesystem::path& input, std::string_view suffix,
                                       std::string_view extension);

// `facts` decide the container of a rotation by metadata: before ffmpeg 6
// only the MP4 family stores it, so such a rotation is proposed as the MP4
// or MOV that holds its streams. A copied picture out of AVI or a program
// stream is proposed likewise rather than as Matroska.
Result<std::string, tasks::CommandError> output_extension(const tasks::TaskRequest& request, const Analyses& analyses,
                                                          const ffmpeg::ToolFacts& facts);
Result<std::filesystem::path, tasks::CommandError> default_output_path(const tasks::TaskRequest& request,
                                                                       const Analyses& analyses,
                                                                       std::string_view suffix,
                                                                       const ffmpeg::ToolFacts& facts);

// The main video codec (when there is a picture) then every audio codec;
// none for a stream whose codec is unknown.
struct CodecList {
  bool has_video = false;
  std::vector<std::optional<std::string>> codecs;
};
CodecList stream_copy_codecs(const media::MediaInfo& info);
std::string copy_extension(const std::filesystem::path& input, bool has_video,
                           const std::vector<std::optional<std::string>>& codecs);

// Why a trim's picture cannot be written to `output` (a name the user may
// have chosen): its extension is a container that holds neither the copied
// picture of a smart cut nor the H.264 of an exact one. Nothing for other
// kinds, files without a picture and extensions the program does not know.
// For every kind that copies the picture: Matroska cannot take it from an
// AVI with B-frames (copy_container), and an MP4-family name whose muxer
// refuses its codec (VP9 into MOV) cannot hold it (wrong_container).
std::optional<tasks::TaskError> container_refusal(const tasks::TaskRequest& request, const Analyses& analyses,
                                                  const std::filesystem::path& output);

Result<bool, tasks::CommandError> recodes_video(const tasks::TaskRequest& request, const Analyses& analyses);
// Whether the prepared task re-encodes its picture: a trim or kept pieces
// that may be cut smartly re-encode it exactly when no smart plan was found
// for the output they write; other kinds as recodes_video says.
Result<bool, tasks::CommandError> planned_recodes_video(const PreparedTask& prepared);
Result<bool, tasks::CommandError> join_compatible(const Analyses& analyses);
// "task.convert.blocker.video_codec" / ".audio_codec", repeats dropped.
Result<std::vector<std::string>, tasks::CommandError> convert_blockers(const media::MediaInfo& info);

// The preferred encoder first when it was detected, then the others in detection order.
std::vector<VideoEncoder> encoder_candidates(std::span<const VideoEncoder> detected,
                                             std::optional<VideoEncoder> preferred);

// An Explorer action ("extract-mp3", "convert-mp4", "compress:<id>", "trim") as a request.
Result<tasks::TaskRequest, tasks::CommandError> request_from_action(std::string_view action,
                                                                    const std::string& path,
                                                                    const media::MediaInfo& info,
                                                                    std::span<const SizePreset> presets,
                                                                    DiscordTier tier);

using tasks::AudioEditMode;
using tasks::audio_edit_mode;

// "exact", "recode" or "copy": the route of a task that did not cut smartly.
std::string via_name(const tasks::TaskRequest& request, const Analyses& analyses);

// The concat list of a task, in the user's private temporary folder.
std::filesystem::path join_list_path(std::uint64_t task_id);

// Paths compare as this file system does: by components, letter case counting.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brova::orchestrator
