#pragma once
// Short sounds played from memory, without waiting: the desktop's sound
// server plays them one after another on a thread of their own. A missing
// server, or an image it cannot play, is silently skipped.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brova::platform {

// The format of a PCM WAV image and where its samples are.
struct WavPcm {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::span<const std::uint8_t> data;  // signed 16-bit little-endian samples
};

// A RIFF/WAVE image of 16-bit PCM, read from its chunks; nothing for any
// other kind of file.
std::optional<WavPcm> read_wav_pcm(std::span<const std::uint8_t> image);

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Returns at once; the player keeps the image until it has been played.
  virtual void play(std::shared_ptr<const std::vector<std::uint8_t>> wav_image) = 0;
};

// Plays through the PulseAudio server (or PipeWire's pulse service); never
// starts a server of its own.
std::shared_ptr<SoundPlayer> sound_server_player();

}  // namespace brova::platform
