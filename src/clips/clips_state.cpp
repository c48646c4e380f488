#include "clips/clips_state.h"

#include <cmath>

#include "json/write.h"

namespace brova::clips {

json::Value clips_status_json(const ClipsStatus& status) {
  return json::Value::object({
      {"enabled", status.enabled},
      {"recording", status.recording},
      {"paused", status.paused},
      {"source", name_of(status.source)},
      {"target", status.target},
      {"buffer_seconds", status.buffer_seconds},
      {"buffer_mb", status.buffer_mb},
      {"hdr", status.hdr},
      {"error", status.error},
  });
}

ClipsStatus Clips::status(const ClipsCore& core) {
  std::int64_t ticks = 0;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(core.buffer->mutex);
    ticks = core.buffer->video.held_ticks();
    bytes = core.buffer->video.total_bytes() + core.buffer->audio.total_bytes();
  }
  ClipsStatus status;
  {
    std::lock_guard lock(core.state_mutex);
    const ClipState& state = core.state;
    status.recording = state.target.has_value() && !state.paused;
    std::optional<ClipsError> error = state.error;
    if (!error) error = state.hotkey_error;
    if (!error && status.recording && state.hdr) error = ClipsErrorCode::hdr_unsupported;
    if (!error && status.recording && state.mic_silent) error = ClipsErrorCode::mic_silent;
    if (error && state.settings.enabled) status.error = clips_error_key(*error);
    status.enabled = state.settings.enabled;
    status.source = state.settings.source;
    status.paused = state.paused;
    status.target = state.target;
    status.hdr = status.recording && state.hdr;
  }
  // std::round rounds halves away from zero.
  status.buffer_seconds = std::round(static_cast<double>(ticks) / (kTicksPerSecond / 10)) / 10;
  status.buffer_mb = std::round(static_cast<double>(bytes) / 100000) / 10;
  return status;
}

ClipsSettings Clips::settings() const {
  std::lock_guard lock(core->state_mutex);
  return core->state.settings;
}

void Clips::emit_status(const ClipsCore& core) { emit_status(core, Clips::status(core)); }

void Clips::emit_status(const ClipsCore& core, const ClipsStatus& status) {
  if (auto app = core.app.lock()) {
    try {
      app->emit(kClipsStatusEvent, json::to_compact(clips_status_json(status)));
    } catch (...) {  // the page may be gone; the status is sent again later
    }
  }
}

ClipsDesktopHooks& desktop_hooks(const AppHandle& app) {
  auto hooks = app->try_state<ClipsDesktopHooks>();
  if (!hooks) {
    app->manage(std::make_shared<ClipsDesktopHooks>());
    hooks = app->state<ClipsDesktopHooks>();  // the first one managed stays
  }
  return *hooks;
}

std::shared_ptr<Clips> make_clips(const AppHandle& app, ClipsSettings settings) {
  auto buffer = std::make_shared<ReplayBuffer>(settings.duration_s);
  auto core = std::make_shared<ClipsCore>(app, ffmpeg::ffmpeg_runner(app), std::move(buffer), std::move(settings));
  return std::make_shared<Clips>(std::move(core));
}

}  // namespace brova::clips
