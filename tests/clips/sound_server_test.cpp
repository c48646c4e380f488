// The sound server counterpart of capture, against a private PulseAudio.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "clips/chimes.h"
#include "clips/desktop_rig.h"
#include "platform/sound_player.h"
#include "platform/audio_capture.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "tasks/voice_recorder.h"

namespace brova::platform {
namespace {

// ffmpeg playing a tone into the default output until killed.
testing::HelperProcess play_tone() {
  auto started = start_process(std::string(BROVA_BIN_DIR) + "/ffmpeg",
                               {"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000", "-t", "60", "-f", "pulse", "default"});
  EXPECT_TRUE(started.ok());
  return started ? testing::HelperProcess(std::move(*started)) : testing::HelperProcess();
}

// Reads packets until one carries sound (or 20 s pass).
bool hears_sound(CaptureDevice& device) {
  return testing::eventually(
      [&] {
        auto frames = device.next_packet_frames();
        if (!frames || *frames == 0) return false;
        auto packet = device.read_packet();
        if (!packet) return false;
        if (packet->time_100ns) {
          EXPECT_LE(*packet->time_100ns, capture_clock_100ns());
        }
        for (float x : packet->samples) {
          if (std::fabs(x) > 0.01f) return true;
        }
        return false;
      },
      std::chrono::seconds(20));
}

TEST(SoundServer, CapturesTheComputersAndAProcesssSound) {
  testing::PulseServer server;
  ASSERT_TRUE(server.ok());
  auto player = play_tone();
  ASSERT_TRUE(player.ok());

  auto system = open_capture_device(SystemSound{}, 2, {});
  ASSERT_TRUE(system) << system.error();
  ASSERT_TRUE((*system)->start());
  EXPECT_TRUE(hears_sound(**system));
  (*system)->stop();

  auto process = open_capture_device(ProcessSound{player.started().child->pid()}, 2, {});
  ASSERT_TRUE(process) << process.error();
  ASSERT_TRUE((*process)->start());
  EXPECT_TRUE(hears_sound(**process));
}

// Reads what is waiting; true once a packet carries sound.
bool heard_within(CaptureDevice& device, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto frames = device.next_packet_frames();
    if (!frames || *frames == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    auto packet = device.read_packet();
    if (!packet) return false;
    for (float x : packet->samples)
      if (std::fabs(x) > 0.01f) return true;
  }
  return false;
}

TEST(SoundServer, PlaysAChimeFromMemory) {
  testing::PulseServer server;
  ASSERT_TRUE(server.ok());
  auto output = open_capture_device(SystemSound{}, 1, {});
  ASSERT_TRUE(output) << output.error();
  ASSERT_TRUE((*output)->start());
  auto player = sound_server_player();
  // Until the output's monitor hears it (its stream may start late).
  bool heard = false;
  for (int attempt = 0; attempt < 20 && !heard; ++attempt) {
    player->play(clips::chime_saved());
    heard = heard_within(**output, std::chrono::seconds(2));
  }
  EXPECT_TRUE(heard);
}

TEST(SoundServer, WithoutAServerPlayingIsSkipped) {
  testing::ScratchDir runtime;
  testing::ScopedEnv no_server("XDG_RUNTIME_DIR", runtime.path().string());
  testing::ScopedEnv nowhere("PULSE_SERVER", (runtime / "none").string());
  auto player = sound_server_player();
  player->play(clips::chime_failed());
  player->play(nullptr);
  player.reset();  // waits for the player's thread, which gave up
  SUCCEED();
}

TEST(SoundServer, MicrophonesAndTheFallback) {
  testing::PulseServer server;
  ASSERT_TRUE(server.ok());
  auto microphones = list_microphones();
  ASSERT_EQ(microphones.size(), 1u);  // the output's monitor is no microphone
  EXPECT_EQ(microphones[0].id, "brova_mic");
  EXPECT_EQ(default_microphone_id(), "brova_mic");

  std::vector<std::string> notices;
  auto mic = open_capture_device(MicrophoneSound{"unplugged"}, 1, [&](const std::string& m) { notices.push_back(m); });
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("micrófono elegido no disponible (")) << notices[0];
  EXPECT_TRUE(notices[0].ends_with("); se usa el predeterminado")) << notices[0];
  ASSERT_TRUE((*mic)->start());
  EXPECT_TRUE(testing::eventually([&] {
    auto frames = (*mic)->next_packet_frames();
    return frames && *frames > 0 && (*mic)->read_packet()->frames > 0;
  }));
}

// A microphone that hands its samples over two seconds at a time (a little
// more when the server runs late): over three deliveries every piece is
// stamped where the one before it ended, none lost and none placed twice.
TEST(SoundServer, AMicrophoneThatDeliversInBurstsIsStampedWithoutGapsOrOverlaps) {
  testing::PulseServer server(testing::PulseServer::Mic::tone);
  ASSERT_TRUE(server.ok());
  auto mic = open_capture_device(MicrophoneSound{}, 1, {});
  ASSERT_TRUE(mic) << mic.error();
  ASSERT_TRUE((*mic)->start());
  std::vector<CapturePacket> packets;
  std::uint64_t frames = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto waiting = (*mic)->next_packet_frames();
        if (!waiting || *waiting == 0) return false;
        auto packet = (*mic)->read_packet();
        if (!packet || packet->frames == 0) return false;
        frames += packet->frames;
        packets.push_back(std::move(*packet));
        return frames >= 5 * kCaptureSampleRate;
      },
      std::chrono::seconds(60)));

  constexpr std::int64_t kTolerance = 100'000;  // 10 ms
  std::int64_t expected = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_TRUE(packets[i].time_100ns.has_value()) << "packet " << i;
    EXPECT_FALSE(packets[i].silent) << "packet " << i;
    const auto at = static_cast<std::int64_t>(*packets[i].time_100ns);
    if (i > 0) {
      EXPECT_NEAR(at, expected, kTolerance)
          << fmt::format("packet {} of {} frames, {:.1f} ms after the one before it ended", i, packets[i].frames,
                         static_cast<double>(at - expected) / 1e4);
    }
    expected = at + static_cast<std::int64_t>(packets[i].frames * 10'000'000 / kCaptureSampleRate);
  }
}

