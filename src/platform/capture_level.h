#pragma once
// The level a microphone meter shows: the loudest sample of the sound
// captured, handed out at the pace it was captured. Some sources deliver
// seconds of samples at once; read as one peak per delivery, a steady tone
// would flash once and leave the meter empty until the next one.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

namespace brova::platform {

class CaptureLevel {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes captured samples (interleaved, `channels` per frame) at `gain`,
  // as one peak (0..1) for every 10 ms.
  void add(std::span<const float> samples, std::uint16_t channels, float gain = 1.0f);
  // The loudest level of the sound captured over the time since the last
  // look (all that waits after a long pause), then forgets it; 0 when
  // nothing came.
  float take(Clock::time_point now = Clock::now());
  // The capture ended: all that waits is handed out at the next look.
  void finish();
  // A capture starts: what an earlier one left unread is forgotten, so the
  // meter shows this one's sound from its first look.
  void restart();

 private:
  std::mutex mutex_;
  std::deque<float> peaks_;  // one per 10 ms of sound, oldest first
  float partial_peak_ = 0;   // the 10 ms being filled
  std::size_t partial_frames_ = 0;
  std::optional<Clock::time_point> last_take_;
  bool finished_ = false;
};

}  // namespace brova::platform
