/*
 * Checks how a target size in bytes and a length in seconds become a picture size, a frame rate
 * and bit rates, and how the result is judged. A Source describes the input in a few numbers,
 * media_of turns it into the analysis the planner reads, and plan_of runs the planner and hands
 * back the plan. Plans go on to plan_quality, while fit_quality and trim_fit_search start from the
 * analysis itself. The tests share no state, so they can run in any order.
 */
#include "tasks/compress_plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/write.h"

namespace brova::tasks {
namespace {

// A video source: 1080p30 with 128k audio, 60 s, unless changed.
struct Source {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::optional<double> fps = 30;
  std::uint16_t rotation = 0;
  std::optional<std::uint64_t> audio_bit_rate = 128'000;
  bool audio = true;
  std::uint32_t tracks = 1;
  std::optional<double> duration = 60;
  std::optional<std::uint64_t> bit_rate;
  std::uint64_t size_bytes = 0;

  Source() = default;
  Source(std::uint32_t w, std::uint32_t h, std::optional<double> rate, std::uint16_t turn = 0)
      : width(w), height(h), fps(rate), rotation(turn) {}
  // Each setter changes the object and returns it, so calls chain on a temporary; the reference
  // must not outlive the full expression that made the temporary.
  Source& audio_rate(std::optional<std::uint64_t> rate) { return audio_bit_rate = rate, *this; }
  Source& no_audio() { return audio = false, *this; }
  Source& sound_tracks(std::uint32_t count) { return tracks = count, *this; }
  Source& length(std::optional<double> seconds) { return duration = seconds, *this; }
  Source& overall_rate(std::uint64_t rate) { return bit_rate = rate, *this; }
  Source& size(std::uint64_t bytes) { return size_bytes = bytes, *this; }
};

media::MediaInfo media_of(const Source& s) {
  media::MediaInfo info;
  info.duration_s = s.duration;
  info.bit_rate = s.bit_rate;
  info.size_bytes = s.size_bytes;
  media::StreamInfo video;
  video.kind = media::StreamKind::video;
  video.video = media::VideoInfo{};
  video.video->width = s.width;
  video.video->height = s.height;
  video.video->fps = s.fps;
  video.video->rotation = s.rotation;
  info.streams.push_back(video);
  for (std::uint32_t track = 0; s.audio && track < s.tracks; ++track) {
    media::StreamInfo audio;
    audio.index = 1 + track;
    audio.kind = media::StreamKind::audio;
    audio.bit_rate = s.audio_bit_rate;
    info.streams.push_back(audio);
  }
  return info;
}

// A missing plan fails the test but does not stop it: the caller gets a default plan, so the
// result is not dereferenced when it holds an error.
CompressPlan plan_of(const Source& s, double duration, std::uint64_t target) {
  auto plan = plan_compress(media_of(s), duration, target);
  EXPECT_TRUE(plan);
  return plan ? *plan : CompressPlan{};
}

TEST(CompressPlan, PlanTable) {
  struct Case {
    const char* name;
    Source source;
    double duration;
    std::uint64_t target;
    // The displayed size: the 1920x1080 phone source turned by 90 is expected as 1080x1920 and
    // does not count as resized. Scaled sizes keep the shape with even sides, so 480 lines of
    // 16:9, 853.33 wide, become 854.
    std::uint32_t width, height;
    double fps;
    bool resized, fps_reduced;
  } cases[] = {
      {"1080p30 into 10 MB", {}, 60, 10'000'000, 854, 480, 30, true, false},
      {"4K60 into 100 MB", Source(3840, 2160, 60).audio_rate(160'000), 60, 100'000'000, 1920, 1080, 60, true, false},
      {"59.94 reduced", {1920, 1080, 59.94}, 60, 20'000'000, 1280, 720, 30000.0 / 1001, true, true},
      {"portrait phone", {1920, 1080, 30, 90}, 10, 100'000'000, 1080, 1920, 30, false, false},
      {"5K capped", {5120, 2880, 30}, 10, 1'000'000'000, 4096, 2304, 30, true, false},
  };
  for (const auto& c : cases) {
    auto plan = plan_of(c.source, c.duration, c.target);
    EXPECT_EQ(plan.width, c.width) << c.name;
    EXPECT_EQ(plan.height, c.height) << c.name;
    EXPECT_DOUBLE_EQ(plan.fps, c.fps) << c.name;
    EXPECT_EQ(plan.resized, c.resized) << c.name;
    EXPECT_EQ(plan.fps_reduced, c.fps_reduced) << c.name;
  }
}

TEST(CompressPlan, RatesOfTheBudget) {
  auto plan = plan_of({}, 60, 10'000'000);
  EXPECT_TRUE(plan.has_audio);
  EXPECT_EQ(plan.audio_bitrate, 128'000u);
  // 10,000,000 bytes are 80,000,000 bits; 95 % of them over 60 s is 1,266,666 b/s, and 128,000 for
  // the sound leaves 1,138,666.
  EXPECT_EQ(plan.video_bitrate, 1'138'666u);

  EXPECT_EQ(plan_of(Source().audio_rate(160'000), 60, 100'000'000).audio_bitrate, 128'000u);
  EXPECT_EQ(plan_of(Source().audio_rate(48'000), 60, 10'000'000).audio_bitrate, 64'000u);
  // Unknown audio rate: the ceiling, 96k below a budget of 1 Mb/s, 128k from it.
  EXPECT_EQ(plan_of(Source().audio_rate(std::nullopt), 60, 5'000'000).audio_bitrate, 96'000u);
  EXPECT_EQ(plan_of(Source().audio_rate(std::nullopt), 60, 10'000'000).audio_bitrate, 128'000u);

  // Every sound track is kept, each at the sound's rate: the picture gets what they leave.
  auto game = plan_of(Source().sound_tracks(2), 60, 10'000'000);
  EXPECT_EQ(game.audio_bitrate, 128'000u);
  EXPECT_EQ(game.audio_tracks, 2u);
  EXPECT_EQ(game.video_bitrate, 1'010'666u);

  auto silent = plan_of(Source().no_audio(), 60, 10'000'000);
  EXPECT_FALSE(silent.has_audio);
  EXPECT_EQ(silent.audio_bitrate, 0u);
  EXPECT_EQ(silent.video_bitrate, 1'266'666u);
}

TEST(CompressPlan, ReducedRates) {
  struct Case {
    // A high rate is divided by a whole number until it is 30 or less: 50 by 2, 120 by 4, 144 by 5
    // to 28.8. For 59.94 the exact 60000/1001 is halved; halving 59.94 itself gives 29.97, about
    // 0.00003 off and outside the 1e-9 allowed below.
    double source, reduced;
  } cases[] = {{59.94, 30000.0 / 1001}, {50, 25}, {120, 30}, {144, 28.8}};
  for (const auto& c : cases) {
    // A budget only the reduced rate at full size reaches.
    const auto s = Source(640, 360, c.source).no_audio();
    const double pixels = 640.0 * 360;
    // The picture's bits a second for 10 s, turned into bytes and raised so that 95 % of the
    // target still covers them. For 50 fps: 230,400 x 25 x 0.061 is 351,360 b/s, or 439,200 bytes,
    // and the target is 462,316.
    const auto target = static_cast<std::uint64_t>(std::ceil(pixels * c.reduced * 0.061 * 10 / 8 / 0.95));
    auto plan = plan_of(s, 10, target);
    EXPECT_NEAR(plan.fps, c.reduced, 1e-9) << c.source;
    EXPECT_EQ(plan.width, 640u) << c.source;
  }
}

// A rate that reads a hair above 30 (times rounded to the millisecond) is
// 30: at a budget that would reduce a truly higher rate, it keeps its rate.
// From half a frame a second above 30 the rate is truly higher.
TEST(CompressPlan, RatesRoundedAboveThirtyAreKept) {
  // Half of what 30 fps would need at 0.061 bits a pixel: 230,400 x 15 x 0.061 is 210,816 b/s,
  // which gives a target of 277,390 bytes for 10 s.
  const auto target = static_cast<std::uint64_t>(std::ceil(640.0 * 360 * 15 * 0.061 * 10 / 8 / 0.95));
  struct Case {
    // The first two are 30 x 51200/51199 and 30 x 108800/108799, about 30.0006 and 30.0003.
    double rate;
    bool reduced;
  } cases[] = {{1536000.0 / 51199, false}, {3264000.0 / 108799, false}, {30.1, false},
               {30.5, true},               {31, true},                  {60, true}};
  for (const Case& c : cases) {
    auto plan = plan_of(Source(640, 360, c.rate).no_audio(), 10, target);
    EXPECT_EQ(plan.fps_reduced, c.reduced) << c.rate;
    if (!c.reduced) {
      EXPECT_DOUBLE_EQ(plan.fps, c.rate);
    }
  }
}

TEST(CompressPlan, Refusals) {
  media::MediaInfo sound_only;
  sound_only.streams.push_back({});
  sound_only.streams.back().kind = media::StreamKind::audio;
  EXPECT_EQ(plan_compress(sound_only, 10, 1'000'000).error().kind, TaskErrorKind::no_video);
  // NaN fails every ordered comparison and HUGE_VAL is infinity, so a plain test for zero or less
  // would let both through.
  for (double d : {0.0, -1.0, std::nan(""), HUGE_VAL})
    EXPECT_EQ(plan_compress(media_of({}), d, 1'000'000).error().kind, TaskErrorKind::unknown_duration) << d;
  // 95 % of 10 MB over 600 s is 126,666 b/s for sound and picture together, too little for a plan.
  EXPECT_EQ(plan_compress(media_of({1280, 720, 30}), 600, 10'000'000).error().kind, TaskErrorKind::impossible);
}

TEST(FitQuality, CopyFitsIsGoodElseThePlanDecides) {
  // 60 s at 1 Mb/s is 7.5 MB: a copy fits 7.9 MB (95 % of it counts), not 7.8 MB.
  const auto copyable = media_of(Source().overall_rate(1'000'000).size(7'500'000));
  EXPECT_EQ(fit_quality(copyable, 60, 7'900'000), QualityLevel::good);
  EXPECT_EQ(fit_quality(copyable, 60, 7'800'000), QualityLevel::noticeable);  // 854×480

  const auto big = media_of(Source().overall_rate(50'000'000));
  EXPECT_EQ(fit_quality(big, 60, 10'000'000), QualityLevel::noticeable);   // 854×480
  EXPECT_EQ(fit_quality(big, 60, 40'000'000), QualityLevel::acceptable);   // 1280×720
  EXPECT_EQ(fit_quality(big, 60, 100'000'000), QualityLevel::good);        // 1920×1080
  EXPECT_EQ(fit_quality(big, 600, 1'000), QualityLevel::noticeable);       // no plan
}

TEST(FitQuality, EstimateNamesTheCost) {
  auto info = media_of({});
  struct Case {
    std::uint64_t target;
    QualityEstimate want;
  } cases[] = {
      {10'000'000, {QualityLevel::noticeable, QualityReason::resolution}},   // 854×480
      {30'000'000, {QualityLevel::acceptable, QualityReason::resolution}},   // 1280×720
      {100'000'000, {QualityLevel::good, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto plan = plan_of({}, 60, c.target);
    EXPECT_EQ(plan_quality(info, plan), c.want) << c.target;
  }
  // 95 % of 40 MB over 60 s is 5,066,666 b/s, 4,938,666 after the sound; at that budget 60 fps is
  // lowered, and the estimate has to name the rate as the cost.
  auto reduced = plan_of({1920, 1080, 60}, 60, 40'000'000);
  EXPECT_TRUE(reduced.fps_reduced);
  EXPECT_EQ(plan_quality(media_of({1920, 1080, 60}), reduced).reason, QualityReason::fps);
  EXPECT_EQ(json::to_compact(quality_estimate_json({QualityLevel::good, std::nullopt})),
            R"({"quality":"good","reason":null})");
  EXPECT_EQ(json::to_compact(quality_estimate_json({QualityLevel::acceptable, QualityReason::fps})),
            R"({"quality":"acceptable","reason":"fps"})");
}

TEST(TrimFit, SearchesEachQuality) {
  // Fits whole by copy: every length is the full, unrounded duration.
  auto whole = trim_fit_search(media_of(Source().length(12.3456).overall_rate(1'000'000)), 100'000'000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->good_s, 12.3456);
  EXPECT_EQ(whole->acceptable_s, 12.3456);
  // A copy length is rounded down to hundredths even when the whole file fits, unlike the two
  // lengths above.
  EXPECT_EQ(whole->copy_s, 12.34);

  auto part = trim_fit_search(media_of(Source().length(600).overall_rate(8'000'000)), 10'000'000);
  ASSERT_TRUE(part);
  // 95 % of 80,000,000 bits lasts 9.5 s at 8 Mb/s.
  EXPECT_NEAR(part->copy_s, 9.5, 1e-9);
  EXPECT_LE(part->good_s, part->acceptable_s);
  EXPECT_LT(part->acceptable_s, 600);
  EXPECT_EQ(part->good_s, std::floor(part->good_s * 100) / 100);
  auto info = media_of(Source().length(600).overall_rate(8'000'000));
  EXPECT_NE(fit_quality(info, part->acceptable_s, 10'000'000), QualityLevel::noticeable);
  // Two hundredths further the level drops, which pins the result to the longest acceptable length
  // within the rounding step.
  EXPECT_EQ(fit_quality(info, part->acceptable_s + 0.02, 10'000'000), QualityLevel::noticeable);

  auto tiny = trim_fit_search(media_of(Source().length(0.004).overall_rate(8'000'000'000)), 100);
  ASSERT_TRUE(tiny);
  // 0.004 s at 8 Gb/s is 4 MB, far over 100 bytes, and any part of so short a file rounds down to
  // 0 rather than failing.
  EXPECT_EQ(tiny->good_s, 0);

  EXPECT_EQ(trim_fit_search(media_of(Source().length(std::nullopt)), 1000).error().kind, TaskErrorKind::unknown_duration);
  EXPECT_EQ(json::to_compact(trim_fit_json({1.5, 2.25, 3, 10'000'000, true})),
            R"({"good_s":1.5,"acceptable_s":2.25,"copy_s":3.0,"size_bytes":10000000,"discord":true})");
}

}  // namespace
}  // namespace brova::tasks
