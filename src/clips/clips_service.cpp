/*
 * Runs the recording decisions on one thread. Each pass copies the settings, reaps an ended
 * capture, picks a target, builds its plan and sound inputs, and lets follow_plan keep, replace or
 * stop the running capture before the status goes out. Reaping comes before planning because a
 * failure counted there changes which encoder the new plan asks for. State shared with other
 * threads is guarded by state_mutex and the ring by the buffer's own mutex; neither is held here
 * while a capture starts or stops.
 */
#include "clips/clips_service.h"

#include <unistd.h>

#include <fmt/format.h>

#include <map>

#include "clips/clip_names.h"
#include "clips/game_window.h"
#include "core/runtime.h"
#include "files/utf8.h"
#include "locale/locale.h"

namespace brova::clips {
namespace {

constexpr std::size_t kTitleChars = 512;
constexpr std::uint16_t kMicChannels = 1;
constexpr std::uint16_t kSoundChannels = 2;
constexpr auto kPassInterval = std::chrono::seconds(1);
constexpr auto kQuietEmission = std::chrono::seconds(2);

// Counts decoded characters, not bytes, so the cut can't split a UTF-8 sequence.
std::string first_chars(std::string_view text, std::size_t count) {
  std::u32string chars = files::decode_utf8_lossy(text);
  if (chars.size() > count) chars.resize(count);
  std::string out;
  for (char32_t c : chars) files::append_utf8(out, c);
  return out;
}

// Whether the running capture records exactly what this pass wants: every
// field of the plan but its pipes and time offset, which each start makes
// anew.
bool same_capture(const CapturePlan& running_plan, const CaptureTarget& running_target,
                  const std::vector<AudioInput>& running_inputs, const CaptureTarget& target, const CapturePlan& plan,
                  const std::vector<AudioInput>& inputs) {
  CapturePlan requested = plan;
  requested.pipe_inputs = running_plan.pipe_inputs;
  requested.output_time_offset = running_plan.output_time_offset;
  return running_target == target && running_plan == requested && running_inputs == inputs;
}

}  // namespace

// core_ and started_ are read from env_, which therefore has to stay declared before them.
ClipsService::ClipsService(ServiceEnvironment environment)
    : env_(std::move(environment)),
      core_(*env_.core),
      started_(env_.clock()),
      own_pid_(static_cast<std::uint32_t>(::getpid())) {}

ClipsService::~ClipsService() {
  if (running_) (void)stop_capture(std::move(running_->session));
}

void ClipsService::run() {
  while (true) {
    auto command = env_.commands->receive_for(kPassInterval);
    // The closed check is needed as well: a closed channel may hand over no command, and the loop
    // would go on without it.
    if ((command && *command == ServiceCommand::stop) || env_.commands->closed()) break;
    try {
      pass();
    } catch (const std::exception& failure) {
      // A pass never fails as a whole; what went wrong shows as a state.
      core_.runner.log(kClipsLogLabel, {}, fmt::format("pasada fallida: {}", failure.what()));
    }
  }
  stop_current();
}

void ClipsService::pass() {
  ClipsSettings settings;
  bool paused = false;
  {
    std::lock_guard lock(core_.state_mutex);
    settings = core_.state.settings;
    paused = core_.state.paused;
  }
  // Only the ban on new starts ends here; follow_plan clears the start_failed error once a capture
  // has started.
  if (retry_at_ && env_.clock() >= *retry_at_) {
    retry_at_.reset();
    set_backing_off(false);
  }
  if (!settings.enabled) {
    stop_current();
    adopted_.reset();
    pending_.reset();
    // Emptied after the capture was stopped, so that it doesn't fill the ring again.
    std::lock_guard lock(core_.buffer->mutex);
    core_.buffer->video.clear();
    core_.buffer->audio.clear();
  }
  reap_ended_capture();

  std::optional<CaptureTarget> target;
  if (settings.enabled && !paused) target = find_target(settings);

  bool hdr = target && hdr_active(platform::display_color_info(target->monitor_name));
  {
    std::lock_guard lock(core_.state_mutex);
    core_.state.hdr = hdr;
  }

  // Without the encoders nothing starts yet; a capture that runs goes on.
  std::optional<CapturePlan> plan;
  std::vector<AudioInput> inputs;
  auto walk = target ? env_.encoder_walk() : std::nullopt;
  // failures_ is the position in the encoder walk: 0 asks for the first encoder, and one capture
  // without output makes the next pass ask for position 1.
  if (target && walk) {
    plan = plan_for(*target, settings, capture_encoder_at(*walk, static_cast<std::uint32_t>(failures_)),
                    platform::desktop_display_name());
    inputs = audio_inputs_for(*target, settings);
  }
  if (!target || walk) follow_plan(target, plan, inputs, settings);

  {
    std::lock_guard lock(core_.state_mutex);
    core_.state.mic_silent = running_ && running_->session.mic_silent();
  }
  publish_status();
}

// A capture whose picture process ended is taken out; one that never
// delivered anything counts as a failure of its encoder.
void ClipsService::reap_ended_capture() {
  if (!capture_ended()) return;
  // The process has ended, but the session still has to be stopped to learn its outcome. A
  // cancelled capture without output leaves the failure count as it was.
  auto outcome = stop_capture(std::move(running_->session));
  running_.reset();
  if (outcome && !outcome->produced_output && !outcome->cancelled) {
    ++failures_;
    // The fourth counted failure sets the count back to 0 and bars starts for 60 seconds, after
    // which the walk begins at the first encoder again.
    if (failures_ >= kFailuresBeforeBackOff) {
      failures_ = 0;
      back_off();
    }
  } else if (outcome && outcome->produced_output) {
    // The encoder worked: a later failure walks from the first one again.
    failures_ = 0;
  }
  clear_target();
}

// In monitor mode the target is known at once. In game mode a window must stay in front for
// kAdoptAfter before it is adopted, and it then remains the target while it exists, even behind
// other windows, until another game has waited as long.
std::optional<CaptureTarget> ClipsService::find_target(const ClipsSettings& settings) {
  const DesktopQueries& desktop = env_.desktop;
  if (settings.source == ClipsSource::monitor) {
    adopted_.reset();
    pending_.reset();
    auto monitors = desktop.list_monitors();
    if (monitors.empty()) return std::nullopt;
    // The empty list has returned above, so size() - 1 can't wrap. With two monitors, a setting of
    // 3 gives index 1.
    std::size_t index = std::min<std::size_t>(settings.monitor_idx, monitors.size() - 1);
    const auto& monitor = monitors[index];
    CaptureTarget target;
    target.kind = TargetKind::monitor;
    target.handle = monitor.handle;
    target.label = monitor_label(index);
    target.monitor_name = monitor.device_name;
    target.monitor = monitor.rect;
    target.sound = platform::SystemSound{};
    return target;
  }

  std::optional<std::uint64_t> candidate;
  if (auto front = desktop.foreground_window(); front && is_game_window(*front, own_pid_)) candidate = front->handle;
  if (adopted_ && !desktop.window_exists(*adopted_)) adopted_.reset();
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock() - started_);
  if (candidate) {
    if (candidate == adopted_) {
      pending_.reset();
    } else if (pending_ && pending_->first == *candidate) {
      // A window first seen at 5000 ms is still pending at 6000 and is adopted at 7000.
      if (std::max(now_ms - pending_->second, std::chrono::milliseconds(0)) >= kAdoptAfter) {
        adopted_ = candidate;
        pending_.reset();
      }
    } else {
      pending_ = std::pair{*candidate, now_ms};
    }
  } else {
    // With no game in front the wait starts over; an adopted window is kept.
    pending_.reset();
  }
  if (!adopted_) return std::nullopt;

