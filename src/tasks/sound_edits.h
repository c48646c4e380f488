#pragma once
// The jobs that change a video's sound while its picture is copied: mute
// (no sound at all), replace_audio (the sound of another file) and
// add_music (tracks mixed in, each trimmed, delayed, at its own volume and
// faded out where it is cut, over the original sound at its own volume and
// silenced over chosen stretches). Pure: no files, no processes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "media/media_info.h"
#include "queue/job.h"
#include "tasks/copied_picture.h"
#include "tasks/request.h"
#include "tasks/task_error.h"

namespace brova::tasks {

using JobResult = Result<queue::JobSpec, TaskError>;

// An added track with the analysis of its file.
struct MixInput {
  const MixTrack& track;
  const media::MediaInfo& info;
};

// Each job copies the file's picture, or with `encode` encodes it anew
// (picture_codec_args).
JobResult mute_args(const std::filesystem::path& input, const media::MediaInfo& info,
                    const std::filesystem::path& output, const std::optional<PictureEncode>& encode = std::nullopt);

// `track` names a stream of the audio file by index; none: its preferred sound.
JobResult replace_audio_args(const std::filesystem::path& input, const media::MediaInfo& info,
                             const std::filesystem::path& audio, const media::MediaInfo& audio_info,
                             std::optional<std::uint32_t> track, const std::filesystem::path& output,
                             const std::optional<PictureEncode>& encode = std::nullopt);

// `original_cuts` are stretches of the output's time line where the
// original sound is silenced.
JobResult add_music_args(const std::filesystem::path& input, const media::MediaInfo& info,
                         std::span<const MixInput> tracks, double original_volume,
                         std::span<const TimePair> original_cuts, const std::filesystem::path& output,
                         const std::optional<PictureEncode>& encode = std::nullopt);

// "volume=0:enable='between(t,a,b)'" per usable cut (finite, a < b), from 0 at the earliest.
std::vector<std::string> mute_ranges_filter(std::span<const TimePair> cuts);

// Appends "between(t,start,end)" per range to `terms`, numbers as given.
void between_terms(std::span<const TimePair> ranges, std::vector<std::string>& terms);

}  // namespace brova::tasks
