#pragma once
// Private desktop services for the recorder's tests: an Xvfb screen and a
// PulseAudio server with one null output, each started by the test in its own
// folders and killed when the test ends (they die with the test process too).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace brova::testing {

// Keeps a started helper and kills it at the end of the scope.
class HelperProcess {
 public:
  HelperProcess() = default;
  explicit HelperProcess(platform::StartedProcess started) : started_(std::move(started)) {}
  HelperProcess(HelperProcess&&) = default;
  HelperProcess& operator=(HelperProcess&&) = default;
  ~HelperProcess() {
    if (started_ && started_->child) {
      (void)started_->child->kill();
      while (started_->events->receive()) {
      }
    }
  }
  platform::StartedProcess& started() { return *started_; }
  bool ok() const { return started_.has_value(); }

 private:
  std::optional<platform::StartedProcess> started_;
};

// An X screen of the given size; DISPLAY points at it for the scope.
class XvfbScreen {
 public:
  explicit XvfbScreen(const std::string& size = "640x480x24") {
    auto started = platform::start_process(
        "/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"});
    if (!started) return;
    process_ = HelperProcess(std::move(*started));
    // Xvfb writes its display number once it accepts clients.
    std::string out;
    while (out.find('\n') == std::string::npos) {
      auto event = process_.started().events->receive_for(std::chrono::seconds(30));
      if (!event) return;
      auto* chunk = std::get_if<platform::StdoutChunk>(&*event);
      if (!chunk) {
        if (std::holds_alternative<platform::ProcessExit>(*event)) return;
        continue;
      }
      out += chunk->bytes;
    }
    display_ = ":" + out.substr(0, out.find('\n'));
    env_.emplace("DISPLAY", display_);
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  HelperProcess process_;
  std::string display_;
  std::optional<ScopedEnv> env_;
};

// A microphone that hands over its sound in bursts of 1.5 to 3 s, as some
// wireless headsets and virtual devices do: a steady 440 Hz tone 6 dB below
// full scale, "spoken" without pause, written into a sound server's pipe
// source one burst at a time once the burst's last sample is due. A burst
// nobody has read by the next one (the source is not recording) is dropped,
// as a device drops it.
class BurstyTone {
 public:
  static constexpr std::uint32_t kRate = 48000;

  explicit BurstyTone(const std::filesystem::path& fifo) {
    // Open for reading too, to drop what was not read; a pipe as large as a
    // burst takes one whole.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20) < 0) return;
    feeder_ = std::thread([this] { feed(); });
  }
  ~BurstyTone() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  BurstyTone(const BurstyTone&) = delete;
  BurstyTone& operator=(const BurstyTone&) = delete;
  bool ok() const { return feeder_.joinable(); }

 private:
  // Each burst holds every sample since the one before, however late the
  // feeder wakes: the server, which stamps what it reads by when it reads
  // it, sees a steady tone.
  void feed() {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> burst_ms(1500, 3000);
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    std::uint64_t spoken = 0;
    std::vector<float> samples;
    for (;;) {
      const int ms = burst_ms(random);
      due += std::chrono::milliseconds(ms);
      // Made before the wait, with room for a late wake, so that the burst
      // goes out as soon as it is due.
      samples.resize(static_cast<std::size_t>(ms + 1000) * kRate / 1000);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>((spoken + i) % kRate) / kRate));
      {
        std::unique_lock lock(mutex_);
        if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const auto until = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kRate / 1'000'000);
      samples.resize(std::min<std::size_t>(samples.size(), until - spoken));
      spoken += samples.size();
      for (char stale[65536]; ::read(fd_, stale, sizeof stale) > 0;) {
      }
      const auto* bytes = reinterpret_cast<const char*>(samples.data());
      std::size_t left = samples.size() * sizeof(float);
      while (left > 0) {
        ssize_t wrote = ::write(fd_, bytes, left);
        if (wrote <= 0) break;
        bytes += wrote;
        left -= static_cast<std::size_t>(wrote);
      }
    }
  }

  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread feeder_;
};

// A PulseAudio server with the null output "brova_test" as its default and
// the microphone "brova_mic": silent; a steady 440 Hz tone 6 dB below full
// scale that the server hands over two seconds at a time; or that tone in
// bursts of 1.5 to 3 s (BurstyTone). The sound clients of this process find
// it through XDG_RUNTIME_DIR.
class PulseServer {
 public:
  enum class Mic { silent, tone, bursts };
  explicit PulseServer(Mic mic = Mic::silent)
      : runtime_("XDG_RUNTIME_DIR", (dir_ / "runtime").string()),
        home_("HOME", (dir_ / "home").string()),
        server_("PULSE_SERVER", nullptr) {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_ / "home");
    const auto fifo = dir_ / "mic.fifo";
    auto started = platform::start_process(
        "/usr/bin/pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
         "--load=module-null-sink sink_name=brova_test", microphone_module(mic, fifo),
         "--load=module-native-protocol-unix auth-anonymous=1",
         "--log-target=stderr", "--log-level=error"});
    if (!started) return;
    process_ = HelperProcess(std::move(*started));
    ready_ = eventually([] { return platform::default_microphone_id().has_value(); }, std::chrono::seconds(30));
    if (ready_ && mic == Mic::bursts) ready_ = bursts_.emplace(fifo).ok();
  }
  bool ok() const { return ready_; }
  const std::filesystem::path& runtime_dir() const { return dir_.path(); }

 private:
  static std::string microphone_module(Mic mic, const std::filesystem::path& fifo) {
    switch (mic) {
      case Mic::tone:
        return "--load=module-sine-source source_name=brova_mic frequency=440";
      case Mic::bursts:
        return "--load=module-pipe-source source_name=brova_mic format=float32le rate=48000 channels=1 file=" +
               fifo.string();
      case Mic::silent:
        break;
    }
    return "--load=module-null-source source_name=brova_mic";
  }

  ScratchDir dir_;
  ScopedEnv runtime_;
  ScopedEnv home_;
  ScopedEnv server_;
  HelperProcess process_;
  std::optional<BurstyTone> bursts_;
  bool ready_ = false;
};

