#pragma once
// The clip recorder's managed state `Clips`: the shared core that the service
// thread, clip saves and commands hold together, the clip state under its
// own lock, and the status record the page reads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clips/capture_plan.h"
#include "clips/clip_names.h"
#include "clips/clips_error.h"
#include "clips/replay_ring.h"
#include "core/app.h"
#include "core/channel.h"
#include "core/ordered_events.h"
#include "ffmpeg/runner.h"
#include "json/value.h"
#include "settings/settings.h"

namespace brova::clips {

// Fields in this order; one mutex guards all of them, and its holders only
// copy or set fields.
struct ClipState {
  // start_failed, set by the service; a capture that starts clears it, and
  // so does applying settings once the service's back-off is over.
  std::optional<ClipsError> error;
  std::optional<ClipsError> hotkey_error;  // hotkey_invalid or hotkey_taken
  bool hotkey_registered = false;          // the settings' hotkey works now
  ClipsSettings settings;
  std::optional<std::string> target;       // while a started capture runs
  std::optional<std::string> target_game;  // the game's name when recording one
  std::string capture_encoder;             // the last started capture's encoder name
  bool capture_hevc = false;
  bool capture_mic = false;  // the last started capture records the microphone
  bool paused = false;
  bool hdr = false;
  bool mic_silent = false;
  bool saving = false;
  // While the service backs off after failed starts: applying settings then
  // leaves start_failed standing, since no capture is tried before the
  // back-off is over.
  bool backing_off = false;
};

// One event for the page ("clips://status" or "clips://saved").
struct ClipEvent {
  std::string_view name;
  std::string payload_json;
};

// What is held by the service thread as well as by `Clips`.
struct ClipsCore {
  std::weak_ptr<App> app;  // weak: the application owns `Clips`
  ffmpeg::FfmpegRunner runner;
  ReplayBufferRef buffer;
  mutable std::mutex state_mutex;
  ClipState state;
  // Posted under `state_mutex` where the state changes, delivered after it
  // is released: the page sees the events in the order of the changes.
  mutable OrderedEvents<ClipEvent> events;

  ClipsCore(std::weak_ptr<App> owner, ffmpeg::FfmpegRunner tool_runner, ReplayBufferRef replay,
            ClipsSettings settings)
      : app(std::move(owner)), runner(std::move(tool_runner)), buffer(std::move(replay)) {
    state.settings = std::move(settings);
  }
};
using ClipsCoreRef = std::shared_ptr<ClipsCore>;

// The recorder's state as the page sees it.
struct ClipsStatus {
  bool enabled = false;
  bool recording = false;
  bool paused = false;
  ClipsSource source = ClipsSource::game;
  std::optional<std::string> target;
  double buffer_seconds = 0;
  double buffer_mb = 0;
  bool hdr = false;
  std::optional<std::string> error;

  bool operator==(const ClipsStatus&) const = default;
};

// One compact JSON object, fields in the order above.
json::Value clips_status_json(const ClipsStatus& status);

inline constexpr std::string_view kClipsStatusEvent = "clips://status";

// Commands of the service thread's channel.
enum class ServiceCommand : std::uint8_t { wake = 0, stop = 1 };

// The managed state. The four locks (clip state, command sender, join handle,
// replay buffer) are never held two at a time.
// What the desktop adds to the recorder (the global hotkey and the tray);
// absent parts do nothing.
struct ClipsDesktopHooks {
  // Registers the settings' hotkey (enabled) or releases it (not enabled);
  // the result is the hotkey error. A refused hotkey leaves the one
  // registered before in place.
  std::function<std::optional<ClipsError>(const ClipsSettings&)> apply_hotkey;
  // Rebuilds the tray for (enabled, paused). Called after the clip state
  // lock is released: the tray's own handlers take it.
  std::function<void(bool, bool)> rebuild_tray;
  // The user's feedback after a save (chime, overlay, notification).
  std::function<void(const ClipRecord&, const ClipsSettings&)> clip_saved;
  std::function<void(const ClipsError&, const ClipsSettings&)> clip_failed;
};

// The hooks the desktop fills in before setup; `Clips::start` copies them.
// Made (empty) on first use, so each desktop part sets only its own fields.
ClipsDesktopHooks& desktop_hooks(const AppHandle& app);
// The desktop's hooks (hotkey, tray) join the recorder's own (the save
// feedback): each hook the desktop sets takes that place, the others stay.
void join_desktop_hooks(ClipsDesktopHooks& hooks, const ClipsDesktopHooks& desktop);

struct Clips {
  ClipsCoreRef core;
  ClipsDesktopHooks hooks;
  std::mutex sender_mutex;
  std::shared_ptr<Channel<ServiceCommand>> sender;
  std::mutex join_mutex;
  std::optional<std::thread> service;

  explicit Clips(ClipsCoreRef shared) : core(std::move(shared)) {}

  // Computed from the replay buffer, then from the clip state.
  static ClipsStatus status(const ClipsCore& core);
  ClipsStatus status() const { return status(*core); }
  // A copy of the current clip settings.
  ClipsSettings settings() const;
  // Emits "clips://status" with the current status; a failed emission is
  // ignored.
  static void emit_status(const ClipsCore& core);
  // The same when `wanted` accepts the status; it runs under the state lock.
  static void emit_status_if(const ClipsCore& core, const std::function<bool(const ClipsStatus&)>& wanted);
  // Hands the posted events to the page in post order; call without the
  // state lock.
  static void deliver_events(const ClipsCore& core);

  // ---- control (clips_control.cpp) ----

  // Builds the recorder from the settings, starts its service thread,
  // manages it and applies the settings when the recorder is on.
  static std::shared_ptr<Clips> start(const AppHandle& app);
  // Stores new settings, registers or releases the hotkey, keeps the
  // sign-in entry in step, wakes the service and emits the status. Returns
  // the hotkey error; a refused hotkey is not stored, the previous one stays.
  std::optional<ClipsError> apply_settings(const ClipsSettings& settings);

  // apply_settings in two halves, so that settings can be stored between
  // them. take_hotkey registers the settings' hotkey (or lets it go when
  // the recorder is off); a refused one leaves the one registered before in
  // place, and the settings it returns carry that one.
  struct HotkeyTaken {
    ClipsSettings settings;
    std::optional<ClipsError> error;
  };
  HotkeyTaken take_hotkey(const ClipsSettings& settings);
  // Everything else apply_settings does, for what take_hotkey returned.
  void apply_taken(const HotkeyTaken& taken);
  // Registers again the hotkey of the running settings, after take_hotkey's
  // settings could not be kept.
  void restore_hotkey();
  void set_paused(bool paused);
  // Stops the service and waits for it; a second call returns at once.
  void shutdown();
  // False while no recorder is managed.
  static bool enabled(const AppHandle& app);

  // Starts the service thread on this recorder's core (start() does it).
  // `encoder_walk` answers none while encoder detection runs; start() wakes
  // the service once detection is over.
  void start_service(std::function<std::optional<std::vector<CaptureEncoder>>()> encoder_walk);

 private:
  void wake();
};

// A recorder with the application's tool runner and empty rings sized for
// `settings`; no service runs yet.
std::shared_ptr<Clips> make_clips(const AppHandle& app, ClipsSettings settings);

}  // namespace brova::clips
