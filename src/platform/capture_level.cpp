/*
 * Cuts captured sound into 10 ms peaks and hands them out at the pace of the clock. add closes a
 * block once it has 480 frames, and take removes as many blocks as the time since the last look
 * covers. A mutex guards the shared queue, so both may run on different threads.
 */
#include "platform/capture_level.h"

#include <algorithm>
#include <cmath>

#include "platform/audio_capture.h"

namespace brova::platform {
namespace {

constexpr std::size_t kBlockFrames = kCaptureSampleRate / 100;  // 10 ms
constexpr std::size_t kKeptBlocks = 300;                        // 3 s: more is never shown
constexpr auto kBlock = std::chrono::milliseconds(10);
constexpr auto kLongPause = std::chrono::seconds(1);

}  // namespace

void CaptureLevel::add(std::span<const float> samples, std::uint16_t channels, float gain) {
  if (channels == 0) return;
  std::lock_guard lock(mutex_);
  for (std::size_t at = 0; at + channels <= samples.size(); at += channels) {
    for (std::size_t c = 0; c < channels; ++c) {
      float level = std::fabs(samples[at + c] * gain);
      if (level > partial_peak_) partial_peak_ = std::min(level, 1.0f);  // NaN never raises it
    }
    if (++partial_frames_ == kBlockFrames) {
      peaks_.push_back(partial_peak_);
      partial_peak_ = 0;
      partial_frames_ = 0;
    }
  }
  while (peaks_.size() > kKeptBlocks) peaks_.pop_front();
}

void CaptureLevel::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

void CaptureLevel::restart() {
  std::lock_guard lock(mutex_);
  peaks_.clear();
  partial_peak_ = 0;
  partial_frames_ = 0;
  last_take_.reset();
  finished_ = false;
}

float CaptureLevel::take(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::size_t count = peaks_.size();
  // The first look, a pause of a second or more, or a finished capture skips this limit and
  // empties the queue.
  if (last_take_ && now - *last_take_ < kLongPause && !finished_) {
    // Part blocks round up: 25 ms takes 3 peaks, and a second look at the same instant still takes
    // 1.
    auto blocks = static_cast<std::size_t>((now - *last_take_ + kBlock - Clock::duration(1)) / kBlock);
    count = std::min(count, std::max<std::size_t>(blocks, 1));
  }
  last_take_ = now;
  finished_ = false;
  float level = 0;
  for (std::size_t i = 0; i < count; ++i) {
    level = std::max(level, peaks_.front());
    peaks_.pop_front();
  }
  if (peaks_.empty()) {  // all caught up: the 10 ms being filled counts too
    level = std::max(level, partial_peak_);
    partial_peak_ = 0;
  }
  return level;
}

}  // namespace brova::platform
