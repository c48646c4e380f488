// Compress and compress_cut exports run end to end: the real queue, the
// build's ffmpeg, and the result measured with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "folder_listing.h"
#include "json/parse.h"
#include "media/analyze.h"
#include "orchestrator/editing_seams.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "task_harness.h"
#include "tasks/job_builder.h"
#include "tasks/compress_plan.h"
#include "tasks/request.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t kTarget = 250'000;

struct CompressHarness : testing::TaskHarness {
  fs::path input = t.home.path() / "noisy.mp4";

  CompressHarness() {
    // Four seconds of noisy pictures, stored far above the target's rate.
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=4:s=320x180:r=30,noise=alls=20:allf=t -f lavfi -i "
        "sine=d=4:sample_rate=48000 -ac 2 -c:v libx264 -preset ultrafast -crf 16 -pix_fmt yuv420p -c:a aac "
        "-shortest '{}'",
        BROVA_BIN_DIR, input.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  TaskRecord run(tasks::TaskRequest request, const fs::path& output) {
    auto prepared = prepare_task(t.app, std::move(request), output, false).value();
    prepared.candidates = {VideoEncoder::open_h264};
    prepared.tool_facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));
    auto id = tasks->register_task(prepared).value();
    run_task(std::move(prepared), tasks, id);
    return tasks->task_record(id).value();
  }

  media::MediaInfo probe(const fs::path& file) const { return media::analyze_media(t.app, file.string()).value(); }
};

std::size_t count_of(const media::MediaInfo& info, media::StreamKind kind) {
  return std::count_if(info.streams.begin(), info.streams.end(), [&](const auto& s) { return s.kind == kind; });
}

struct Export {
  const char* name;
  tasks::TaskRequest request;
  double duration;
  std::size_t sound_streams;
};

