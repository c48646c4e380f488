/*
 * Builds the header and sample bytes of a voice WAV, writing numbers byte by byte so the result is
 * little-endian on any machine. The recorder converts each packet here and asks for the header at
 * both ends of a recording.
 */
#include "tasks/voice_wav.h"

#include <algorithm>
#include <cmath>

namespace brova::tasks {
namespace {

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
// The array of 5 is four letters and the terminator, which is not copied.
void put_tag(std::uint8_t* at, const char (&tag)[5]) { std::copy(tag, tag + 4, at); }

}  // namespace

std::uint32_t wav_data_size(std::uint64_t frames) {
  // Compared by division, so the product cannot overflow: 2,147,483,647 frames still multiply out,
  // one more gives the maximum.
  const auto bytes = frames > 0xFFFF'FFFFull / kBytesPerVoiceFrame ? 0xFFFF'FFFFull : frames * kBytesPerVoiceFrame;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFF'FFFFull));
}

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t frames) {
  const std::uint32_t data = wav_data_size(frames);
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  put_tag(&h[0], "RIFF");
  // 36 is the 44-byte header less the 8 bytes of the tag and this field.
  put_u32(&h[4], static_cast<std::uint32_t>(data + 36ull));  // recordings are capped so that this fits
  put_tag(&h[8], "WAVE");
  put_tag(&h[12], "fmt ");
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // integer PCM
  put_u16(&h[22], 1);  // mono
  put_u32(&h[24], kVoiceSampleRate);
  put_u32(&h[28], kVoiceSampleRate * kBytesPerVoiceFrame);
  put_u16(&h[32], static_cast<std::uint16_t>(kBytesPerVoiceFrame));
  put_u16(&h[34], 16);
  put_tag(&h[36], "data");
  put_u32(&h[40], data);
  return h;
}

std::int16_t voice_sample(float sample, float gain, float& level) {
  float y = sample * gain;
  // clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(y)) y = 0;
  y = std::clamp(y, -1.0f, 1.0f);
  level = std::fabs(y);
  // Sample 0.5 at gain 1.5 is 0.75, stored as 24575.
  return static_cast<std::int16_t>(std::clamp(y * 32767.0f, -32768.0f, 32767.0f));
}

float convert_voice_samples(std::span<const float> samples, std::uint64_t frames, float gain,
                            std::vector<std::uint8_t>& out) {
  out.resize(frames * kBytesPerVoiceFrame);
  float peak = 0;
  for (std::uint64_t i = 0; i < frames; ++i) {
    float level = 0;
    // Frames past the samples given become zeros, so an empty span with 480 frames yields 960 zero
    // bytes.
    const auto value = voice_sample(i < samples.size() ? samples[i] : 0.0f, gain, level);
    peak = std::max(peak, level);
    put_u16(&out[i * kBytesPerVoiceFrame], static_cast<std::uint16_t>(value));
  }
  return peak;
}

}  // namespace brova::tasks
