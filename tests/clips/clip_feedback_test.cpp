// The feedback after a save: the chime images, the texts, the choice between
// the overlay card and the notification, and the order of the clip events.
#include "clips/clip_feedback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "clips/chimes.h"
#include "clips/clip_overlay.h"
#include "clips/clip_save.h"
#include "clips/desktop_rig.h"
#include "clips/feedback_fakes.h"
#include "core/recording_shell.h"
#include "json/parse.h"
#include "json/write.h"
#include "support/recording_notifier.h"
#include "support/test_app.h"

namespace brova::clips {
namespace {

// Reads four bytes in the machine's own order, which matches WAV's little-endian fields only on a
// little-endian machine. memcpy avoids an unaligned read. Nothing checks the range, so the caller
// must know that at + 4 lies within the bytes.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

TEST(Chimes, ImagesAreHalfASecondWavFromMemoryBuiltOnce) {
  for (const WavImage* image : {&chime_saved(), &chime_failed()}) {
    const auto& bytes = **image;
    // 44 bytes of header plus 24000 mono samples of 2 bytes make 48044. This has to be an ASSERT,
    // because the lines below read at fixed offsets and would run past a shorter image.
    ASSERT_EQ(bytes.size(), 48044u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8-byte chunk header: 48044 - 8.
    EXPECT_EQ(u32_at(bytes, 4), 48036u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    // Bytes per second: 48000 samples of 2 bytes in one channel.
    EXPECT_EQ(u32_at(bytes, 28), 96000u);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32_at(bytes, 40), 48000u);
    EXPECT_EQ(bytes[44], 0);  // the first sample is silence
    EXPECT_EQ(bytes[45], 0);
    auto pcm = platform::read_wav_pcm(bytes);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->channels, 1);
    EXPECT_EQ(pcm->sample_rate, 48000u);
    EXPECT_EQ(pcm->data.size(), 48000u);
  }
  // Compares pointers, not contents: a rebuilt image with equal bytes would fail here.
  EXPECT_EQ(chime_saved().get(), chime_saved().get()) << "the same image every time";
  EXPECT_NE(*chime_saved(), *chime_failed());
}

TEST(Chimes, SecondNoteStartsAfter90MsAndTheEndFadesOut) {
  const std::vector<float> one{1046.5f};
  const std::vector<float> two{1046.5f, 1568.0f};
  const auto alone = synth_chime(one, 0, kChimeSamples);
  const auto both = synth_chime(two, 0, kChimeSamples);
  ASSERT_EQ(both.size(), 24000u);
  const std::uint32_t second_note = 4320;  // 0.09 s at 48 kHz
  // The range takes in sample 4320 itself, since a note begins at zero and its first sample adds
  // nothing. It also shows that adding a second note leaves the level of the first one alone.
  EXPECT_TRUE(std::equal(alone.begin(), alone.begin() + second_note + 1, both.begin()));
  EXPECT_NE(std::vector<std::int16_t>(alone.begin() + second_note + 2, alone.begin() + second_note + 200),
            std::vector<std::int16_t>(both.begin() + second_note + 2, both.begin() + second_note + 200));
  int loudest = 0;
  for (auto sample : both) loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  // Without a lower bound on the peak, an all-silent chime would pass the fade-out check below.
  EXPECT_GT(loudest, 10000);
  EXPECT_LE(std::abs(static_cast<int>(both.back())), 100) << "the release reaches silence at 0.5 s";
  // A window of the range gives the same samples.
  EXPECT_EQ(synth_chime(two, 100, 110), std::vector<std::int16_t>(both.begin() + 100, both.begin() + 110));
}

TEST(SoundImages, OnlyPcmWavImagesAreRead) {
  auto image = *chime_saved();
  EXPECT_TRUE(platform::read_wav_pcm(image));
  // The header still announces 48000 bytes of data while only 56 follow it, so a reader that
  // trusted the announced size would run off the end.
  auto truncated = std::vector<std::uint8_t>(image.begin(), image.begin() + 100);
  EXPECT_FALSE(platform::read_wav_pcm(truncated)) << "a data chunk past the end";
  auto float_format = image;
  // Byte 20 holds the low byte of the WAV format tag, where 1 is integer PCM and 3 is floating
  // point. The rest of the image stays valid, so the tag alone must cause the refusal.
  float_format[20] = 3;
  EXPECT_FALSE(platform::read_wav_pcm(float_format));
  EXPECT_FALSE(platform::read_wav_pcm(std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}));
}

TEST(ClipFeedback, SecondsRoundHalfAwayAndSaturate) {
  // NaN and negative lengths become 0, and values too large become 2^64 - 1. The limits have to be
  // applied before converting, because turning an out-of-range double into an integer is undefined
  // in C++.
  const std::vector<std::pair<double, std::string>> cases = {
      {29.5, "30"}, {29.4, "29"}, {0.5, "1"}, {0, "0"}, {-3, "0"}, {std::nan(""), "0"},
      {1e30, "18446744073709551615"}, {std::numeric_limits<double>::infinity(), "18446744073709551615"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clip_seconds_text(seconds), text) << seconds;
}

TEST(ClipFeedback, TextsOfSavedAndFailedClips) {
  ClipRecord record{"/c/Game 2026.mp4", "Game 2026.mp4", "Game", 0, 29.5, 10, false};
  // The length goes through the same rounding as above, so 29.5 reads as 30 s.
  EXPECT_EQ(clip_saved_texts(LocaleLanguage::english, record),
            (ClipNotificationTexts{"Clip saved", "Game 2026.mp4 (30 s)"}));
  EXPECT_EQ(clip_saved_texts(LocaleLanguage::spanish, record).title, "Clip guardado");
  record.hevc = true;
  const auto hevc = clip_saved_texts(LocaleLanguage::english, record).body;
  EXPECT_TRUE(hevc.starts_with("Game 2026.mp4. To make it play on Discord")) << hevc;
  // The HEVC hint takes the place of the length. Searching for "30" works because the file name
  // does not contain it.
  EXPECT_EQ(hevc.find("30"), std::string::npos);

  const auto disk_full = clip_failed_texts(LocaleLanguage::english, ClipsError::with_text("queue.error.disk_full"));
  EXPECT_EQ(disk_full.title, "The clip couldn't be saved");
  EXPECT_EQ(disk_full.body, *tr(LocaleLanguage::english, "queue.error.disk_full"));
  // A text that is a known translation key is translated, as with disk_full above; other text is
  // shown as it came.
  EXPECT_EQ(clip_failed_texts(LocaleLanguage::english, ClipsError::with_text("sin espacio")).body, "sin espacio");
  EXPECT_EQ(clip_failed_texts(LocaleLanguage::english, ClipsErrorCode::nothing_yet).body,
            *tr(LocaleLanguage::english, "clips.error.nothing_yet"));
}

TEST(ClipOverlay, CardSizeFollowsTheMonitorsHeight) {
  struct Case {
    // The area is given by its edges (left, top, right, bottom), while the card is x, y, width,
    // height and scale.
    platform::ScreenArea monitor;
    platform::OverlayPlacement card;
  };
  // The scale is the monitor's height over 1080, kept between 1 and 3, and each length is rounded
  // by itself. At 1440 it is 1.333: width 340 becomes 453, height 64 becomes 85 and margin 32
  // becomes 43, so x is 2560 - 453 - 43 = 2064. A height of 720 would give 0.667 and is raised to
  // 1. The last monitor is 4000 high, which would give 3.7, and its top of -200 puts the card at y
  // -104.
  const std::vector<Case> cases = {
      {{0, 0, 1920, 1080}, {1920 - 340 - 32, 32, 340, 64, 1.0f}},
      {{0, 0, 3840, 2160}, {3840 - 680 - 64, 64, 680, 128, 2.0f}},
      {{0, 0, 2560, 1440}, {2560 - 453 - 43, 43, 453, 85, 1440.0f / 1080.0f}},
      {{0, 0, 5120, 2880}, {5120 - 907 - 85, 85, 907, 171, 2880.0f / 1080.0f}},
      {{0, 0, 1280, 720}, {1280 - 340 - 32, 32, 340, 64, 1.0f}},
      {{1920, -200, 1920 + 1600, 3800}, {3520 - 1020 - 96, -200 + 96, 1020, 192, 3.0f}},  // capped at 3
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_placement(c.monitor), c.card) << c.monitor.right;
}

// The managed fakes of a save's feedback, on an application of the test.
struct FeedbackFixture {
  // Members are built in the order they are declared, so the language is set before the
  // application exists. The tests compare English texts and would otherwise depend on the
  // machine's locale.
  testing::ScopedEnv language{"LANGUAGE", "en"};
  testing::TestApp test;
  std::shared_ptr<testing::RecordingNotifier> notifier = std::make_shared<testing::RecordingNotifier>();
  std::shared_ptr<testing::RecordingSoundPlayer> player = std::make_shared<testing::RecordingSoundPlayer>();
  std::shared_ptr<testing::RecordingOverlayCards> cards = std::make_shared<testing::RecordingOverlayCards>();
  // Each fake is registered under its interface type, which is how the feedback code asks for it.
  // The fixture keeps the concrete pointers so that tests can read back what was recorded.
  FeedbackFixture() {
    test.app->manage<platform::Notifier>(notifier);
    test.app->manage<platform::SoundPlayer>(player);
    test.app->manage<platform::OverlayCards>(cards);
  }
};

ClipsSettings feedback_settings(bool sound, bool overlay) {
  ClipsSettings settings;
  settings.sound = sound;
  settings.overlay = overlay;
  return settings;
}

TEST(ClipFeedback, WithoutOverlayASavedClipGetsTheNotificationWithItsButtons) {
  FeedbackFixture f;
  ClipRecord record{"/c/a b.mp4", "a b.mp4", std::nullopt, 0, 29.4, 10, false};
  notify_clip_saved(f.test.app, record, feedback_settings(false, false));
  const auto shown = f.notifier->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Clip saved");
  EXPECT_EQ(shown[0].body, "a b.mp4 (29 s)");
  EXPECT_EQ(shown[0].action_type, "brova-clip-saved");
  // Both entries carry the full path, space included and unquoted.
  EXPECT_EQ(shown[0].extras, (std::map<std::string, std::string>{{"clip", "/c/a b.mp4"}, {"reveal", "/c/a b.mp4"}}));
  EXPECT_TRUE(f.player->played().empty()) << "sound is off";
  EXPECT_TRUE(f.cards->shown().empty());

  notify_clip_failed(f.test.app, ClipsError::with_text("queue.error.disk_full"), feedback_settings(true, false));
  const auto failed = f.notifier->shown();
  // The recorder keeps earlier notifications, so the failure is the second entry, at index 1.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].title, "The clip couldn't be saved");
  EXPECT_EQ(failed[1].body, *tr(LocaleLanguage::english, "queue.error.disk_full"));
  // A failed save leaves no file to open or reveal, so no buttons are attached.
  EXPECT_TRUE(failed[1].action_type.empty());
  EXPECT_TRUE(failed[1].extras.empty());
  ASSERT_EQ(f.player->played().size(), 1u);
  EXPECT_EQ(f.player->played()[0].get(), chime_failed().get());
}

TEST(ClipFeedback, WithOverlayTheCardReplacesTheNotificationOnTheMonitorInFront) {
  testing::XvfbScreen screen("1280x720x24");
  ASSERT_TRUE(screen.ok());
  FeedbackFixture f;
  ClipRecord record{"/c/a.mp4", "a.mp4", std::nullopt, 0, 29.5, 10, false};
  notify_clip_saved(f.test.app, record, feedback_settings(true, true));
  // Sound is off for this call and on for the one before, so the single chime checked at the end
  // must be the one for a saved clip.
  notify_clip_failed(f.test.app, ClipsErrorCode::nothing_yet, feedback_settings(false, true));
  EXPECT_TRUE(f.notifier->shown().empty());
  const auto cards = f.cards->shown();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].first.title, "Clip saved");
  EXPECT_EQ(cards[0].first.detail, "The last 30 s");
  EXPECT_TRUE(cards[0].first.saved);
  // The 720-high screen keeps scale 1, which puts the card at x 908.
  EXPECT_EQ(cards[0].second, (platform::OverlayPlacement{1280 - 340 - 32, 32, 340, 64, 1.0f}));
  EXPECT_EQ(cards[1].first.detail, *tr(LocaleLanguage::english, "clips.error.nothing_yet"));
  EXPECT_FALSE(cards[1].first.saved);
  ASSERT_EQ(f.player->played().size(), 1u);
  EXPECT_EQ(f.player->played()[0].get(), chime_saved().get());
}