// Each export is done, within the target and not far below it, with one
// H.264 picture of the kept length and AAC sound when sound is kept.
void check_exports(CompressHarness& h, const std::vector<Export>& exports) {
  ASSERT_GT(fs::file_size(h.input), 4 * kTarget);
  int n = 0;
  for (const auto& e : exports) {
    const fs::path output = h.t.home.path() / fmt::format("out{}.mp4", n++);
    auto record = h.run(e.request, output);
    ASSERT_EQ(record.state, TaskState::done) << e.name << ": " << record.error.value_or("");
    EXPECT_EQ(record.warning, std::nullopt) << e.name;
    const auto size = fs::file_size(output);
    EXPECT_LE(size, kTarget) << e.name;
    EXPECT_GE(size, kTarget / 2) << e.name;  // the rates are spent, not wasted
    EXPECT_EQ(record.output_bytes, size) << e.name;

    auto info = h.probe(output);
    EXPECT_NEAR(info.duration_s.value_or(0), e.duration, 0.15) << e.name;
    ASSERT_NE(media::picture_stream(info), nullptr) << e.name;
    EXPECT_EQ(media::picture_stream(info)->codec, "h264") << e.name;
    EXPECT_EQ(count_of(info, media::StreamKind::video), 1u) << e.name;
    EXPECT_EQ(count_of(info, media::StreamKind::audio), e.sound_streams) << e.name;
    if (e.sound_streams) {
      EXPECT_EQ(media::preferred_audio_stream(info)->codec, "aac") << e.name;
    }
  }
  // A second run's file is either kept in place of the first or removed.
  std::vector<fs::path> expected{h.input.filename()};
  for (int i = 0; i < n; ++i) expected.push_back(fmt::format("out{}.mp4", i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::file_names(h.t.home.path()), expected);
}

TEST(CompressExport, WholeFileAndRange) {
  CompressHarness h;
  check_exports(h, {{"compress", tasks::CompressRequest{h.input.string(), kTarget, std::nullopt}, 4, 1},
                    {"compress range", tasks::CompressRequest{h.input.string(), kTarget, tasks::Range{1, 3.5}}, 2.5, 1}});
}

TEST(CompressExport, KeptPiecesAndMutedWholeFile) {
  CompressHarness h;
  const std::vector<tasks::Segment> keep{{0, 1.5}, {2, 3.5}};
  check_exports(h, {{"compress_cut", tasks::CompressCutRequest{h.input.string(), kTarget, keep, false, std::nullopt}, 3, 1},
                    {"compress_cut muted whole",
                     tasks::CompressCutRequest{h.input.string(), kTarget, std::nullopt, true, std::nullopt}, 4, 0}});
}

// A trim the window promised fits a size ("Fits", "Trim to fit") and whose
// copy comes out larger is compressed to that size. The source spends its
// bytes in its first half, so a trim of the length that fits by the
// file's average rate is far over the size as a copy.
TEST(CompressExport, TrimPromisedToFitHoldsItsSize) {
  CompressHarness h;
  const fs::path source = h.t.home.path() / "front.mp4";
  const auto command = fmt::format(
      "'{}/ffmpeg' -v error -f lavfi -i \"testsrc2=d=12:s=320x180:r=30,noise=alls=40:allf=t:enable='lt(t,6)',"
      "drawbox=c=black:t=fill:enable='gte(t,6)'\" "
      "-f lavfi -i sine=d=12:sample_rate=48000 -ac 2 -c:v libx264 -preset ultrafast -crf 16 -g 60 -pix_fmt yuv420p "
      "-c:a aac -shortest '{}'",
      BROVA_BIN_DIR, source.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto info = h.probe(source);
  // About 5 s of this picture size fit in good quality.
  const std::uint64_t target = 200'000;
  ASSERT_GT(info.size_bytes, 4 * target);
  const auto fit = tasks::trim_fit_search(info, target).value();
  ASSERT_GT(fit.good_s, 3.0);
  ASSERT_LT(fit.good_s, 9.0);
  const std::string in = source.string();

  struct Case {
    const char* name;
    tasks::TaskRequest request;
    double length;
    std::optional<bool> compressed;  // made again by compression; none: as its first result says
  };
  const std::vector<Case> cases = {
      {"trim to fit", tasks::TrimRequest{in, 0, fit.good_s, false, target}, fit.good_s, true},
      {"exact trim", tasks::TrimRequest{in, 0.5, 4.5, true, target}, 4, std::nullopt},
      {"kept pieces", tasks::TrimSegmentsRequest{in, {{0, 2}, {3, 5}}, false, false, std::nullopt, target}, 4, true},
      {"kept pieces muted", tasks::TrimSegmentsRequest{in, {{0, 2}, {3, 5}}, false, true, std::nullopt, target}, 4,
       true},
      {"a trim that fits stays a copy", tasks::TrimRequest{in, 7, 11, false, target}, 4, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path output = h.t.home.path() / fmt::format("fit{}.mp4", n++);
    const auto record = h.run(c.request, output);
    ASSERT_EQ(record.state, TaskState::done) << c.name << ": " << record.error.value_or("");
    EXPECT_LE(fs::file_size(output), target) << c.name;
    EXPECT_EQ(record.output_bytes, fs::file_size(output)) << c.name;
    EXPECT_EQ(record.warning, std::nullopt) << c.name;
    if (c.compressed) {
      EXPECT_EQ(record.via == "recode", *c.compressed) << c.name << ": " << record.via.value_or("");
    }
    EXPECT_NEAR(h.probe(output).duration_s.value_or(0), c.length, 0.15) << c.name;
  }
  // Without the promise the same trim is a copy over the size: the case
  // above is one the window used to get wrong.
  const fs::path plain = h.t.home.path() / "plain.mp4";
  const auto record = h.run(tasks::TrimRequest{in, 0, fit.good_s, false}, plain);
  ASSERT_EQ(record.state, TaskState::done);
  EXPECT_GT(fs::file_size(plain), target);
}

// What the bar of task `id` showed once its retry began: the progress of
// each record from the first that says it is retrying (null as -1).
std::vector<double> bar_from_retry(const testing::TestApp& t, std::uint64_t id) {
  std::vector<double> bar;
  for (const auto& event : t.shell->events_named("task://update")) {
    const auto record = json::parse(event.payload_json).value();
    if (record.find("id")->as_number().u != id) continue;
    if (bar.empty() && !record.find("retrying")->as_bool()) continue;
    const auto* progress = record.find("progress");
    bar.push_back(progress->is_null() ? -1 : progress->as_number().as_double());
  }
  return bar;
}

// A promised trim that no compression brings under its size is never done
// as if it fitted: it is done with the warning that names its size and the
// promised one (as a compression that stays over its target). A size no
// picture can meet, and a sound-only trim, which is not compressed to a size.
TEST(CompressExport, TrimStillOverItsPromiseSaysSo) {
  CompressHarness h;
  const fs::path sound = h.t.home.path() / "voice.m4a";
  const auto command = fmt::format("'{}/ffmpeg' -v error -f lavfi -i sine=d=4:sample_rate=48000 -c:a aac -b:a 128k '{}'",
                                   BROVA_BIN_DIR, sound.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::uint64_t target = 12'000;
  struct Case {
    const char* name;
    tasks::TaskRequest request;
    double length;
  };
  const std::vector<Case> cases = {
      {"trim", tasks::TrimRequest{h.input.string(), 0.5, 3.5, false, target}, 3},
      {"kept pieces", tasks::TrimSegmentsRequest{h.input.string(), {{0, 1}, {2, 3.5}}, false, false, std::nullopt, target},
       2.5},
      {"sound only", tasks::TrimRequest{sound.string(), 0.5, 3.5, false, target}, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path output = h.t.home.path() / fmt::format("over{}{}", n++, c.name[0] == 's' ? ".m4a" : ".mp4");
    const auto record = h.run(c.request, output);
    ASSERT_EQ(record.state, TaskState::done) << c.name << ": " << record.error.value_or("");
    const auto size = fs::file_size(output);
    EXPECT_GT(size, target) << c.name;
    EXPECT_EQ(record.warning, "task.compress.warning.over_target") << c.name;
    EXPECT_EQ(record.target_bytes, target) << c.name;
    EXPECT_EQ(record.output_bytes, size) << c.name;
    EXPECT_NEAR(h.probe(output).duration_s.value_or(0), c.length, 0.15) << c.name;
    if (c.name[0] == 's') continue;
    // The compression is work begun again: its bar starts from nothing, not
    // full from the trim before it.
    const auto bar = bar_from_retry(h.t, record.id);
    ASSERT_FALSE(bar.empty()) << c.name;
    EXPECT_EQ(bar.front(), 0.0) << c.name;
  }
}

// A silent minute of 100 MB of 1080p pictures, 30 a second.
media::MediaInfo silent_minute() {
  media::MediaInfo info;
  info.duration_s = 60;
  info.size_bytes = 100'000'000;
  media::StreamInfo video;
  video.kind = media::StreamKind::video;
  video.video = media::VideoInfo{};
  video.video->width = 1920;
  video.video->height = 1080;
  video.video->fps = 30;
  info.streams.push_back(video);
  return info;
}

// The size retry starts from the plan the job was built with: for a range,
// the plan of the range's length, not of the whole file.
TEST(CompressExport, RetryRateComesFromThePlanOfTheRequest) {
  const auto info = silent_minute();
  const auto plan_of = [&](double seconds) { return tasks::plan_compress(info, seconds, 10'000'000)->video_bitrate; };
  EXPECT_EQ(compress_video_bitrate(tasks::CompressRequest{"/in.mp4", 10'000'000, tasks::Range{0, 10}}, info),
            plan_of(10));
  EXPECT_EQ(compress_video_bitrate(tasks::CompressRequest{"/in.mp4", 10'000'000, std::nullopt}, info), plan_of(60));
  EXPECT_EQ(compress_video_bitrate(tasks::CompressCutRequest{"/in.mp4", 10'000'000,
                                                             std::vector<tasks::Segment>{{0, 5}, {10, 15}}, false,
                                                             std::nullopt},
                                   info),
            plan_of(10));
  EXPECT_EQ(compress_video_bitrate(tasks::CompressRequest{"/in.mp4", 100'000'000, std::nullopt}, info), std::nullopt);
  EXPECT_EQ(compress_video_bitrate(tasks::MuteRequest{"/in.mp4"}, info), std::nullopt);
}

// A result is run again when it is over the target or under 95 % of it.
// Over, an encoder that holds a ceiling keeps to one 98/95 of the plan's
// rate; any other is asked for less than the plan. Under, the plan's rate is
// scaled towards 99 % of the target.
TEST(CompressExport, SizeRetryWhenOverOrFarBelowTheTarget) {
  struct Case {
    std::uint64_t size;
    std::optional<SizeRetryRate> held;   // for an encoder that holds a ceiling
    std::optional<SizeRetryRate> other;  // for any other
  };
  // For a plan of 2,000,000 bits per second and a target of 10,000,000 bytes.
  const std::vector<Case> cases = {
      {12'000'000, SizeRetryRate{2'063'157, true}, SizeRetryRate{1'616'666, false}},  // 10/12 x 0.97 of the plan
      {10'000'001, SizeRetryRate{2'063'157, true}, SizeRetryRate{1'900'000, false}},  // the 5 % step down
      {10'000'000, std::nullopt, std::nullopt},                                       // at the target
      {9'500'000, std::nullopt, std::nullopt},                                        // at 95 %
      {9'499'999, SizeRetryRate{2'084'210, false}, SizeRetryRate{2'084'210, false}},  // 0.99 / 0.95 of the plan
      {8'000'000, SizeRetryRate{2'475'000, false}, SizeRetryRate{2'475'000, false}},  // 10/8 x 0.99 of the plan
      {0, std::nullopt, std::nullopt},                                                // unreadable: left alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wants_size_retry(10'000'000, c.size), c.held.has_value()) << c.size;
    if (c.held) {
      EXPECT_EQ(size_retry_rate(10'000'000, c.size, 2'000'000, true), *c.held) << c.size;
      EXPECT_EQ(size_retry_rate(10'000'000, c.size, 2'000'000, false), *c.other) << c.size;
    }
  }
}

// After an overshoot, whatever the encoder, the second run cannot spend as
// much as the first did. The first run, asked for the plan's rate b (which
// fills 95 % of the target), came out at size/(0.95 x target) times b; the
// second runs at most that much past its own rate, and never past a
// -maxrate its arguments set.
TEST(CompressExport, RetryAfterAnOvershootStaysBelowTheFirstRunsRate) {
  constexpr std::uint64_t kTargetBytes = 10'000'000;
  constexpr std::uint64_t kPlanRate = 2'000'000;
  const auto kbits_after = [](const std::vector<std::string>& args, const std::string& flag) -> std::optional<double> {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == flag) return std::stod(args[i + 1]) * 1000;  // "1234k"
    }
    return std::nullopt;
  };
  for (const bool openh264 : {false, true}) {
    const ffmpeg::ToolFacts facts{ffmpeg::ToolVersion{5, 1}, openh264};
    for (const auto encoder : {VideoEncoder::h264_nvenc, VideoEncoder::h264_qsv, VideoEncoder::h264_amf,
                               VideoEncoder::h264_mf, VideoEncoder::open_h264}) {
      for (const std::uint64_t size : {10'000'001ULL, 10'500'000ULL, 12'000'000ULL, 20'000'000ULL}) {
        const auto rate = size_retry_rate(SizeRetry{kTargetBytes, size, kPlanRate}, encoder, facts);
        tasks::JobContext context;
        context.bitrate_override = rate.bitrate;
        context.bitrate_ceiling = rate.ceiling;
        context.analyses = {silent_minute()};
        context.output = "/out.mp4";
        context.encoder = encoder;
        context.tool_facts = facts;
        auto job = tasks::build_task_job(tasks::CompressRequest{"/in.mp4", kTargetBytes, std::nullopt}, context);
        ASSERT_TRUE(job);
        const std::string name = fmt::format("{} ({}) after {} bytes",
                                             ffmpeg::ffmpeg_encoder_name(encoder, facts), openh264, size);
        const double overshoot = static_cast<double>(size) / (0.95 * kTargetBytes);
        const double first_rate = overshoot * kPlanRate;
        const double asked = kbits_after(job->args, "-b:v").value();
        double effective = overshoot * asked;
        if (auto limit = kbits_after(job->args, "-maxrate")) effective = std::min(effective, *limit);
        EXPECT_LT(effective, first_rate) << name;
        EXPECT_EQ(rate.ceiling, encoder == VideoEncoder::open_h264 && !openh264) << name;
      }
    }
  }
}

}  // namespace
}  // namespace brova::orchestrator
