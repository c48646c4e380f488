/*
 * Builds the status the page reads, sends it, and puts a new recorder together. A status takes two
 * steps: the ring figures are copied under the buffer's lock, then combined with the clip state
 * under the state lock. Sending serialises that status while the state lock is held and calls the
 * page only after its release. The desktop's hooks wait in the application's managed state, apart
 * from the save feedback that a new recorder brings itself.
 */
#include "clips/clips_state.h"

#include <cmath>

#include "clips/clip_feedback.h"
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

namespace {

// The ring's figures, read under the ring's lock alone (the two locks are
// never nested).
struct BufferFigures {
  std::int64_t ticks = 0;
  std::uint64_t bytes = 0;
};

BufferFigures buffer_figures(const ClipsCore& core) {
  std::lock_guard lock(core.buffer->mutex);
  return {core.buffer->video.held_ticks(), core.buffer->video.total_bytes() + core.buffer->audio.total_bytes()};
}

// Call with the state lock held.
ClipsStatus status_of(const ClipState& state, BufferFigures figures) {
  ClipsStatus status;
  status.recording = state.target.has_value() && !state.paused;
  // Only one error is shown, so this order is a priority: a failed start hides a hotkey error,
  // which hides the HDR notice, which hides the silent microphone. The last two count only while
  // recording.
  std::optional<ClipsError> error = state.error;
  if (!error) error = state.hotkey_error;
  if (!error && status.recording && state.hdr) error = ClipsErrorCode::hdr_unsupported;
  if (!error && status.recording && state.mic_silent) error = ClipsErrorCode::mic_silent;
  // With the recorder off no error is shown, though the state still keeps it.
  if (error && state.settings.enabled) status.error = clips_error_key(*error);
  status.enabled = state.settings.enabled;
  status.source = state.settings.source;
  status.paused = state.paused;
  status.target = state.target;
  status.hdr = status.recording && state.hdr;
  // std::round rounds halves away from zero.
  status.buffer_seconds = std::round(static_cast<double>(figures.ticks) / (kTicksPerSecond / 10)) / 10;
  // Decimal megabytes to one place: 12,345,678 bytes give 123.46, rounded to 123, shown as 12.3.
  status.buffer_mb = std::round(static_cast<double>(figures.bytes) / 100000) / 10;
  return status;
}

}  // namespace

ClipsStatus Clips::status(const ClipsCore& core) {
  const BufferFigures figures = buffer_figures(core);
  std::lock_guard lock(core.state_mutex);
  return status_of(core.state, figures);
}

ClipsSettings Clips::settings() const {
  std::lock_guard lock(core->state_mutex);
  return core->state.settings;
}

void Clips::emit_status(const ClipsCore& core) {
  emit_status_if(core, [](const ClipsStatus&) { return true; });
}

// `wanted` must not call anything that takes the state lock, such as status() or settings(): the
// mutex is not recursive.
void Clips::emit_status_if(const ClipsCore& core, const std::function<bool(const ClipsStatus&)>& wanted) {
  const BufferFigures figures = buffer_figures(core);
  {
    std::lock_guard lock(core.state_mutex);
    ClipsStatus status = status_of(core.state, figures);
    if (wanted(status)) core.events.post({kClipsStatusEvent, json::to_compact(clips_status_json(status))});
  }
  deliver_events(core);
}

void Clips::deliver_events(const ClipsCore& core) {
  // Locked once for the whole delivery, so the application cannot go away between two events. When
  // it is already gone, the handler returns without emitting.
  auto app = core.app.lock();
  core.events.deliver_posted([&](const ClipEvent& event) {
    if (!app) return;
    try {
      app->emit(event.name, event.payload_json);
    } catch (...) {  // the page may be gone; a status is sent again later
    }
  });
}

ClipsDesktopHooks& desktop_hooks(const AppHandle& app) {
  auto hooks = app->try_state<ClipsDesktopHooks>();
  if (!hooks) {
    app->manage(std::make_shared<ClipsDesktopHooks>());
    // Read back instead of using the object just made: if another caller managed one in between,
    // both must end up with the same hooks.
    hooks = app->state<ClipsDesktopHooks>();  // the first one managed stays
  }
  return *hooks;
}

void join_desktop_hooks(ClipsDesktopHooks& hooks, const ClipsDesktopHooks& desktop) {
  if (desktop.apply_hotkey) hooks.apply_hotkey = desktop.apply_hotkey;
  if (desktop.rebuild_tray) hooks.rebuild_tray = desktop.rebuild_tray;
  if (desktop.clip_saved) hooks.clip_saved = desktop.clip_saved;
  if (desktop.clip_failed) hooks.clip_failed = desktop.clip_failed;
}

std::shared_ptr<Clips> make_clips(const AppHandle& app, ClipsSettings settings) {
  // Reads the duration before the next line moves `settings` away.
  auto buffer = std::make_shared<ReplayBuffer>(settings.duration_s);
  auto core = std::make_shared<ClipsCore>(app, ffmpeg::ffmpeg_runner(app), std::move(buffer), std::move(settings));
  auto clips = std::make_shared<Clips>(std::move(core));
  // The application owns the recorder and the recorder owns these hooks; a strong pointer in them
  // would close a cycle and keep both alive.
  std::weak_ptr<App> owner = app;
  clips->hooks.clip_saved = [owner](const ClipRecord& record, const ClipsSettings& settings) {
    if (auto app = owner.lock()) notify_clip_saved(app, record, settings);
  };
  clips->hooks.clip_failed = [owner](const ClipsError& error, const ClipsSettings& settings) {
    if (auto app = owner.lock()) notify_clip_failed(app, error, settings);
  };
  return clips;
}

}  // namespace brova::clips
