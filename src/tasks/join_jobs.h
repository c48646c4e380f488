#pragma once
// Putting several files one after the other: the comparison that decides
// between a stream copy and a re-encode (also what join_check shows), the
// concat list, and the three jobs (copy through the concat demuxer,
// re-encode to the first file's picture, sound only).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "ffmpeg/tool_facts.h"
#include "json/value.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "settings/video_encoder.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::tasks {

struct JobContext;

// One file to join: its path and its analysis.
struct JoinInput {
  std::filesystem::path path;
  const media::MediaInfo* info = nullptr;
};

// Why a later file differs from the first one, in the order they are compared.
enum class JoinDifference {
  video_codec,
  video_profile,
  resolution,
  rotation,
  pixel_format,
  fps,
  time_base,
  sample_aspect_ratio,
  audio_presence,
  audio_codec,
  audio_sample_rate,
  audio_channels,
  audio_sample_format,
  hidden_frames,
  picture_order,
};

// "task.join.issue.…" (several differences share one key).
const char* join_difference_key(JoinDifference difference);

struct JoinIssue {
  std::uint32_t clip = 0;  // position in join order, from 0
  std::string key;
  bool operator==(const JoinIssue&) const = default;
};

// Every difference of a later input from input 0, as (input position,
// difference) pairs in input order. Fewer than two inputs: too_few; an input
// without a picture: no_video.
Result<std::vector<std::pair<std::uint32_t, JoinDifference>>, TaskError> compare_join_inputs(
    const std::vector<media::MediaInfo>& analyses);

// The issues join_check shows, one per key and input. Files without any
// picture give none (they join by sound).
Result<std::vector<JoinIssue>, CommandError> list_join_issues(const std::vector<media::MediaInfo>& analyses);

// The array of {"clip": n, "key": "…"} join_check answers, in order.
json::Value join_issues_json(const std::vector<JoinIssue>& issues);

// Whether the files join by stream copy: nothing differs and the picture is
// not GIF (a GIF stream cannot go through the concat demuxer and a muxer
// unchanged). True when no file has a picture: sound joins never re-encode
// video.
Result<bool, TaskError> joins_by_copy(const std::vector<media::MediaInfo>& analyses);

// A path as it stands quoted in a concat list: each ' written as '\''.
std::string quote_concat_path(std::string_view path);

// Appends the line "file '…'" naming `path` to a concat list. Names are
// bytes, as the demuxer opens them: any name goes in as it is (Latin-1 ones
// too), except one with a line break, which would start a new directive;
// false, with nothing appended, for such a name. The one rule of every
// concat list the program writes.
bool append_concat_file(std::string& list, std::string_view path);

// "ffconcat version 1.0" and one "file '…'" line per path; a path that
// append_concat_file refuses is refused with list_path.
Result<std::string, TaskError> join_list_text(const std::vector<std::filesystem::path>& paths);

Result<queue::JobSpec, TaskError> join_copy_job(const std::vector<JoinInput>& inputs,
                                                const std::filesystem::path& list_path,
                                                const std::filesystem::path& output);

Result<queue::JobSpec, TaskError> join_recode_job(const std::vector<JoinInput>& inputs, VideoEncoder encoder,
                                                  const std::filesystem::path& output,
                                                  const ffmpeg::ToolFacts& facts);

Result<queue::JobSpec, TaskError> join_audio_job(const std::vector<JoinInput>& inputs,
                                                 const std::filesystem::path& output);

// The job builder's join: sound only when no file has a picture, else a copy
// when joins_by_copy holds, else a re-encode with the context's encoder.
Result<queue::JobSpec, CommandError> join_task_job(const JoinRequest& request, const JobContext& context);

}  // namespace brova::tasks
