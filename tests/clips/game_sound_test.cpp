// A game's sound when the game opens its sound stream only after the
// capture began: the capture first hears the whole output, then switches to
// the game's own stream. Against a private PulseAudio.
#include <gtest/gtest.h>

#include <cmath>

#include "clips/desktop_rig.h"
#include "platform/audio_capture.h"
#include "support/eventually.h"
#include "support/files.h"

namespace brova::platform {
namespace {

// ffmpeg playing a constant level (the same on both channels) into the
// default output, after `wait_for` exists when given.
testing::HelperProcess play_level(const std::string& level, const std::string& wait_for = {}) {
  std::string play = "exec '" + std::string(BROVA_BIN_DIR) +
                     "/ffmpeg' -hide_banner -nostdin -loglevel error -re -f lavfi -i 'aevalsrc=" + level + "|" +
                     level + ":s=48000' -t 60 -f pulse default";
  std::string script = wait_for.empty() ? play : "while [ ! -e '" + wait_for + "' ]; do sleep 0.05; done; " + play;
  auto started = start_process("/bin/sh", {"-c", script});
  EXPECT_TRUE(started.ok());
  return started ? testing::HelperProcess(std::move(*started)) : testing::HelperProcess();
}

// True once a whole second of packets in a row holds only `level`.
bool hears_only(CaptureDevice& device, float level) {
  std::uint64_t frames_in_a_row = 0;
  return testing::eventually(
      [&] {
        // Everything waiting, so that the capture never falls behind.
        for (auto waiting = device.next_packet_frames(); waiting && *waiting > 0;
             waiting = device.next_packet_frames()) {
          auto packet = device.read_packet();
          if (!packet) return false;
          bool only = packet->frames > 0;
          for (float x : packet->samples) only = only && std::fabs(x - level) < 0.02f;
          frames_in_a_row = only ? frames_in_a_row + packet->frames : 0;
          if (frames_in_a_row >= kCaptureSampleRate) return true;
        }
        return false;
      },
      std::chrono::seconds(30));
}

TEST(GameSound, AStreamTheGameOpensLaterIsFollowed) {
  testing::PulseServer server;
  ASSERT_TRUE(server.ok());
  testing::ScratchDir flags;
  const auto go = (flags / "go").string();
  auto other = play_level("-0.25");  // another program's sound
  auto game = play_level("0.5", go);
  ASSERT_TRUE(other.ok() && game.ok());

  auto capture = open_capture_device(ProcessSound{game.started().child->pid()}, 2, {});
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE((*capture)->start());
  EXPECT_TRUE(hears_only(**capture, -0.25f));  // no stream of the game yet: the whole output

  testing::write_file(go, "");
  EXPECT_TRUE(hears_only(**capture, 0.5f));  // the game's own stream, without the other sound
}

}  // namespace
}  // namespace brova::platform
