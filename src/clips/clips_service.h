#pragma once
// The clip service: the thread "brova-clips" that, about once a second,
// decides whether and what to record. It finds the target (the full-screen
// game in front, or the chosen monitor), keeps one capture session running
// for it, restarts the capture when its plan changes, walks the capture
// encoders when captures fail, backs off after repeated failures, keeps the
// ring limits in step with the clip length and publishes "clips://status".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clips/capture_plan.h"
#include "clips/capture_session.h"
#include "clips/clips_state.h"
#include "core/channel.h"
#include "platform/desktop_windows.h"

namespace brova::clips {

inline constexpr std::chrono::milliseconds kAdoptAfter{2000};
inline constexpr std::chrono::seconds kRetryAfter{60};
inline constexpr std::uint64_t kFailuresBeforeBackOff = 4;
inline constexpr std::uint32_t kSoundBitRate = 160000;

enum class TargetKind : std::uint8_t { window, monitor };

// What one pass decided to record.
struct CaptureTarget {
  TargetKind kind = TargetKind::monitor;
  std::uint64_t handle = 0;
  std::string label;
  std::optional<std::string> game_name;
  std::string monitor_name;
  platform::ScreenArea monitor;
  AudioSource sound = platform::SystemSound{};
  bool operator==(const CaptureTarget&) const = default;
};

// The monitor label: "clips.target.monitor" with n = index + 1.
std::string monitor_label(std::size_t index);
// A game window's label from its process and title (cached by the service).
std::string window_label(std::uint64_t window);

// The plan for a target under the settings, with the given encoder.
CapturePlan plan_for(const CaptureTarget& target, const ClipsSettings& settings, CaptureEncoder encoder,
                     const std::string& display);
// The sound inputs for a target: its own sound, then the microphone when on.
std::vector<AudioInput> audio_inputs_for(const CaptureTarget& target, const ClipsSettings& settings);

// What a status emission decides: emit now or drop.
bool should_emit_status(const std::optional<ClipsStatus>& last, const ClipsStatus& next,
                        std::chrono::steady_clock::duration since_last);

// What the service asks the desktop on each pass; tests give their own.
struct DesktopQueries {
  std::function<std::optional<platform::WindowSnapshot>()> foreground_window = platform::foreground_window;
  std::function<bool(std::uint64_t)> window_exists = platform::window_exists;
  std::function<std::optional<platform::MonitorInfo>(std::uint64_t)> monitor_of_window = platform::monitor_of_window;
  std::function<std::vector<platform::MonitorInfo>()> list_monitors = platform::list_monitors;
  std::function<std::optional<std::uint32_t>(std::uint64_t)> window_pid = platform::window_pid;
  std::function<std::string(std::uint64_t)> window_label = clips::window_label;
};

// The service's surroundings; tests replace the desktop queries, the clock
// and the encoder list.
struct ServiceEnvironment {
  ClipsCoreRef core;
  std::shared_ptr<Channel<ServiceCommand>> commands;
  // The encoders to walk; none while detection still runs. Never waits: the
  // service starts no capture until it has them, and whoever learns them
  // wakes the service.
  std::function<std::optional<std::vector<CaptureEncoder>>()> encoder_walk;
  CaptureEnvironment capture;
  DesktopQueries desktop;
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// The service's decisions; run() is the body of "brova-clips", pass() one of
// its passes.
class ClipsService {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ClipsService(ServiceEnvironment environment);
  // Stops a capture that still runs.
  ~ClipsService();
  ClipsService(const ClipsService&) = delete;
  ClipsService& operator=(const ClipsService&) = delete;

  // Runs a pass on every wake command and at least once a second; returns
  // on a stop command or when the channel closes.
  void run();
  // Decides once what to record and follows that decision.
  void pass();

  // The running capture's picture process has ended (the next pass reaps
  // it); false without a capture.
  bool capture_ended() const { return running_ && running_->session.picture_ended(); }
  bool capturing() const { return running_.has_value(); }

 private:
  struct RunningCapture {
    CaptureSession session;
    CaptureTarget target;
    CapturePlan plan;  // as requested, before start_capture filled in its pipes
    std::vector<AudioInput> inputs;
  };

  void reap_ended_capture();
  std::optional<CaptureTarget> find_target(const ClipsSettings& settings);
  void follow_plan(const std::optional<CaptureTarget>& target, const std::optional<CapturePlan>& plan,
                   const std::vector<AudioInput>& inputs, const ClipsSettings& settings);
  void back_off();
  void set_backing_off(bool backing_off);
  void stop_current();
  void clear_target();
  void publish_status();

  ServiceEnvironment env_;
  ClipsCore& core_;
  Clock::time_point started_;
  std::uint32_t own_pid_;
  std::optional<std::uint64_t> adopted_;
  std::optional<std::pair<std::uint64_t, std::chrono::milliseconds>> pending_;
  std::optional<RunningCapture> running_;
  std::uint64_t failures_ = 0;
  std::optional<Clock::time_point> retry_at_;
  std::map<std::uint64_t, std::string> labels_;
  std::optional<ClipsStatus> last_status_;
  Clock::time_point last_emission_{};
};

// The body of "brova-clips"; returns when stopped or when the channel closes.
void run_clips_service(ServiceEnvironment environment);

}  // namespace brova::clips
