#include "tasks/audio_edit_mode.h"

#include <algorithm>
#include <cmath>

namespace brova::tasks {

AudioEditMode audio_edit_mode(bool mute, const std::optional<AudioEdit>& edit) {
  if (mute) return AudioEditMode::mute;
  if (!edit) return AudioEditMode::keep;
  const bool moved = !edit->moved.empty();
  if (!moved && edit->mute_original) return AudioEditMode::mute;
  const double gain = edit->gain;
  if (!edit->mute_original && std::isfinite(gain) && std::max(gain, 0.0) <= 0.000001) {
    return moved ? AudioEditMode::mix : AudioEditMode::mute;
  }
  if (!moved && !edit->mute_original && (!std::isfinite(gain) || std::abs(std::min(gain, 4.0) - 1.0) <= 0.000001)) {
    return AudioEditMode::keep;
  }
  return AudioEditMode::mix;
}

}  // namespace brova::tasks
