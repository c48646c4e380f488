/*
 * Turns raw sample bytes into floats and measures how far a stretch of one recording lies from the
 * same sound in another. sound_lag_at cuts the stretch out of the output, weighs its power with
 * mean_power, and lets best_sound_match search the source around the expected offset. The winning
 * offset then becomes a lag in seconds. No state is kept between calls, and both sides must share
 * one sample rate, since positions are compared as sample indexes.
 */
#include "tasks/sound_match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brova::tasks {

namespace {
// Below this mean power (of full scale 1) a stretch counts as silence
// (-70 dB); above this one it is clearly heard (-50 dB). Between the two a
// lossy codec may keep a sound or drop it, so faint sound agrees with
// silence.
constexpr double kSilence = 1e-7;
// As a steady level this is an amplitude of about 0.0032, some 104 steps of a 16-bit sample;
// kSilence is about 10 steps.
constexpr double kAudible = 1e-5;

// The mean power of `length` samples from `from`; samples outside `samples`
// count as silence.
double mean_power(std::span<const float> samples, std::ptrdiff_t from, std::ptrdiff_t length) {
  if (length <= 0) return 0;
  const auto size = static_cast<std::ptrdiff_t>(samples.size());
  double sum = 0;
  for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(from, 0); i < std::min(from + length, size); ++i) {
    sum += double(samples[static_cast<std::size_t>(i)]) * samples[static_cast<std::size_t>(i)];
  }
  // Divided by the full length, not by the samples found, so a stretch half outside the span shows
  // half the power.
  return sum / static_cast<double>(length);
}
}  // namespace

std::vector<float> s16le_samples(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Through uint8_t first: where char is signed, a low byte above 0x7F would otherwise extend
    // its sign over the high byte.
    const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    // Bytes 00 80 give -32768 and so -1.0; the largest value, 32767, stays just under 1. An odd
    // last byte is dropped.
    samples[i] = static_cast<float>(static_cast<std::int16_t>(low | (high << 8))) / 32768.0f;
  }
  return samples;
}

std::optional<SoundMatch> best_sound_match(std::span<const float> needle, std::span<const float> haystack,
                                           std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t prefer,
                                           double tie) {
  const auto size = static_cast<std::ptrdiff_t>(needle.size());
  from = std::max<std::ptrdiff_t>(from, 0);
  // The last offset that still holds a whole needle: 1000 samples against a needle of 100 allow
  // offsets up to 900.
  to = std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(haystack.size()) - size);
  if (size == 0 || to < from) return std::nullopt;
  double needle_power = 0;
  for (float v : needle) needle_power += double(v) * v;
  if (needle_power < kSilence * static_cast<double>(size)) return std::nullopt;

  std::vector<double> scores(static_cast<std::size_t>(to - from + 1), 0.0);
  double power = 0;
  for (std::ptrdiff_t i = from; i < from + size; ++i) power += double(haystack[i]) * haystack[i];
  double best = -1;
  for (std::ptrdiff_t at = from; at <= to; ++at) {
    if (at > from) {
      const double in = haystack[at + size - 1];
      const double out = haystack[at - 1];
      // The window's power slides along by one sample in and one out, instead of being summed
      // anew; rounding could push it slightly below zero, hence the clamp.
      power = std::max(0.0, power + in * in - out * out);
    }
    if (power < kSilence * static_cast<double>(size)) continue;
    double sum = 0;
    for (std::ptrdiff_t i = 0; i < size; ++i) sum += double(needle[i]) * haystack[at + i];
    // Dividing by both powers makes the score independent of volume: a needle twice as loud
    // doubles the sum and the root alike.
    const double score = sum / std::sqrt(needle_power * power);
    scores[static_cast<std::size_t>(at - from)] = score;
    best = std::max(best, score);
  }
  // Still -1 when every window was silent; zero or less also means nothing correlates positively.
  if (best <= 0) return std::nullopt;
  std::optional<SoundMatch> chosen;
  for (std::ptrdiff_t at = from; at <= to; ++at) {
    const double score = scores[static_cast<std::size_t>(at - from)];
    if (score < best - tie) continue;
    // The strict comparison keeps the earlier of two offsets equally far from `prefer`.
    if (!chosen || std::abs(at - prefer) < std::abs(chosen->at - prefer)) chosen = SoundMatch{at, score};
  }
  return chosen;
}

bool SoundLag::in_step(double tolerance) const {
  return kind == Kind::both_silent || (kind == Kind::matched && std::abs(lag) <= tolerance);
}

SoundLag sound_lag_at(std::span<const float> output, double output_from, std::span<const float> source,
                      double source_from, double at, const SoundLagSpec& spec) {
  const auto first = static_cast<std::ptrdiff_t>(std::lround((at - output_from) * spec.rate));
  const auto length = static_cast<std::ptrdiff_t>(spec.stretch * spec.rate);
  // The default SoundLag is out_of_reach, so a stretch not wholly inside the output gets no
  // verdict on its sound.
  if (first < 0 || length <= 0 || first + length > static_cast<std::ptrdiff_t>(output.size())) return {};
  const auto stretch = output.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(length));
  const auto expected = static_cast<std::ptrdiff_t>(std::lround((at - source_from) * spec.rate));
  const auto reach = static_cast<std::ptrdiff_t>(spec.reach * spec.rate);

  // Both sides are judged by their power first: correlation says nothing
  // about silence.
  const bool output_silent = mean_power(output, first, length) < kSilence;
  if (output_silent) {
    return {mean_power(source, expected, length) < kAudible ? SoundLag::Kind::both_silent
                                                             : SoundLag::Kind::silence_against_sound};
  }
  auto match = best_sound_match(stretch, source, expected - reach, expected + reach, expected);
  if (!match) {
    // The source is silent all around: a faint output there (a codec's
    // noise) is silence too, an audible one is not.
    if (mean_power(source, expected - reach, length + 2 * reach) >= kSilence) return {SoundLag::Kind::other_sound};
    return {mean_power(output, first, length) < kAudible ? SoundLag::Kind::both_silent
                                                         : SoundLag::Kind::silence_against_sound};
  }
  if (match->score < spec.clear) return {SoundLag::Kind::other_sound};
  // At 16000 Hz, expected 8000 and a match at 7200 give 0.05: the output plays sound the source
  // had 50 ms earlier, so it is late.
  return {SoundLag::Kind::matched, static_cast<double>(expected - match->at) / spec.rate};
}

}  // namespace brova::tasks
