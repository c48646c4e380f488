#pragma once
// A capture session: the picture ffmpeg, the sound ffmpeg fed through one
// pipe per sound source, a reader thread per process that hands its MPEG-TS
// output to the replay buffer, and an audio thread per source. Started,
// stopped and dropped by the clip service thread only.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clips/audio_pump.h"
#include "clips/capture_plan.h"
#include "clips/replay_ring.h"
#include "ffmpeg/runner.h"

namespace brova::clips {

inline constexpr std::uint32_t kSessionPipeBuffer = 1'048'576;
inline constexpr std::string_view kCaptureLogLabel = "ffmpeg (clips)";
inline constexpr std::string_view kClipsLogLabel = "clips";

// One sound source of a capture.
struct AudioInput {
  AudioSource source;
  std::uint32_t bit_rate = 160000;
  std::uint16_t channels = 2;
  bool operator==(const AudioInput&) const = default;
};

// What a reader thread returns.
struct ReaderOutcome {
  std::string text;  // the process's last error output, with "[brova] " lines
  std::optional<int> exit_code;
  bool produced_output = false;
  bool cancelled = false;  // the program killed it
};

enum class RingSelector { video, audio };

// Everything start_capture needs from its surroundings; tests give their own
// sound opener.
struct CaptureEnvironment {
  ffmpeg::FfmpegRunner runner;
  ReplayBufferRef buffer;
  platform::CaptureOpener open_sound = platform::open_capture_device;
  // Where the pipes are made; empty: the user's private temporary folder.
  std::filesystem::path pipe_folder;
};

class CaptureSession {
 public:
  CaptureSession() = default;
  CaptureSession(CaptureSession&&) noexcept = default;
  CaptureSession& operator=(CaptureSession&& other) noexcept;
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  // Dropping a running session stops and kills without waiting.
  ~CaptureSession();

  bool has_audio() const { return audio_slot_ != nullptr; }
  std::size_t audio_thread_count() const { return audio_threads_.size(); }
  // The microphone's thread says it hears only silence.
  bool mic_silent() const { return flags_.mic_silent->load(); }
  // The picture reader has returned (its process ended).
  bool picture_ended() const;
  const ffmpeg::ChildSlotRef& video_slot() const { return video_slot_; }

 private:
  friend Result<CaptureSession> start_capture(const CaptureEnvironment&, CapturePlan&,
                                              const std::vector<AudioInput>&);
  friend std::optional<ReaderOutcome> stop_capture(CaptureSession session);
  void drop();

  std::vector<std::thread> audio_threads_;
  ffmpeg::ChildSlotRef video_slot_;
  std::thread video_reader_;
  std::shared_future<ReaderOutcome> video_outcome_;
  SessionFlags flags_;
  ffmpeg::ChildSlotRef audio_slot_;
  std::thread audio_reader_;
  std::shared_future<ReaderOutcome> audio_outcome_;
};

// Fills the plan's pipe inputs and time offset, makes the pipes and starts
// both processes, their readers and the audio threads. Fails with a text
// when something could not start; then nothing is left running.
Result<CaptureSession> start_capture(const CaptureEnvironment& environment, CapturePlan& plan,
                                     const std::vector<AudioInput>& inputs);
// Kills what still runs, waits for every thread and returns the picture
// reader's outcome (none when that thread failed).
std::optional<ReaderOutcome> stop_capture(CaptureSession session);

// Gives a process below-normal priority; failures are ignored.
void lower_priority(std::uint32_t pid);

// Reads one capture process's events to their end, feeding its standard
// output into the chosen ring.
ReaderOutcome read_capture_output(const platform::ProcessEvents& events, ReplayBuffer& buffer,
                                  RingSelector ring);

}  // namespace brova::clips
