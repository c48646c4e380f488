/*
 * Checks the replies built on the compress planner: the quality estimate of a plan, the compress
 * plan result and the trim lengths, with their JSON forms and refusals. The source helper makes a
 * 10 s, 500 MB recording whose size, rate, turn and sound each test picks. Hand-made plans pin the
 * quality limits, while the other tests run the real planner and search, so their numbers follow
 * from the target, the 10 s and the 95 % of a target that counts.
 */
#include "tasks/compress_results.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media_records.h"

namespace brova::tasks {
namespace {

using testing::audio_stream;
using testing::media_of;
using testing::video_stream;

media::MediaInfo source(std::uint32_t width, std::uint32_t height, std::optional<double> fps,
                        std::uint16_t rotation = 0, bool sound = true) {
  std::vector<media::StreamInfo> streams = {video_stream(0, "h264", width, height)};
  streams[0].video->fps = fps;
  streams[0].video->rotation = rotation;
  if (sound) streams.push_back(audio_stream(1, "aac"));
  auto info = media_of(std::move(streams), 10);
  // A compress plan refuses a target equal to this size as already small; a trim fit accepts it,
  // as the nitro case shows.
  info.size_bytes = 500'000'000;
  return info;
}

TEST(CompressPlanResult, QualityThresholds) {
  const auto info = source(1920, 1080, 60);
  struct Case {
    const char* name;
    std::uint32_t width, height;
    double fps;
    bool fps_reduced;
    // Video bits for one pixel of one frame. A short side of 480 is noticeable even at 5, and a
    // reduced rate keeps 0.12 from being good.
    double bits_per_pixel;
    QualityEstimate want;
  } cases[] = {
      {"short side 480", 854, 480, 60, false, 5, {QualityLevel::noticeable, QualityReason::resolution}},
      {"short side 481, 0.07", 856, 481, 60, false, 0.07, {QualityLevel::acceptable, QualityReason::resolution}},
      {"short side 720, 0.05", 1280, 720, 60, false, 0.05, {QualityLevel::noticeable, QualityReason::bitrate}},
      {"unscaled 0.05", 1920, 1080, 60, false, 0.05, {QualityLevel::noticeable, QualityReason::bitrate}},
      {"unscaled 0.08", 1920, 1080, 60, false, 0.08, {QualityLevel::acceptable, QualityReason::bitrate}},
      {"unscaled 0.12", 1920, 1080, 60, false, 0.12, {QualityLevel::good, std::nullopt}},
      {"reduced rate 0.12", 1920, 1080, 30, true, 0.12, {QualityLevel::acceptable, QualityReason::fps}},
  };
  for (const auto& c : cases) {
    CompressPlan plan;
    plan.width = c.width;
    plan.height = c.height;
    plan.resized = c.width != 1920;
    plan.fps = c.fps;
    plan.fps_reduced = c.fps_reduced;
    // The bits per pixel turned back into a rate, rounded up so that dropping a fraction cannot
    // push a case below its limit: 0.08 x 1920 x 1080 x 60 is 9,953,280 b/s.
    plan.video_bitrate = static_cast<std::uint64_t>(std::ceil(c.bits_per_pixel * c.width * c.height * c.fps));
    EXPECT_EQ(plan_quality(info, plan), c.want) << c.name;
  }
}

TEST(CompressPlanResult, SizesRatesAndReply) {
  // A portrait phone video stored sideways answers in display orientation.
  auto portrait = compress_plan_result(source(1920, 1080, 30, 90), 100'000'000);
  ASSERT_TRUE(portrait);
  EXPECT_EQ(portrait->width, 1080u);
  EXPECT_EQ(portrait->height, 1920u);
  EXPECT_FALSE(portrait->resized);
  EXPECT_EQ(portrait->audio_bitrate, std::optional<std::uint64_t>(128'000));

  // Without a known frame rate the answer and the estimate take 30.
  auto unknown_rate = compress_plan_result(source(1280, 720, std::nullopt, 0, false), 20'000'000);
  ASSERT_TRUE(unknown_rate);
  EXPECT_EQ(unknown_rate->fps, 30);
  EXPECT_EQ(unknown_rate->audio_bitrate, std::nullopt);
  // 20 MB over 10 s is 16,000,000 b/s, and 95 % of it is the 15,200,000 in the reply; without
  // sound nothing comes off.
  EXPECT_EQ(write_compress_plan_result(*unknown_rate),
            R"({"width":1280,"height":720,"fps":30.0,"resized":false,"fps_reduced":false,"video_bitrate":15200000,)"
            R"("audio_bitrate":null,"quality":{"quality":"good","reason":null}})");

  const auto info = source(1920, 1080, 30);
  EXPECT_EQ(compress_plan_result(info, info.size_bytes).error(), CommandError(task_error(TaskErrorKind::already_small)));
  EXPECT_EQ(compress_plan_result(info, 1'000).error(), CommandError(task_error(TaskErrorKind::impossible)));
  auto endless = info;
  // HUGE_VAL is infinity: a duration that is set but not finite counts as unknown.
  endless.duration_s = HUGE_VAL;
  EXPECT_EQ(compress_plan_result(endless, 1'000).error(), CommandError(task_error(TaskErrorKind::unknown_duration)));
  auto sound_only = media_of({audio_stream(0, "aac")}, 10);
  // Above the target, so already_small does not apply and the missing picture decides.
  sound_only.size_bytes = 1'000'000;
  EXPECT_EQ(compress_plan_result(sound_only, 1'000).error(), CommandError(task_error(TaskErrorKind::no_video)));
}

TEST(TrimFitResult, TargetOrTheTiersDiscordSize) {
  const auto info = source(1920, 1080, 30);
  struct Case {
    DiscordTier tier;
    // When set, the target replaces the tier's size and discord turns false: nitro_basic with
    // 8,000,000 gives 8,000,000, not 50,000,000.
    std::optional<std::uint64_t> target;
    std::uint64_t size;
    bool discord;
  } cases[] = {
      {DiscordTier::free, std::nullopt, 20'000'000, true},
      {DiscordTier::nitro_basic, std::nullopt, 50'000'000, true},
      {DiscordTier::nitro, std::nullopt, 500'000'000, true},
      {DiscordTier::nitro_basic, 8'000'000, 8'000'000, false},
  };
  for (const auto& c : cases) {
    auto fit = trim_fit_result(info, c.tier, c.target);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->size_bytes, c.size);
    EXPECT_EQ(fit->discord, c.discord);
    // The same search on the expected size, so the lengths must match exactly, without a
    // tolerance.
    auto lengths = trim_fit_search(info, c.size).value();
    EXPECT_EQ(fit->good_s, lengths.good_s);
    EXPECT_EQ(fit->acceptable_s, lengths.acceptable_s);
    EXPECT_EQ(fit->copy_s, lengths.copy_s);
  }
  EXPECT_EQ(write_trim_fit({1.5, 2.25, 3, 8'000'000, false}),
            R"({"good_s":1.5,"acceptable_s":2.25,"copy_s":3.0,"size_bytes":8000000,"discord":false})");
  EXPECT_EQ(trim_fit_result(media_of({audio_stream(0, "aac")}, 10), DiscordTier::free, std::nullopt).error(),
            CommandError(task_error(TaskErrorKind::no_video)));
}

}  // namespace
}  // namespace brova::tasks
