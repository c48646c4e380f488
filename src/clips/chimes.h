#pragma once
// The two chimes of a clip save, synthesised in memory as WAV images: a few
// decaying bell notes, each starting 90 ms after the one before.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace brova::clips {

inline constexpr std::uint32_t kChimeSampleRate = 48000;
inline constexpr std::uint32_t kChimeSamples = 24000;  // 0.5 s
inline constexpr std::size_t kWavHeaderBytes = 44;

using WavImage = std::shared_ptr<const std::vector<std::uint8_t>>;

// Samples [first, past_last) of the notes (frequencies in Hz), mono 16-bit.
std::vector<std::int16_t> synth_chime(std::span<const float> notes, std::uint32_t first, std::uint32_t past_last);

// A 44-byte RIFF/WAVE header (PCM, mono, 48 kHz, 16-bit) and the first
// 24,000 samples of the notes.
std::vector<std::uint8_t> wav_image(std::span<const float> notes);

// Built once, on first use, and kept for the life of the process.
const WavImage& chime_saved();   // 1046.5 Hz, then 1568 Hz
const WavImage& chime_failed();  // 784 Hz, then 523.25 Hz

}  // namespace brova::clips