  auto monitor = desktop.monitor_of_window(*adopted_);
  // The window stays adopted, so a later pass can pick it up again when its monitor is known.
  if (!monitor) return std::nullopt;
  CaptureTarget target;
  target.kind = TargetKind::window;
  target.handle = *adopted_;
  // The label is part of the target that same_capture compares. Asking for it once per window
  // keeps a changing title from restarting the capture.
  auto cached = labels_.find(*adopted_);
  if (cached == labels_.end()) cached = labels_.emplace(*adopted_, desktop.window_label(*adopted_)).first;
  target.label = cached->second;
  target.game_name = target.label;
  target.monitor_name = monitor->device_name;
  target.monitor = monitor->rect;
  target.sound = platform::ProcessSound{desktop.window_pid(*adopted_).value_or(0)};
  return target;
}

void ClipsService::follow_plan(const std::optional<CaptureTarget>& target, const std::optional<CapturePlan>& plan,
                               const std::vector<AudioInput>& inputs, const ClipsSettings& settings) {
  if (!plan && !running_) return;
  std::uint64_t bytes = 0;
  if (plan) {
    std::uint64_t sound_bps = inputs.empty() ? 0 : inputs.front().bit_rate;
    bytes = ring_byte_figure(settings.duration_s + 2, plan->bit_rate, sound_bps);
  }
  // The clip length isn't part of the plan, so a new length only moves the ring limits: 30 seconds
  // of clip gives a limit of 32, without a restart.
  if (plan && running_ &&
      same_capture(running_->plan, running_->target, running_->inputs, *target, *plan, inputs)) {
    std::lock_guard lock(core_.buffer->mutex);
    core_.buffer->set_limits(settings.duration_s + 2, bytes);
    return;
  }
  stop_current();
  if (!plan) return;
  // Checked after stop_current, so a capture that no longer fits ends even during a back-off.
  if (retry_at_) return;
  {
    std::lock_guard lock(core_.buffer->mutex);
    core_.buffer->set_limits(settings.duration_s + 2, bytes);
  }
  CapturePlan started_plan = *plan;
  auto session = start_capture(env_.capture, started_plan, inputs);
  if (!session) {
    core_.runner.log(kClipsLogLabel, {}, fmt::format("no se pudo arrancar: {}", session.error()));
    // A start that fails outright backs off at once and doesn't count in failures_, unlike a
    // capture that starts and delivers nothing.
    back_off();
    return;
  }
  running_ = RunningCapture{std::move(*session), *target, started_plan, inputs};
  std::lock_guard lock(core_.state_mutex);
  core_.state.target = target->label;
  core_.state.target_game = target->game_name;
  core_.state.capture_encoder = std::string(capture_encoder_name(plan->encoder));
  core_.state.capture_hevc = capture_encoder_hevc(plan->encoder);
  // audio_inputs_for puts the target's sound first, so a second input means the microphone.
  core_.state.capture_mic = inputs.size() >= 2;
  if (core_.state.error && core_.state.error->code == ClipsErrorCode::start_failed) core_.state.error.reset();
}

