#pragma once
// What a request does with the file's own sound in kept pieces: keep it,
// drop it, or rebuild it through the sound-edit graph (moved pieces, a
// muted original, a gain).
#include <optional>

#include "tasks/request.h"

namespace brova::tasks {

enum class AudioEditMode { keep, mute, mix };

// A gain of about 1 with nothing moved keeps the sound; a gain of about 0 or
// a muted original with nothing moved drops it; anything else edits it.
AudioEditMode audio_edit_mode(bool mute, const std::optional<AudioEdit>& edit);

}  // namespace brova::tasks