// A window of this test covering the whole screen, in front, that says it
// belongs to `pid`. There is no window manager: the test sets what one would.
class FullScreenWindow {
 public:
  FullScreenWindow(std::uint32_t pid, const std::string& title) {
    connection_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    set(window_, "_NET_WM_NAME", atom("UTF8_STRING"), 8, title.size(), title.data());
    set(window_, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(connection_, window_);
    set(screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, 1, &window_);
    xcb_flush(connection_);
  }
  ~FullScreenWindow() { xcb_disconnect(connection_); }
  std::uint32_t id() const { return window_; }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
  }
  void set(xcb_window_t on, const char* name, xcb_atom_t type, std::uint8_t format, std::size_t count,
           const void* data) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, on, atom(name), type, format,
                        static_cast<std::uint32_t>(count), data);
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
};

// A "game": a process of its own whose window covers the screen.
class FullScreenGame {
 public:
  explicit FullScreenGame(const std::string& title) {
    auto started = platform::start_process("/bin/sleep", {"120"});
    if (!started) return;
    process_ = HelperProcess(std::move(*started));
    window_.emplace(process_.started().child->pid(), title);
  }
  bool ok() const { return window_.has_value(); }
  std::uint32_t window_id() const { return window_->id(); }

 private:
  HelperProcess process_;
  std::optional<FullScreenWindow> window_;
};

// A game in front on a private 320x240 screen, beside a private sound
// server with the microphone `mic`, and a folder for the clips.
struct GameDesktop {
  XvfbScreen screen{"320x240x24"};
  PulseServer sound;
  ScratchDir folder;
  std::optional<FullScreenGame> game;

  GameDesktop(PulseServer::Mic mic, const std::string& title) : sound(mic) {
    if (screen.ok()) game.emplace(title);
  }
  bool ok() const { return screen.ok() && sound.ok() && game && game->ok(); }
};

// A picture that costs the encoder its whole bit rate, as a game does: the
// window shows one of a few frames of noise after another, 30 times a
// second, each unlike the one before. The frames are made once on the X
// server; showing one is a copy there.
class NoisyPicture {
 public:
  explicit NoisyPicture(std::uint32_t window) : window_(window) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    std::mt19937 random(7);
    constexpr std::uint16_t kRows = 16;  // a strip per request stays under the request size
    std::vector<std::uint32_t> strip(std::size_t{width_} * kRows);
    for (auto& frame : frames_) {
      frame = xcb_generate_id(connection_);
      xcb_create_pixmap(connection_, screen->root_depth, frame, window_, width_, height_);
      for (std::uint16_t y = 0; y < height_; y += kRows) {
        for (auto& pixel : strip) pixel = random() & 0xffffff;
        auto rows = static_cast<std::uint16_t>(std::min<int>(kRows, height_ - y));
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, frame, gc_, width_, rows, 0,
                      static_cast<std::int16_t>(y), 0, screen->root_depth,
                      static_cast<std::uint32_t>(std::size_t{width_} * rows * 4),
                      reinterpret_cast<const std::uint8_t*>(strip.data()));
      }
    }
    xcb_flush(connection_);
    shower_ = std::thread([this] {
      for (std::size_t n = 0; !stop_.load(); ++n) {
        xcb_copy_area(connection_, frames_[n % frames_.size()], window_, gc_, 0, 0, 0, 0, width_, height_);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  ~NoisyPicture() {
    stop_.store(true);
    if (shower_.joinable()) shower_.join();
    xcb_disconnect(connection_);
  }
  NoisyPicture(const NoisyPicture&) = delete;
  NoisyPicture& operator=(const NoisyPicture&) = delete;
  bool ok() const { return shower_.joinable(); }

 private:
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t window_;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::uint32_t gc_ = 0;
  std::array<std::uint32_t, 5> frames_{};
  std::atomic<bool> stop_{false};
  std::thread shower_;
};

// Processes that keep `count` processors busy while the scope lasts.
class BusyLoad {
 public:
  explicit BusyLoad(int count) {
    for (int i = 0; i < count; ++i)
      if (auto started = platform::start_process("/bin/sh", {"-c", "while :; do :; done"}))
        spinners_.emplace_back(std::move(*started));
  }
  std::size_t running() const { return spinners_.size(); }

 private:
  std::vector<HelperProcess> spinners_;
};

}  // namespace brova::testing
