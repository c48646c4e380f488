#pragma once
// What a request's sound choices amount to: the sound kept as it is, no
// sound at all, or an edit graph (moved pieces, a muted original, a gain).
#include <optional>

#include "tasks/request.h"

namespace brova::tasks {

enum class AudioEditMode { keep, mute, mix };

// From the request's `mute` flag and its optional AudioEdit. A gain within
// 0.000001 of 1 (after the 4x cap) changes nothing; one at or below
// 0.000001 silences the original.
AudioEditMode audio_edit_mode(bool mute, const std::optional<AudioEdit>& edit);

}  // namespace brova::tasks
