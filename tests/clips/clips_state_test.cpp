/*
 * Checks how the recorder's shared state and replay buffer turn into the status a user sees:
 * rounded figures, one error chosen by priority, and the JSON form. Tests change the state under
 * its mutex or feed hand-built transport stream packets to the buffer, then read the result
 * through status(). No capture or encoder is started by the tests, so "recording" here follows
 * from the state fields alone.
 */
#include "clips/clips_state.h"

#include <gtest/gtest.h>

#include "clips/ts_builder.h"
#include "core/recording_shell.h"
#include "json/write.h"

namespace brova::clips {
namespace {

// Members are initialised in the order declared, and each one uses those above it: the app needs
// the shell, the core needs the app, and clips needs the core. Keep that order.
struct StateFixture {
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  AppHandle app = std::make_shared<App>(shell);
  ClipsCoreRef core = std::make_shared<ClipsCore>(app, ffmpeg::FfmpegRunner{}, std::make_shared<ReplayBuffer>(30),
                                                  ClipsSettings{});
  Clips clips{core};

  // The whole change runs under state_mutex, so several fields set in one call appear together to
  // others that take the same mutex.
  void set(const std::function<void(ClipState&)>& change) {
    std::lock_guard lock(core->state_mutex);
    change(core->state);
  }
};

// One video segment spanning `ticks` with `packets` packets stored.
void fill_video(ReplayBuffer& buffer, std::int64_t ticks) {
  // The tables come first to announce the video stream. Two frame starts, at 0 and at `ticks`,
  // then give the span: 1110600 ticks of the 90 kHz clock are 12.34 s.
  testing::Bytes s = testing::pat_packet();
  testing::add(s, testing::pmt_packet({{0x1B, testing::kVideoPid}}));
  testing::add(s, testing::pes_start(testing::kVideoPid, 0, true));
  testing::add(s, testing::pes_start(testing::kVideoPid, static_cast<std::uint64_t>(ticks), false));
  buffer.video.feed(s);
}

TEST(ClipsStatus, RoundsSecondsAndMegabytes) {
  StateFixture f;
  EXPECT_EQ(f.clips.status().buffer_seconds, 0.0);
  fill_video(*f.core->buffer, 1110600);  // 12.34 s
  EXPECT_DOUBLE_EQ(f.clips.status().buffer_seconds, 12.3);

  // A second fixture gives an empty buffer, so the timestamps start from 0 again.
  StateFixture g;
  fill_video(*g.core->buffer, 1111500);  // 12.35 s
  EXPECT_DOUBLE_EQ(g.clips.status().buffer_seconds, 12.4);
  EXPECT_DOUBLE_EQ(g.clips.status().buffer_mb, 0.0);  // 376 bytes
}

TEST(ClipsStatus, MegabytesRoundHalfAwayFromZero) {
  // 1.05 MB exactly rounds up; just below rounds down. 5585 packets = 1049980 bytes.
  for (auto [packets, expected] : std::vector<std::pair<int, double>>{{5585, 1.0}, {5586, 1.1}}) {
    StateFixture f;
    testing::Bytes s = testing::pat_packet();
    testing::add(s, testing::pmt_packet({{0x1B, testing::kVideoPid}}));
    testing::add(s, testing::pes_start(testing::kVideoPid, 0, true));
    // Starts at 1 because the frame start above is already the first counted packet. The two table
    // packets don't count: with them, 5585 would come to 1050356 bytes and round to 1.1.
    for (int i = 1; i < packets; ++i) testing::add(s, testing::continuation(testing::kVideoPid));
    f.core->buffer->video.feed(s);
    EXPECT_DOUBLE_EQ(f.clips.status().buffer_mb, expected) << packets;
  }
}

TEST(ClipsStatus, ErrorsInOrderAndOnlyWhileEnabled) {
  StateFixture f;
  f.set([](ClipState& s) {
    s.error = ClipsErrorCode::start_failed;
    s.hotkey_error = ClipsErrorCode::hotkey_taken;
  });
  EXPECT_EQ(f.clips.status().error, std::nullopt);  // the recorder is off
  f.set([](ClipState& s) { s.settings.enabled = true; });
  EXPECT_EQ(f.clips.status().error, "clips.error.start_failed");
  f.set([](ClipState& s) { s.error.reset(); });
  EXPECT_EQ(f.clips.status().error, "clips.error.hotkey_taken");
  f.set([](ClipState& s) {
    s.hotkey_error.reset();
    s.target = "Monitor 1";
    s.hdr = true;
    s.mic_silent = true;
  });
  auto recording = f.clips.status();
  EXPECT_TRUE(recording.recording);
  EXPECT_TRUE(recording.hdr);
  EXPECT_EQ(recording.error, "clips.error.hdr_unsupported");
  f.set([](ClipState& s) { s.hdr = false; });
  EXPECT_EQ(f.clips.status().error, "clips.error.mic_silent");
  // Paused: not recording, no HDR, the label still shown.
  f.set([](ClipState& s) {
    // mic_silent is still set from the earlier step, so the empty error below shows that a pause
    // hides both the HDR and the microphone warning.
    s.paused = true;
    s.hdr = true;
  });
  auto paused = f.clips.status();
  EXPECT_FALSE(paused.recording);
  EXPECT_FALSE(paused.hdr);
  EXPECT_EQ(paused.target, "Monitor 1");
  EXPECT_EQ(paused.error, std::nullopt);
  // Unlike those warnings, a stored error is reported even while paused.
  f.set([](ClipState& s) { s.error = ClipsError::with_text("queue.error.generic"); });
  EXPECT_EQ(f.clips.status().error, "queue.error.generic");
}

TEST(ClipsStatus, JsonFieldsInOrder) {
  StateFixture f;
  f.set([](ClipState& s) {
    s.settings.enabled = true;
    s.settings.source = ClipsSource::monitor;
    s.target = "Monitor 1";
  });
  EXPECT_EQ(json::to_compact(clips_status_json(f.clips.status())),
            R"({"enabled":true,"recording":true,"paused":false,"source":"monitor","target":"Monitor 1",)"
            R"("buffer_seconds":0.0,"buffer_mb":0.0,"hdr":false,"error":null})");
  Clips::emit_status(*f.core);
  auto events = f.shell->events_named(kClipsStatusEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload_json.find(R"("source":"monitor")"), std::string::npos);
}

TEST(ClipsError, KeysOfEveryCode) {
  EXPECT_EQ(clips_error_key(ClipsErrorCode::disabled), "clips.error.disabled");
  EXPECT_EQ(clips_error_key(ClipsErrorCode::hotkey_invalid), "clips.error.hotkey_invalid");
  EXPECT_EQ(clips_error_key(ClipsErrorCode::mic_silent), "clips.error.mic_silent");
  // Free text passes through unchanged, with no key prefix added.
  EXPECT_EQ(clips_error_key(ClipsError::with_text("x")), "x");
}

}  // namespace
}  // namespace brova::clips
