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

// What a `stretch`-long piece of `output`'s sound at the instant `at` holds
// against `source`'s sound of the same instant, given the instants their
// first samples stand for and their common rate. Silence agrees only with
// silence: an output gone silent where the source is audible, or sounding
// where the source is silent, is as wrong as a shift.
struct SoundLagSpec {
  int rate = 16000;
  double stretch = 0.1;
  double reach = 0.25;  // how far either side of the instant the source is searched
  double clear = 0.5;   // a best fit below this is other sound
};
struct SoundLag {
  enum class Kind {
    matched,                // the source's sound, `lag` seconds late (negative: early)
    both_silent,            // silence in both
    silence_against_sound,  // one silent where the other is audible
    other_sound,            // no clear fit within the reach
    out_of_reach,           // the output's samples do not hold the stretch
  };
  Kind kind = Kind::out_of_reach;
  double lag = 0;
  // Whether the output there is the source's sound (or silence like it) to
  // within `tolerance` seconds.
  bool in_step(double tolerance) const;
};
SoundLag sound_lag_at(std::span<const float> output, double output_from, std::span<const float> source,
                      double source_from, double at, const SoundLagSpec& spec = {});

}  // namespace brova::tasks