// The voice recorder's meter, read as the page reads it (every 100 ms), for
// a steady tone 6 dB below full scale from a microphone that hands its
// samples over two seconds at a time: it stays near the top once sound
// has come, rather than flashing once per delivery.
TEST(SoundServer, TheMeterShowsASteadyToneSteadily) {
  testing::PulseServer server(testing::PulseServer::Mic::tone);
  ASSERT_TRUE(server.ok());
  testing::ScratchDir scratch;
  tasks::VoiceRecorder recorder(open_capture_device);
  const auto folder = tasks::open_recording_folder(scratch.path());
  ASSERT_TRUE(folder);
  ASSERT_TRUE(recorder.start_recording(*folder, "tone.wav", std::nullopt, 1.0f));
  ASSERT_TRUE(testing::eventually([&] { return recorder.take_level() > 0; }, std::chrono::seconds(20)));
  std::vector<float> readings;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    readings.push_back(recorder.take_level());
  }
  ASSERT_TRUE(recorder.stop_recording());
  auto near_top = std::count_if(readings.begin(), readings.end(), [](float level) { return level > 0.4f; });
  std::string seen;
  for (float level : readings) seen += fmt::format(" {:.2f}", level);
  EXPECT_GE(near_top, 34) << seen;
}

TEST(SoundServer, NoServerFailsToOpen) {
  testing::ScratchDir empty;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().string());
  testing::ScopedEnv server("PULSE_SERVER", (empty / "none").string());
  EXPECT_FALSE(open_capture_device(SystemSound{}, 2, {}));
  EXPECT_TRUE(list_microphones().empty());
  EXPECT_FALSE(default_microphone_id().has_value());
}

}  // namespace
}  // namespace brova::platform
