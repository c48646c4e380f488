#include "tasks/sound_match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brova::tasks {

namespace {
// Below this mean power (of full scale 1) a stretch counts as silence.
constexpr double kSilence = 1e-7;
}  // namespace

std::vector<float> s16le_samples(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<float>(static_cast<std::int16_t>(low | (high << 8))) / 32768.0f;
  }
  return samples;
}

std::optional<SoundMatch> best_sound_match(std::span<const float> needle, std::span<const float> haystack,
                                           std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t prefer,
                                           double tie) {
  const auto size = static_cast<std::ptrdiff_t>(needle.size());
  from = std::max<std::ptrdiff_t>(from, 0);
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
      power = std::max(0.0, power + in * in - out * out);
    }
    if (power < kSilence * static_cast<double>(size)) continue;
    double sum = 0;
    for (std::ptrdiff_t i = 0; i < size; ++i) sum += double(needle[i]) * haystack[at + i];
    const double score = sum / std::sqrt(needle_power * power);
    scores[static_cast<std::size_t>(at - from)] = score;
    best = std::max(best, score);
  }
  if (best <= 0) return std::nullopt;
  std::optional<SoundMatch> chosen;
  for (std::ptrdiff_t at = from; at <= to; ++at) {
    const double score = scores[static_cast<std::size_t>(at - from)];
    if (score < best - tie) continue;
    if (!chosen || std::abs(at - prefer) < std::abs(chosen->at - prefer)) chosen = SoundMatch{at, score};
  }
  return chosen;
}

std::optional<double> sound_lag_at(std::span<const float> output, double output_from, std::span<const float> source,
                                   double source_from, double at, const SoundLagSpec& spec) {
  const auto first = static_cast<std::ptrdiff_t>(std::lround((at - output_from) * spec.rate));
  const auto length = static_cast<std::ptrdiff_t>(spec.stretch * spec.rate);
  if (first < 0 || first + length > static_cast<std::ptrdiff_t>(output.size())) return std::nullopt;
  const auto expected = static_cast<std::ptrdiff_t>(std::lround((at - source_from) * spec.rate));
  const auto reach = static_cast<std::ptrdiff_t>(spec.reach * spec.rate);
  auto match = best_sound_match(output.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(length)),
                                source, expected - reach, expected + reach, expected);
  if (!match) return std::nullopt;
  if (match->score < spec.clear) return spec.reach;
  return static_cast<double>(expected - match->at) / spec.rate;
}

}  // namespace brova::tasks
