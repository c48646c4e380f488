#pragma once
// Sound laid on its timestamps. A decoder hands on its samples back to back,
// so a stretch without packets (a recorder that stalled, a muxer's hole)
// would bring all the sound after it early, and sound written over what
// came before would push it late. The one rule of every route that places
// sound by time: aresample fills a hole with silence, or drops the overlap,
// once it passes 20 ms; a container's rounded timestamps, off by a few
// samples, are left alone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brova::ffmpeg {

// How far a packet may lie off the end of the sound before it (seconds)
// before the placing fills the hole or drops the overlap.
inline constexpr double kSoundPlacingThreshold = 0.02;

// The filter that places sound by its timestamps, converted to `rate` when
// it is not 0. With `first_sample` (a sample of the output rate's count) the
// sound is laid from there: silence before a first sample that comes later,
// as in any hole.
std::string sound_by_time(std::optional<std::int64_t> first_sample = std::nullopt, std::uint32_t rate = 0);

// The same for output sound stream `stream` of a run without a filter graph
// that encodes it: an encoder takes its samples back to back, so a hole
// would move to its next frame and the sound after it come early.
std::vector<std::string> sound_by_time_args(std::size_t stream);

}  // namespace brova::ffmpeg