TEST(ClipFeedback, ASaveThatFailsAfterItsChecksGivesTheFailureFeedback) {
  FeedbackFixture f;
  ClipsSettings settings = feedback_settings(true, false);
  settings.enabled = true;
  auto clips = make_clips(f.test.app, settings);
  auto saved = save_clip(clips);  // no game in front
  ASSERT_FALSE(saved);
  // The recorder is enabled, so the save gets past the first checks and fails later, for want of a
  // game. That point decides whether the user is told.
  EXPECT_EQ(saved.error().code, ClipsErrorCode::no_game);
  const auto shown = f.notifier->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "The clip couldn't be saved");
  EXPECT_EQ(shown[0].body, *tr(LocaleLanguage::english, "clips.error.no_game"));
  EXPECT_EQ(f.player->played().size(), 1u);

  // Refused by the first checks: no feedback.
  settings.enabled = false;
  // The second recorder shares the application and so the same notifier: any feedback from it
  // would raise the count above 1.
  auto off = make_clips(f.test.app, settings);
  ASSERT_FALSE(save_clip(off));
  EXPECT_EQ(f.notifier->shown().size(), 1u);
}

// Pausers and settings writers at once, with a slow receiver: each change
// of `paused` and of `source` shows in the events exactly once, in order,
// and the last event is the final status.
TEST(ClipEvents, StatusEventsKeepTheOrderOfChangesUnderContention) {
  // A wrong order shows only under some thread timings, hence several rounds, each with a new
  // application. The loop stops after the first failing round.
  for (int round = 0; round < 5 && !::testing::Test::HasFailure(); ++round) {
    std::atomic<int> calls{0};
    // The callback may run on any of the three threads, so the counter is atomic. Yielding on
    // every third event lets another thread in while one is being delivered, which is when events
    // could overtake each other.
    auto shell = std::make_shared<RecordingShell>([&](const RecordedEvent&) {
      if (++calls % 3 == 0) std::this_thread::yield();
    });
    testing::ScratchDir home;
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    AppHandle app = std::make_shared<App>(shell);
    ClipsSettings settings;
    settings.enabled = true;
    auto clips = make_clips(app, settings);
    constexpr int kFlips = 200;
    // Each call flips the value set by the one before, starting with true and ending with false,
    // so a lost or repeated event changes the count below.
    std::thread pauser([&] {
      for (int i = 0; i < kFlips; ++i) clips->set_paused(i % 2 == 0);
    });
    std::thread writer([&] {
      ClipsSettings changed = settings;
      for (int i = 0; i < kFlips; ++i) {
        changed.source = i % 2 == 0 ? ClipsSource::monitor : ClipsSource::game;
        (void)clips->apply_settings(changed);
      }
    });
    // Reports without changing anything. If it read a status and sent it after a newer one, the
    // value would seem to go back and forth, adding two changes.
    std::thread reporter([&] {
      for (int i = 0; i < kFlips; ++i) Clips::emit_status(*clips->core);
    });
    // All three must finish before the events are read, so that the last event can be compared
    // with a status that no longer moves.
    pauser.join();
    writer.join();
    reporter.join();

    const auto events = shell->events_named(kClipsStatusEvent);
    ASSERT_FALSE(events.empty());
    int paused_changes = 0, source_changes = 0;
    // Empty until the first event, which only sets the starting point and counts as no change.
    std::optional<bool> paused;
    std::optional<std::string> source;
    for (const auto& event : events) {
      auto status = json::parse(event.payload_json);
      ASSERT_TRUE(status);
      bool now_paused = status->find("paused")->as_bool();
      std::string now_source = status->find("source")->as_string();
      if (paused && *paused != now_paused) ++paused_changes;
      if (source && *source != now_source) ++source_changes;
      paused = now_paused;
      source = now_source;
    }
    // The first flips may come before the first event of the other thread.
    EXPECT_LE(paused_changes, kFlips);
    // If the first recorded event already shows the first flip, there is no earlier event to
    // differ from, and 199 of the 200 changes are seen. Fewer would mean that changes were merged
    // or lost.
    EXPECT_GE(paused_changes, kFlips - 1);
    EXPECT_LE(source_changes, kFlips);
    EXPECT_GE(source_changes, kFlips - 1);
    // A receiver that keeps only the latest event must end up with the real state, so the whole
    // payload is compared, not just the two flipped fields.
    EXPECT_EQ(events.back().payload_json, json::to_compact(clips_status_json(clips->status())));
  }
}

}  // namespace
}  // namespace brova::clips
