/*
 * Builds the aresample filter text that places sound by time; sample 0 at rate 48000 gives
 * "aresample=48000:async=1:min_hard_comp=0.02:first_pts=0".
 */
#include "ffmpeg/sound_placing.h"

#include <fmt/format.h>

namespace brova::ffmpeg {

std::string sound_by_time(std::optional<std::int64_t> first_sample, std::uint32_t rate) {
  std::string filter = "aresample=";
  if (rate != 0) filter += fmt::format("{}:", rate);
  filter += fmt::format("async=1:min_hard_comp={}", kSoundPlacingThreshold);
  // Tests for presence, not value, so a first sample of 0 is still written.
  if (first_sample) filter += fmt::format(":first_pts={}", *first_sample);
  return filter;
}

std::vector<std::string> sound_by_time_args(std::size_t stream) {
  return {fmt::format("-filter:a:{}", stream), sound_by_time()};
}

}  // namespace brova::ffmpeg
