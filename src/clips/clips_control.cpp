// Driving the recorder: start-up, new settings, pause, the on/off switch and
// the stop at exit.
#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "clips/audio_pump.h"
#include "clips/clips_service.h"
#include "clips/clips_state.h"
#include "platform/autostart.h"
#include "queue/encoders.h"
#include "settings/settings_store.h"

namespace brova::clips {

// The order matters: start_service stores the channel before when_done is registered, so the wake
// from the encoders finds somewhere to go.
std::shared_ptr<Clips> Clips::start(const AppHandle& app) {
  ClipsSettings settings = app->state<SettingsStore>()->settings_snapshot().clips;
  set_clips_mic_volume(settings.mic_volume);
  auto clips = make_clips(app, settings);
  if (auto desktop = app->try_state<ClipsDesktopHooks>()) join_desktop_hooks(clips->hooks, *desktop);
  // The service never waits for encoder detection: it starts capturing
  // once detection has told it the encoders.
  auto encoders = app->try_state<queue::Encoders>();
  clips->start_service([encoders]() -> std::optional<std::vector<CaptureEncoder>> {
    if (!encoders) return capture_encoder_walk({});
    auto detected = encoders->detected_if_done();
    if (!detected) return std::nullopt;
    return capture_encoder_walk(*detected);
  });
  if (encoders) {
    // A weak pointer, so the waiting callback doesn't keep the recorder alive.
    std::weak_ptr<Clips> woken = clips;
    encoders->when_done([woken] {
      if (auto recorder = woken.lock()) recorder->wake();
    });
  }
  app->manage(clips);
  // The returned error can be dropped because apply_taken has already put it into the state where
  // it matters.
  if (settings.enabled) (void)clips->apply_settings(settings);
  return clips;
}

// The thread and this object share one channel. It is stored as `sender` only after the thread
// exists, so a failed start leaves wake() and shutdown() with nothing to send to.
void Clips::start_service(std::function<std::optional<std::vector<CaptureEncoder>>()> encoder_walk) {
  auto channel = std::make_shared<Channel<ServiceCommand>>();
  ServiceEnvironment environment{core, channel, std::move(encoder_walk),
                                 CaptureEnvironment{core->runner, core->buffer, platform::open_capture_device, {}},
                                 DesktopQueries{}};
  try {
    std::thread thread(run_clips_service, std::move(environment));
    std::lock_guard lock(join_mutex);
    service = std::move(thread);
  } catch (const std::system_error&) {
    throw std::runtime_error("no se pudo crear el hilo de los clips");
  }
  std::lock_guard lock(sender_mutex);
  sender = std::move(channel);
}

// Offers the hotkey to the hook and returns the settings that really hold afterwards, without
// changing the state; apply_taken has to follow for them to count. Without a hook the hotkey is
// accepted as given.
Clips::HotkeyTaken Clips::take_hotkey(const ClipsSettings& settings) {
  HotkeyTaken taken{settings, std::nullopt};
  if (hooks.apply_hotkey) taken.error = hooks.apply_hotkey(settings);
  if (taken.error) {
    // A refused hotkey leaves the one registered before in place, and in
    // the settings.
    std::lock_guard lock(core->state_mutex);
    taken.settings.hotkey = core->state.settings.hotkey;
  }
  return taken;
}

// take_hotkey may have registered another hotkey while the state still holds the old settings;
// this brings the two back in line.
void Clips::restore_hotkey() {
  if (!hooks.apply_hotkey) return;
  const ClipsSettings running = settings();
  auto error = hooks.apply_hotkey(running);
  std::lock_guard lock(core->state_mutex);
  core->state.hotkey_registered = running.enabled && !error;
  core->state.hotkey_error = error;
}

void Clips::apply_taken(const HotkeyTaken& taken) {
  const ClipsSettings& settings = taken.settings;
  std::optional<std::filesystem::path> login_entry;
  if (settings.enabled && settings.start_with_windows) login_entry = platform::own_executable();
  // A failure here is only logged, and the other settings still take effect.
  if (auto written = platform::set_start_at_login(login_entry); !written)
    core->runner.log(kClipsLogLabel, {}, fmt::format("inicio con la sesión: {}", written.error()));

  bool paused = false;
  {
    std::lock_guard lock(core->state_mutex);
    ClipState& state = core->state;
    // Switching off also ends a pause, so switching on again records at once.
    if (!settings.enabled) state.paused = false;
    // The status names a refused hotkey only while no hotkey works.
    const bool kept_previous = taken.error && state.hotkey_registered;
    // With clips on, a refused hotkey after a working one gives registered = true and no error;
    // without a working one it gives false and the error.
    state.hotkey_registered = settings.enabled && (!taken.error || kept_previous);
    state.hotkey_error = kept_previous ? std::nullopt : taken.error;
    state.settings = settings;
    set_clips_mic_volume(settings.mic_volume);
    // During a back-off no capture is tried, so its start_failed error must stay visible; other
    // errors are cleared by new settings.
    if (!(state.backing_off && state.error && state.error->code == ClipsErrorCode::start_failed)) state.error.reset();
    paused = state.paused;
  }
  // Outside the lock: the tray's handlers take it.
  if (hooks.rebuild_tray) hooks.rebuild_tray(settings.enabled, paused);
  wake();
  emit_status(*core);
}

std::optional<ClipsError> Clips::apply_settings(const ClipsSettings& settings) {
  auto taken = take_hotkey(settings);
  apply_taken(taken);
  return taken.error;
}

// A paused pass finds no target and so stops the capture, but unlike switching off it doesn't
// clear the buffer.
void Clips::set_paused(bool paused) {
  bool enabled = false;
  {
    std::lock_guard lock(core->state_mutex);
    core->state.paused = paused;
    enabled = core->state.settings.enabled;
  }
  if (hooks.rebuild_tray) hooks.rebuild_tray(enabled, paused);
  wake();
  emit_status(*core);
}

// Does nothing until start_service has stored the channel.
void Clips::wake() {
  std::lock_guard lock(sender_mutex);
  if (sender) (void)sender->send(ServiceCommand::wake);
}

// Returns once the service thread has left its loop and stopped its capture, which can include
// waiting for a pass in progress.
void Clips::shutdown() {
  {
    std::lock_guard lock(sender_mutex);
    if (sender) (void)sender->send(ServiceCommand::stop);
  }
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(join_mutex);
    // Swapping the thread out under the lock lets a second call find nothing to join, and the join
    // itself runs without the lock.
    thread.swap(service);
  }
  if (thread && thread->joinable()) thread->join();
}

bool Clips::enabled(const AppHandle& app) {
  auto clips = app->try_state<Clips>();
  return clips && clips->settings().enabled;
}

}  // namespace brova::clips
