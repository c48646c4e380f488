#pragma once
// Finds where a short stretch of decoded sound lies in a longer one, by
// normalised cross-correlation: how a check tells that a cut's sound is
// the source's sound of the same instant, whatever the timestamps say.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brova::tasks {

// Signed 16-bit little-endian samples (ffmpeg's "s16le") as numbers.
std::vector<float> s16le_samples(std::string_view bytes);

struct SoundMatch {
  std::ptrdiff_t at = 0;  // where in the haystack the needle fits best
  double score = 0;       // normalised correlation there, up to 1
};

// The offset in [from, to] of `haystack` where `needle` fits best. Among
// offsets whose score is within `tie` of the best, the one nearest
// `prefer` wins: a steady tone fits at every period, and the sound is not
// to be called shifted for it. None when the range holds no whole needle
// or either side is silent.
std::optional<SoundMatch> best_sound_match(std::span<const float> needle, std::span<const float> haystack,
                                           std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t prefer,
                                           double tie = 0.01);

}  // namespace brova::tasks
