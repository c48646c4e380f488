// Compress and compress_cut exports run end to end: the real queue, the
// build's ffmpeg, and the result measured with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "orchestrator/editing_seams.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "queue/worker.h"
#include "support/test_app.h"
#include "tasks/compress_plan.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t kTarget = 600'000;

struct CompressHarness {
  testing::TestApp t;
  std::shared_ptr<queue::Queue> queue = std::make_shared<queue::Queue>(queue::queue_update_emitter(t.app));
  std::shared_ptr<Orchestrator> tasks;
  fs::path input = t.home.path() / "noisy.mp4";

  CompressHarness() {
    t.app->manage(queue);
    t.app->runtime().spawn([q = queue, r = ffmpeg::ffmpeg_runner(t.app)] { queue::run_queue_job(q, r); });
    tasks = std::make_shared<Orchestrator>(queue, task_update_emitter(t.app), files::TempRecorder{});
    t.app->manage(tasks);
    // Six seconds of noisy pictures, stored far above the target's rate.
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc2=d=6:s=480x270:r=30,noise=alls=20:allf=t -f lavfi -i "
        "sine=d=6:sample_rate=48000 -ac 2 -c:v libx264 -preset ultrafast -crf 16 -pix_fmt yuv420p -c:a aac "
        "-shortest '{}'",
        BROVA_BIN_DIR, input.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  ~CompressHarness() { queue->cancel_all_jobs(); }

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

TEST(CompressExport, ReachesTheTargetWithPictureAndSound) {
  CompressHarness h;
  ASSERT_GT(fs::file_size(h.input), 4 * kTarget);
  struct Case {
    const char* name;
    tasks::TaskRequest request;
    double duration;
    std::size_t sound_streams;
  } cases[] = {
      {"compress", tasks::CompressRequest{h.input.string(), kTarget, std::nullopt}, 6, 1},
      {"compress range", tasks::CompressRequest{h.input.string(), kTarget, tasks::Range{1, 5}}, 4, 1},
      {"compress_cut", tasks::CompressCutRequest{h.input.string(), kTarget, std::vector<tasks::Segment>{{0, 2}, {3, 5.5}},
                                                  false, std::nullopt},
       4.5, 1},
      {"compress_cut muted whole",
       tasks::CompressCutRequest{h.input.string(), kTarget, std::nullopt, true, std::nullopt}, 6, 0},
  };
  int n = 0;
  for (auto& c : cases) {
    const fs::path output = h.t.home.path() / fmt::format("out{}.mp4", n++);
    auto record = h.run(c.request, output);
    ASSERT_EQ(record.state, TaskState::done) << c.name << ": " << record.error.value_or("");
    EXPECT_EQ(record.warning, std::nullopt) << c.name;
    const auto size = fs::file_size(output);
    EXPECT_LE(size, kTarget) << c.name;
    EXPECT_GE(size, kTarget / 2) << c.name;  // the rates are spent, not wasted
    EXPECT_EQ(record.output_bytes, size) << c.name;

    auto info = h.probe(output);
    EXPECT_NEAR(info.duration_s.value_or(0), c.duration, 0.15) << c.name;
    ASSERT_NE(media::picture_stream(info), nullptr) << c.name;
    EXPECT_EQ(media::picture_stream(info)->codec, "h264") << c.name;
    EXPECT_EQ(count_of(info, media::StreamKind::video), 1u) << c.name;
    EXPECT_EQ(count_of(info, media::StreamKind::audio), c.sound_streams) << c.name;
    if (c.sound_streams) {
      EXPECT_EQ(media::preferred_audio_stream(info)->codec, "aac") << c.name;
    }
  }
}

// The size retry starts from the plan the job was built with: for a range,
// the plan of the range's length, not of the whole file.
TEST(CompressExport, RetryRateComesFromThePlanOfTheRequest) {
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

}  // namespace
}  // namespace brova::orchestrator
