#include "clips/audio_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/eventually.h"

namespace brova::clips {
namespace {

constexpr std::uint64_t kStart = 1'000'000'000;  // capture clock of the first sample
constexpr std::uint64_t kMs = 10'000;             // 1 ms in 100 ns units

// Records what reaches the pipe, as frames of one-channel floats.
struct PipeRecord {
  std::vector<float> samples;
  PipeWrite writer() {
    return [this](std::span<const std::uint8_t> bytes) -> Status<> {
      std::size_t at = samples.size();
      samples.resize(at + bytes.size() / 4);
      std::memcpy(samples.data() + at, bytes.data(), bytes.size());
      return ok_unit();
    };
  }
};

QueuedPacket packet_at(std::uint64_t time, std::uint64_t frames, float value = 0.5f) {
  return {true, time, std::vector<float>(frames, value), frames};
}

struct PlacerCase {
  const char* name;
  std::uint64_t time;      // the second packet's time
  std::uint64_t silence;   // frames of silence expected before it
  std::uint64_t dropped;   // frames of it dropped
};

TEST(AudioPlacer, PlacesPacketsOnTheTimeLine) {
  // A first packet of 10 ms at the start, then one more placed relative to it.
  const std::vector<PlacerCase> cases = {
      {"5 ms late is appended", kStart + 15 * kMs, 0, 0},
      {"20 ms late gets silence in front", kStart + 30 * kMs, 960, 0},
      {"overlap beyond 10 ms is cut", kStart - 5 * kMs, 0, 720},
  };
  for (const auto& c : cases) {
    AudioPlacer placer(1);
    PipeRecord pipe;
    auto clock = [] { return kStart + 20 * kMs; };  // nothing to fill yet
    placer.enqueue(packet_at(kStart, 480, 0.25f));
    placer.enqueue(packet_at(c.time, 960));
    ASSERT_TRUE(placer.write_step(clock(), kStart, pipe.writer(), clock)) << c.name;
    ASSERT_EQ(pipe.samples.size(), 480 + c.silence + 960 - c.dropped) << c.name;
    EXPECT_EQ(pipe.samples[479], 0.25f) << c.name;
    if (c.silence) {
      EXPECT_EQ(pipe.samples[480 + c.silence - 1], 0.0f) << c.name;
    }
    EXPECT_EQ(pipe.samples.back(), 0.5f) << c.name;
    EXPECT_EQ(placer.written_frames(), pipe.samples.size()) << c.name;
  }
}

TEST(AudioPlacer, DropsWhatLiesBeforeTheStart) {
  AudioPlacer placer(1);
  PipeRecord pipe;
  auto clock = [] { return kStart + 50 * kMs; };
  placer.enqueue(packet_at(kStart - 100 * kMs, 480));  // wholly before: dropped
  placer.enqueue(packet_at(kStart - 20 * kMs, 1440));  // its first 20 ms dropped
  ASSERT_TRUE(placer.write_step(clock(), kStart, pipe.writer(), clock));
  EXPECT_EQ(pipe.samples.size(), 480u);
}

TEST(AudioPlacer, WaitsForTheStartThenFillsSilenceUpTo100msAgo) {
  AudioPlacer placer(2);
  PipeRecord pipe;
  std::uint64_t now = kStart;
  auto clock = [&] { return now; };
  placer.enqueue(packet_at(now - 3000 * kMs, 10));  // older than 2 s: dropped while waiting
  placer.enqueue(packet_at(now - 1000 * kMs, 10));
  ASSERT_TRUE(placer.write_step(now, 0, pipe.writer(), clock));
  EXPECT_TRUE(pipe.samples.empty());
  EXPECT_EQ(placer.queued(), 1u);

  AudioPlacer quiet(2);
  now = kStart + 1000 * kMs;  // one second after the start, nothing captured
  ASSERT_TRUE(quiet.write_step(now, kStart, pipe.writer(), clock));
  EXPECT_EQ(quiet.written_frames(), 43200u);  // 0.9 s at 48 kHz
  EXPECT_EQ(pipe.samples.size(), 2 * 43200u);
}

TEST(AudioPlacer, ASourceThatDeliversInBurstsKeepsEverySample) {
  // The source hands over 2 s of tone at once, 2 s after its capture; the
  // silence filled in meanwhile must leave room for it.
  AudioPlacer placer(1, true);
  PipeRecord pipe;
  std::uint64_t now = kStart;
  auto clock = [&] { return now; };
  for (; now < kStart + 2000 * kMs; now += 10 * kMs) ASSERT_TRUE(placer.write_step(now, kStart, pipe.writer(), clock));
  EXPECT_TRUE(pipe.samples.empty()) << "silence filled in before the source's first samples could come";
  placer.enqueue(packet_at(kStart, 96000), now);
  for (int burst = 1; burst < 3; ++burst) {
    for (std::uint64_t until = now + 2000 * kMs; now < until; now += 10 * kMs)
      ASSERT_TRUE(placer.write_step(now, kStart, pipe.writer(), clock));
    placer.enqueue(packet_at(kStart + burst * 2000 * kMs, 96000), now);
  }
  ASSERT_TRUE(placer.write_step(now, kStart, pipe.writer(), clock));
  ASSERT_EQ(pipe.samples.size(), 3 * 96000u);
  EXPECT_EQ(std::count(pipe.samples.begin(), pipe.samples.end(), 0.5f), 3 * 96000);

  // A source that never delivers is silence, as far back as it could still come.
  AudioPlacer silent(1, true);
  now = kStart + 3000 * kMs;
  ASSERT_TRUE(silent.write_step(now, kStart, PipeRecord().writer(), clock));
  EXPECT_EQ(silent.written_frames(), 19200u);  // 3 s less 2.6 s
}

TEST(AudioPlacer, ASourceWaitsOnlyAsLongAsItsOwnDelay) {
  // An open source read 30 ms late, then silent for a second: silence
  // follows 100 ms behind twice that delay (room for a later delivery), not
  // as far back as a first delivery may come.
  AudioPlacer placer(1, true);
  PipeRecord pipe;
  std::uint64_t now = kStart + 30 * kMs;
  auto clock = [&] { return now; };
  placer.enqueue(packet_at(kStart, 480), now);
  now = kStart + 1030 * kMs;
  ASSERT_TRUE(placer.write_step(now, kStart, pipe.writer(), clock));
  EXPECT_EQ(placer.fill_behind(), 160 * kMs);
  EXPECT_EQ(placer.written_frames(), 41760u);  // 0.87 s at 48 kHz
  EXPECT_EQ(pipe.samples.size(), 41760u);
}

TEST(AudioPlacer, FailedWriteEndsTheStep) {
  AudioPlacer placer(1);
  placer.enqueue(packet_at(kStart, 480));
  auto failing = [](std::span<const std::uint8_t>) -> Status<> { return err(std::string("Broken pipe")); };
  auto clock = [] { return kStart; };
  auto result = placer.write_step(kStart, kStart, failing, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Broken pipe");
  EXPECT_EQ(placer.queued(), 0u);
}

// A capture device that hands out prepared packets.
class FakeDevice : public platform::CaptureDevice {
 public:
  explicit FakeDevice(std::vector<platform::CapturePacket> packets) : packets_(std::move(packets)) {}
  Status<> start() override { return ok_unit(); }
  Result<std::uint64_t> next_packet_frames() override {
    return packets_.empty() ? std::uint64_t{0} : packets_.front().frames;
  }
  Result<platform::CapturePacket> read_packet() override {
    auto p = std::move(packets_.front());
    packets_.erase(packets_.begin());
    return p;
  }
  void stop() override {}

 private:
  std::vector<platform::CapturePacket> packets_;
};

platform::CapturePacket unstamped(std::vector<float> samples) {
  platform::CapturePacket p;
  p.frames = samples.size();
  p.samples = std::move(samples);
  return p;
}

struct PumpRun {
  std::vector<float> written;
  std::vector<std::string> log;
  bool mic_silent = false;
};

// Runs pump_audio on a microphone with the given packets until they are written.
PumpRun run_pump(std::vector<platform::CapturePacket> packets, std::uint64_t expect_frames, bool open_fails = false) {
  PumpRun run;
  std::mutex mutex;
  PumpContext context;
  context.channels = 1;
  context.flags.stream_start_time->store(platform::capture_clock_100ns() + 1000 * kMs);  // no filling yet
  context.log = [&](const std::string& m) {
    std::lock_guard lock(mutex);
    run.log.push_back(m);
  };
  context.open = [&](const platform::AudioSource&, std::uint16_t,
                     const platform::CaptureLog&) -> Result<std::unique_ptr<platform::CaptureDevice>> {
    if (open_fails) return err(std::string("no hay micrófono"));
    return std::unique_ptr<platform::CaptureDevice>(std::make_unique<FakeDevice>(packets));
  };
  PipeWrite write = [&](std::span<const std::uint8_t> bytes) -> Status<> {
    std::lock_guard lock(mutex);
    std::size_t at = run.written.size();
    run.written.resize(at + bytes.size() / 4);
    std::memcpy(run.written.data() + at, bytes.data(), bytes.size());
    return ok_unit();
  };
  std::thread pump([&] { (void)pump_audio(platform::MicrophoneSound{}, context, write); });
  bool done = testing::eventually([&] {
    std::lock_guard lock(mutex);
    return run.written.size() >= expect_frames && (!open_fails || context.flags.mic_silent->load());
  });
  context.flags.stop->store(true);
  pump.join();
  EXPECT_TRUE(done);
  run.mic_silent = context.flags.mic_silent->load();
  return run;
}

TEST(PumpAudio, MicrophoneGainAndPeak) {
  struct Case {
    std::uint32_t volume;
    std::vector<float> in;
    std::vector<float> out;
    float peak;
  };
  const float odd = 0.1234567f;
  const std::vector<Case> cases = {
      {100, {odd, -0.5f}, {odd, -0.5f}, 0.5f},
      {200, {0.3f, -0.7f}, {0.6f, -1.0f}, 1.0f},
      {0, {0.3f, -0.7f}, {0.0f, -0.0f}, 0.0f},
  };
  for (const auto& c : cases) {
    set_clips_mic_volume(c.volume);
    take_clips_mic_peak();
    auto run = run_pump({unstamped(c.in)}, c.in.size());
    ASSERT_GE(run.written.size(), c.in.size());
    for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(run.written[i], c.out[i]) << c.volume;
    EXPECT_EQ(take_clips_mic_peak(), c.peak) << c.volume;
    EXPECT_FALSE(run.mic_silent) << c.volume;  // counted before the gain
  }
  set_clips_mic_volume(100);
}

TEST(PumpAudio, NoDeviceMeansSilenceAndASilentMicrophone) {
  auto run = run_pump({}, 0, true);
  EXPECT_TRUE(run.mic_silent);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log[0], "audio Microphone(None): no se pudo abrir (no hay micrófono); va en silencio");
}

TEST(PumpAudio, EightSecondsOfZerosReportsASilentMicrophone) {
  std::vector<platform::CapturePacket> packets;
  packets.push_back(unstamped({-0.0f}));  // a negative zero is sound
  for (int i = 0; i < 8; ++i) packets.push_back(unstamped(std::vector<float>(48000, 0.0f)));
  auto run = run_pump(std::move(packets), 1 + 8 * 48000);
  EXPECT_TRUE(run.mic_silent);
  EXPECT_EQ(run.log, std::vector<std::string>{"audio Microphone(None): el micrófono solo entrega silencio"});
}

TEST(MicLevel, ACaptureShowsOnlyItsOwnLevels) {
  // A loud capture that nobody looked at, then a quiet one.
  run_pump({unstamped(std::vector<float>(48000, 0.9f))}, 48000);
  run_pump({unstamped(std::vector<float>(4800, 0.1f))}, 4800);
  EXPECT_EQ(take_clips_mic_peak(), 0.1f);
  EXPECT_EQ(take_clips_mic_peak(), 0.0f);
}

TEST(MicLevel, TakeReadsAndResets) {
  clips_mic_level().add(std::vector<float>(480, -0.75f), 1);
  EXPECT_EQ(take_clips_mic_peak(), 0.75f);
  EXPECT_EQ(take_clips_mic_peak(), 0.0f);
}

}  // namespace
}  // namespace brova::clips
