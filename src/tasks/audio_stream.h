#pragma once
// The sound stream a task works on.
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "media/media_info.h"
#include "tasks/task_error.h"

namespace brova::tasks {

// With a track: the audio stream whose index is that track (a track naming
// a stream of another kind is not found). Without one: the first default
// audio stream, else the first audio stream; no_audio when there is none.
Result<const media::StreamInfo*, TaskError> pick_audio_stream(const media::MediaInfo& info,
                                                              std::optional<std::uint32_t> track);

}  // namespace brova::tasks
