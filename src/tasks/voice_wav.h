#pragma once
// The WAV form of voice recordings: mono, signed 16-bit, 48 kHz, a 44-byte
// header whose sizes are written at the start (empty) and again at the end.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace brova::tasks {

inline constexpr std::uint32_t kVoiceSampleRate = 48000;
inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::uint64_t kBytesPerVoiceFrame = 2;

// The most frames a recording may hold: beyond them the RIFF size field
// (data size + 36) no longer fits in 32 bits.
inline constexpr std::uint64_t kMaxVoiceFrames = (0xFFFF'FFFFull - 36) / kBytesPerVoiceFrame;

// The data size field for a number of frames: 2 bytes per frame, at most
// 4,294,967,295.
std::uint32_t wav_data_size(std::uint64_t frames);

// The header for `frames` frames of mono 16-bit 48 kHz sound.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t frames);

// One captured sample as stored: times `gain`, limited to -1..1, scaled by
// 32767 and truncated toward zero. `level` is the limited value's magnitude.
std::int16_t voice_sample(float sample, float gain, float& level);

// Appends the little-endian 16-bit form of `samples` to `out` (cleared
// first) and answers the packet's peak level (0..1).
float convert_voice_samples(std::span<const float> samples, std::uint64_t frames, float gain,
                            std::vector<std::uint8_t>& out);

}  // namespace brova::tasks
