/*
 * Reduces the request's sound choices to one mode through ordered checks, the mute flag first;
 * each check relies on the earlier ones having returned.
 */
#include "tasks/audio_edit_mode.h"

#include <algorithm>
#include <cmath>

namespace brova::tasks {

AudioEditMode audio_edit_mode(bool mute, const std::optional<AudioEdit>& edit) {
  if (mute) return AudioEditMode::mute;
  if (!edit) return AudioEditMode::keep;
  const bool moved = !edit->moved.empty();
  if (!moved && edit->mute_original) return AudioEditMode::mute;
  // From here a muted original implies moved pieces. A NaN or infinite gain counts as no gain
  // change.
  if (!std::isfinite(edit->gain)) return moved || edit->mute_original ? AudioEditMode::mix : AudioEditMode::keep;
  const double gain = std::max(edit->gain, 0.0);
  if (gain <= 0.000001 && !edit->mute_original) return moved ? AudioEditMode::mix : AudioEditMode::mute;
  if (moved || edit->mute_original) return AudioEditMode::mix;
  return std::abs(std::min(gain, 4.0) - 1.0) > 0.000001 ? AudioEditMode::mix : AudioEditMode::keep;
}

}  // namespace brova::tasks
