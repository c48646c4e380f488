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

// The service's surroundings; tests replace the desktop queries and the
// encoder list.
struct ServiceEnvironment {
  ClipsCoreRef core;
  std::shared_ptr<Channel<ServiceCommand>> commands;
  // The encoders to walk; asked once, the first time a capture starts.
  std::function<std::vector<CaptureEncoder>()> encoder_walk;
  CaptureEnvironment capture;
};

// The body of "brova-clips"; returns when stopped or when the channel closes.
void run_clips_service(ServiceEnvironment environment);

}  // namespace brova::clips
