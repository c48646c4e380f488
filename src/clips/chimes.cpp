/*
 * Synthesises two short bell chimes and keeps each as a complete WAV file in memory. synth_chime
 * computes the samples, wav_image writes the header and the samples byte by byte in little-endian
 * order, and build wraps the bytes in a shared read-only buffer. The two chime functions hold
 * these buffers in local statics, whose initialisation C++ runs once even when several threads ask
 * first together.
 */
#include "clips/chimes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace brova::clips {
namespace {

constexpr float kNoteSpacing = 0.09f;  // seconds between note starts
constexpr float kDecay = 0.11f;        // time constant of each note's decay
constexpr float kAttack = 0.005f;
constexpr float kRelease = 0.03f;      // fade-out before the end at 0.5 s
constexpr float kLength = 0.5f;
constexpr float kTwoPi = 6.2831855f;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xff));
}

void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

WavImage build(std::span<const float> notes) {
  return std::make_shared<const std::vector<std::uint8_t>>(wav_image(notes));
}

}  // namespace

// Each sample depends on its index alone, so a partial range equals the same slice of the whole
// chime. An empty or reversed range gives no samples. The range should end by kChimeSamples,
// because the release factor reaches zero at 0.5 s and is negative after it.
std::vector<std::int16_t> synth_chime(std::span<const float> notes, std::uint32_t first, std::uint32_t past_last) {
  std::vector<std::int16_t> samples;
  if (past_last > first) samples.reserve(past_last - first);
  for (std::uint32_t i = first; i < past_last; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(kChimeSampleRate);
    const float release = std::min((kLength - t) / kRelease, 1.0f);
    float sum = 0;
    for (std::size_t k = 0; k < notes.size(); ++k) {
      // Time since this note began; the second note starts at 0.09 s, which is sample 4320.
      const float u = t - kNoteSpacing * static_cast<float>(k);
      if (u < 0) continue;
      const float phase = notes[k] * kTwoPi * u;
      // The tone adds its octave at a quarter strength, and dividing by 1.25 keeps one note within
      // -1 to 1. The 5 ms attack ramp avoids a click at the start.
      sum += std::exp(-u / kDecay) * std::min(u / kAttack, 1.0f) * release *
             (std::sin(phase) + 0.25f * std::sin(2 * phase)) / 1.25f;
    }
    // Overlapping notes can add up past full scale, and converting an out-of-range float to a
    // 16-bit integer is undefined, hence the clamp.
    const float value = std::clamp(sum * 0.7f * 32767.0f, -32767.0f, 32767.0f);
    samples.push_back(static_cast<std::int16_t>(value));  // truncates towards zero
  }
  return samples;
}

std::vector<std::uint8_t> wav_image(std::span<const float> notes) {
  const auto samples = synth_chime(notes, 0, kChimeSamples);
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(kWavHeaderBytes + data_bytes);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 48,000 data bytes give 48,036.
  put_u32(out, data_bytes + 36);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kChimeSampleRate);
  put_u32(out, kChimeSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_bytes);
  for (std::int16_t sample : samples) put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

const WavImage& chime_saved() {
  static constexpr std::array<float, 2> kNotes{1046.5f, 1568.0f};
  static const WavImage image = build(kNotes);
  return image;
}

const WavImage& chime_failed() {
  static constexpr std::array<float, 2> kNotes{784.0f, 523.25f};
  static const WavImage image = build(kNotes);
  return image;
}

}  // namespace brova::clips