void ClipsService::back_off() {
  retry_at_ = env_.clock() + kRetryAfter;
  // Set before the error, because apply_taken clears a start_failed error it sees without this
  // flag.
  set_backing_off(true);
  std::lock_guard lock(core_.state_mutex);
  core_.state.error = ClipsErrorCode::start_failed;
}

void ClipsService::set_backing_off(bool backing_off) {
  std::lock_guard lock(core_.state_mutex);
  core_.state.backing_off = backing_off;
}

void ClipsService::stop_current() {
  if (running_) {
    (void)stop_capture(std::move(running_->session));
    running_.reset();
  }
  clear_target();
}

void ClipsService::clear_target() {
  std::lock_guard lock(core_.state_mutex);
  core_.state.target.reset();
}

void ClipsService::publish_status() {
  const auto now = env_.clock();
  // Decided under the state lock, so the status goes out in change order.
  Clips::emit_status_if(core_, [&](const ClipsStatus& status) {
    // A dropped status isn't remembered, so the next pass compares against the last one sent and
    // no lasting change gets lost.
    if (!should_emit_status(last_status_, status, now - last_emission_)) return false;
    last_status_ = status;
    last_emission_ = now;
    return true;
  });
}

std::string monitor_label(std::size_t index) {
  std::string n = std::to_string(index + 1);
  return tr_or_key(native_language(), "clips.target.monitor", {{"n", n}});
}

// Each lookup may fail: without a process or image path, game_name gets no product and an empty
// stem and has only the title to go on.
std::string window_label(std::uint64_t window) {
  std::optional<std::string> product;
  std::string stem;
  if (auto pid = platform::window_pid(window)) {
    if (auto image = platform::process_image_path(*pid)) {
      product = platform::product_name(*image);
      stem = files::lossy_utf8(image->stem().string());
    }
  }
  std::string title = first_chars(platform::window_title(window), kTitleChars);
  return game_name(product, title, stem);
}

CapturePlan plan_for(const CaptureTarget& target, const ClipsSettings& settings, CaptureEncoder encoder,
                     const std::string& display) {
  CapturePlan plan;
  plan.target_kind = target.kind == TargetKind::window ? CaptureTargetKind::window : CaptureTargetKind::monitor;
  plan.target_handle = target.handle;
  plan.display = display;
  const auto& area = target.monitor;
  // An area from left 1920 to right 3840 is 1920 wide; a reversed one becomes 0 instead of
  // wrapping to a huge unsigned number.
  auto width = static_cast<std::uint32_t>(std::max(0, area.right - area.left));
  auto height = static_cast<std::uint32_t>(std::max(0, area.bottom - area.top));
  plan.grab = {area.left, area.top, width, height};
  auto size = capture_size(width, height, settings.quality);
  plan.width = size.width;
  plan.height = size.height;
  plan.frame_rate = settings.fps;
  // Based on the size after the quality setting, not on the monitor's.
  plan.bit_rate = capture_bit_rate(size.width, size.height, settings.fps);
  plan.cursor = settings.cursor;
  plan.encoder = encoder;
  return plan;
}

std::vector<AudioInput> audio_inputs_for(const CaptureTarget& target, const ClipsSettings& settings) {
  std::vector<AudioInput> inputs = {{target.sound, kSoundBitRate, kSoundChannels}};
  if (settings.mic) {
    platform::MicrophoneSound mic;
    // An empty setting leaves the id at its default.
    if (!settings.mic_device.empty()) mic.id = settings.mic_device;
    inputs.push_back({mic, kSoundBitRate, kMicChannels});
  }
  return inputs;
}

bool should_emit_status(const std::optional<ClipsStatus>& last, const ClipsStatus& next,
                        std::chrono::steady_clock::duration since_last) {
  if (!last) return true;
  // These fields go out at once when they change. Another difference is dropped one second after
  // the last emission and sent at two, if it still holds.
  if (last->enabled != next.enabled || last->recording != next.recording || last->paused != next.paused ||
      last->target != next.target || last->error != next.error)
    return true;
  if (*last == next) return false;
  return since_last >= kQuietEmission;
}

// The service is built, run and destroyed on this thread, so its own fields need no lock.
void run_clips_service(ServiceEnvironment environment) {
  set_thread_name("brova-clips");
  ClipsService(std::move(environment)).run();
}

}  // namespace brova::clips
