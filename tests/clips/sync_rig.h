#pragma once
// A picture-and-sound rig for the recorder's tests: a window that flashes
// white as a beep starts to sound on the default output. The beep goes out
// through a playback stream that is fed without pause, so the sound server
// says when each of its samples is heard; the window flashes at that moment
// and the rig notes how far the flash really was from the beep, since a
// loaded machine may wake it late.
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "platform/audio_capture.h"

namespace brova::testing {

// One flash with its beep, on the capture clock (100 ns).
struct FlashBeep {
  std::int64_t flash_after_beep = 0;  // the flash's time minus the beep's onset
  std::int64_t uncertainty = 0;       // how far either time may be off
};

class FlashBeepRig {
 public:
  static constexpr std::uint32_t kRate = 48000;
  static constexpr std::uint32_t kBlock = kRate / 100;       // 10 ms per write
  static constexpr int kBeepBlocks = 10;                     // 100 ms of 1 kHz
  static constexpr int kFlashBlocks = 15;                    // white for 150 ms
  static constexpr int kPeriodBlocks = 80;                   // one pair every 800 ms

  explicit FlashBeepRig(std::uint32_t window) : window_(window) {
    connection_ = xcb_connect(nullptr, nullptr);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes(30);  // 300 ms queued: a late wake does not starve it
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = bytes(1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "brova-test", PA_STREAM_PLAYBACK, nullptr, "beep", &spec, nullptr, &attr,
                            &error);
    if (ok()) paint(false);
  }
  ~FlashBeepRig() {
    if (stream_) pa_simple_free(stream_);
    if (connection_) xcb_disconnect(connection_);
  }
  FlashBeepRig(const FlashBeepRig&) = delete;
  FlashBeepRig& operator=(const FlashBeepRig&) = delete;

  bool ok() const { return stream_ && connection_ && !xcb_connection_has_error(connection_); }

  // Plays `count` pairs, then a second of quiet; returns what each pair was.
  std::vector<FlashBeep> run(int count) {
    std::vector<FlashBeep> pairs;
    for (int i = 0; i < 30; ++i) write_block(false);  // fills the queue and starts playback
    for (int n = 0; n < count; ++n) {
      for (int i = 0; i < kPeriodBlocks - kBeepBlocks - kFlashBlocks; ++i) write_block(false);
      write_block(true, 0);
      // The first beep block ends where the next write would be heard.
      std::int64_t beep = now() + latency() - ticks(kBlock);
      int since_beep = 1;
      for (int i = 1; i < kBeepBlocks; ++i, ++since_beep) write_block(true, i);
      while (now() < beep) {
        write_block(false);
        ++since_beep;
      }
      auto before = now();
      paint(true);
      auto after = now();
      // Asked again once the beep is close: the better estimate.
      std::int64_t heard = now() + latency() - ticks(std::uint64_t{kBlock} * since_beep);
      std::int64_t flash = before + (after - before) / 2;
      pairs.push_back({flash - heard, (after - before) / 2 + std::llabs(heard - beep)});
      for (int i = 0; i < kFlashBlocks; ++i) write_block(false);
      paint(false);
    }
    for (int i = 0; i < 100; ++i) write_block(false);
    return pairs;
  }

 private:
  static std::uint32_t bytes(std::uint32_t blocks) { return blocks * kBlock * 4; }
  static std::int64_t ticks(std::uint64_t frames) { return static_cast<std::int64_t>(frames * 10'000'000 / kRate); }
  static std::int64_t now() { return static_cast<std::int64_t>(platform::capture_clock_100ns()); }

  std::int64_t latency() {
    int error = 0;
    return static_cast<std::int64_t>(pa_simple_get_latency(stream_, &error)) * 10;
  }

  // Blocks while the queue is full, so the loop runs at the sound's pace.
  void write_block(bool beep, int index = 0) {
    std::vector<float> samples(kBlock, 0.0f);
    if (beep) {
      for (std::uint32_t i = 0; i < kBlock; ++i) {
        double t = static_cast<double>(index * kBlock + i) / kRate;
        samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
      }
    }
    int error = 0;
    pa_simple_write(stream_, samples.data(), samples.size() * sizeof(float), &error);
  }

  // Paints the window white or black and waits until the server has done it.
  void paint(bool white) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    std::uint32_t pixel = white ? screen->white_pixel : screen->black_pixel;
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  std::uint32_t window_;
  xcb_connection_t* connection_ = nullptr;
  pa_simple* stream_ = nullptr;
};

}  // namespace brova::testing
