/*
 * Picks a task's audio stream; an explicit track must match, with no fallback to the default, and
 * the result then points into `info.streams`, so `info` must outlive it.
 */
#include "tasks/audio_stream.h"

namespace brova::tasks {

Result<const media::StreamInfo*, TaskError> pick_audio_stream(const media::MediaInfo& info,
                                                              std::optional<std::uint32_t> track) {
  if (track) {
    for (const auto& stream : info.streams) {
      if (stream.kind == media::StreamKind::audio && stream.index == *track) return &stream;
    }
    return Err{TaskError{TaskErrorKind::stream_not_found, {}, track}};
  }
  if (const auto* preferred = media::preferred_audio_stream(info)) return preferred;
  return Err{task_error(TaskErrorKind::no_audio)};
}

}  // namespace brova::tasks
