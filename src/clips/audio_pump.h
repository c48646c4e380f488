#pragma once
// The sound of a capture session: one thread per source opens a capture
// stream, waits until the sound ffmpeg has opened the source's pipe and
// writes 32-bit float samples at 48 kHz into it, placed on the picture's
// time line (gaps filled with silence, late samples dropped). A source that
// cannot be opened or stops working is replaced by silence, so the sound
// process always gets a continuous stream.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "clips/capture_pipe.h"
#include "core/result.h"
#include "platform/audio_capture.h"
#include "platform/capture_level.h"

namespace brova::clips {

using platform::AudioSource;

// Process-wide: the gain applied to the recorder's microphone (1.0 at
// start) and its level for the meter.
std::atomic<float>& clips_mic_gain();
platform::CaptureLevel& clips_mic_level();
// gain = min(volume, 400) / 100.
void set_clips_mic_volume(std::uint32_t volume_percent);
// The loudest level since the last read, paced as it was captured.
float take_clips_mic_peak();

// What a session's threads share with one another.
struct SessionFlags {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> mic_silent = std::make_shared<std::atomic<bool>>(false);
  // Capture-clock time (100 ns) the first sound sample stands for: the
  // session's time zero, set before its processes start; 0 until known.
  std::shared_ptr<std::atomic<std::uint64_t>> stream_start_time =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

inline constexpr std::uint64_t kTicks100ns = 10'000'000;  // 100 ns units per second
inline constexpr std::uint64_t kToleranceFrames = 480;    // 10 ms at 48 kHz

// One captured packet waiting to be written.
struct QueuedPacket {
  bool stamped = false;
  std::uint64_t time = 0;  // capture clock, 100 ns
  std::vector<float> samples;
  std::uint64_t frames = 0;
};

using PipeWrite = std::function<Status<>(std::span<const std::uint8_t>)>;

// How long an open source that has not delivered yet is waited for: the
// sound server keeps two seconds for a capture stream, and a loaded machine
// reads it late.
inline constexpr std::uint64_t kFirstDelivery = 25 * kTicks100ns / 10;
// The longest delivery delay a source is allowed.
inline constexpr std::uint64_t kLongestDelivery = 5 * kTicks100ns;

// The writing side of an audio thread: places queued packets on the time
// line that starts at the session's start time. Where no sound has come,
// silence is filled in, but only for times the source can no longer
// deliver: some sources (virtual ones, some wireless headsets) hand over
// seconds of samples at a time, and silence written in their place would
// push their sound out when it arrives.
class AudioPlacer {
 public:
  // `awaiting_source`: a source is open whose first samples have not come;
  // until they do, it may be as slow as the server allows.
  explicit AudioPlacer(std::uint16_t channels, bool awaiting_source = false)
      : channels_(channels), delivery_(awaiting_source ? std::optional<std::uint64_t>() : 0) {}

  // `arrived`: the capture-clock time the packet was read, for a stamped one.
  void enqueue(QueuedPacket packet, std::optional<std::uint64_t> arrived = std::nullopt);
  // One writing step at capture-clock time `now`, with the session's start
  // time cell value (0: not known yet). Fails with the pipe's error.
  Status<> write_step(std::uint64_t now, std::uint64_t start_cell, const PipeWrite& write,
                      const std::function<std::uint64_t()>& clock);

  std::uint64_t written_frames() const { return written_; }
  std::size_t queued() const { return queue_.size(); }
  // How far behind the capture clock silence is filled in (100 ns).
  std::uint64_t fill_behind() const;

 private:
  Status<> write_silence(std::uint64_t frames, const PipeWrite& write);

  std::uint16_t channels_;
  // Twice the longest time between a sample's capture and its arrival seen
  // so far; none while an open source has not delivered yet.
  std::optional<std::uint64_t> delivery_;
  std::deque<QueuedPacket> queue_;
  std::uint64_t written_ = 0;
  std::optional<std::uint64_t> start_;
};

// What pump_audio needs besides the source.
struct PumpContext {
  std::uint16_t channels = 2;
  SessionFlags flags;
  platform::CaptureLog log;       // the clips log sink
  platform::CaptureOpener open;   // the sound server (tests pass their own)
  std::function<std::uint64_t()> clock = platform::capture_clock_100ns;
};

// Runs on the audio thread until the stop flag is set; fails with the error
// of a failed pipe write.
Status<> pump_audio(const AudioSource& source, const PumpContext& context, const PipeWrite& write);

// Starts the thread "brova-clips-audio" for one pipe: connect, pump, close.
// Throws std::system_error when no thread can be made.
std::thread spawn_audio_thread(OutboundPipe pipe, AudioSource source, PumpContext context);

}  // namespace brova::clips
