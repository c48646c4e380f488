#include "queue/encoders.h"

#include <gtest/gtest.h>

#include <future>

#include "queue/worker.h"
#include "support/scratch_dir.h"
#include "support/test_app.h"
#include "tools/fake_tools.h"

namespace brova::queue {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;
using testing::TestApp;

// The "-encoders" listing of an ffmpeg built with `names`, as the fake
// ffmpeg's first call prints it (the facts run comes first).
void list_encoders(FakeTools& fakes, const std::vector<std::string>& names) {
  std::string listing = "Encoders:\\n V..... = Video\\n ------\\n";
  for (const auto& name : names) listing += " V....D " + name + "  some encoder\\n";
  fakes.set("ffmpeg", {{"STDOUT", listing}}, 1);
}

void list_all_encoders(FakeTools& fakes) {
  list_encoders(fakes, {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "libopenh264"});
}

TEST(Encoders, TestArguments) {
  EXPECT_EQ(encoder_test_args(VideoEncoder::open_h264, ffmpeg::kCurrentFfmpeg),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                      "color=c=black:s=256x256:r=25:d=0.1", "-c:v", "libopenh264", "-f",
                                      "null", "-"}));
  EXPECT_EQ(encoder_test_args(VideoEncoder::h264_qsv, ffmpeg::kCurrentFfmpeg)[9], "h264_qsv");
}

TEST(Encoders, RealToolFindsTheSoftwareEncoderOnly) {
  TestApp t;
  setup_queue(t.app);
  // Asked at once: waits for the complete list.
  auto early = std::async(std::launch::async, [&] { return detected_encoders(t.app); });
  auto list = early.get();
  EXPECT_EQ(list, (std::vector<VideoEncoder>{VideoEncoder::open_h264}));
  auto facts = detected_tool_facts(t.app);
  ASSERT_TRUE(facts.version);
  EXPECT_EQ(facts.version->major, 5);
  EXPECT_FALSE(facts.has_libopenh264);
  EXPECT_EQ(detected_encoders(t.app), list);
  t.app->state<Queue>()->cancel_all_jobs();
}

TEST(Encoders, AllWorkingOrNoneOrNoTool) {
  {
    FakeTools fakes;  // every test run succeeds
    list_all_encoders(fakes);
    TestApp t(fakes.dir());
    auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app));
    EXPECT_EQ(encoders->detected(), std::vector<VideoEncoder>(kVideoEncoders.begin(), kVideoEncoders.end()));
    EXPECT_EQ(fakes.calls("ffmpeg").size(), 6u);  // the facts, then five tests
  }
  {
    FakeTools fakes;
    fakes.set("ffmpeg", {{"EXIT", "1"}});
    TestApp t(fakes.dir());
    auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app));
    EXPECT_TRUE(encoders->detected().empty());
  }
  {
    testing::ScratchDir empty;
    TestApp t(empty.path());
    auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app));
    EXPECT_TRUE(encoders->detected().empty());
  }
}

// Only what the listing names is tried, in the fixed order; an encoder it
// lacks is never run. A listing that cannot be read leaves every test to run.
TEST(Encoders, TestsOnlyWhatTheListingNames) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> tested;
    std::vector<VideoEncoder> working;
  };
  const std::vector<Case> cases = {
      // libx264 stands in for libopenh264; listed in another order than tested
      {{"libx264", "h264_qsv"}, {"h264_qsv", "libx264"}, {VideoEncoder::h264_qsv, VideoEncoder::open_h264}},
      {{"h264_nvenc", "h264_vaapi"}, {"h264_nvenc"}, {VideoEncoder::h264_nvenc}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    FakeTools fakes;
    list_encoders(fakes, c.listed);
    TestApp t(fakes.dir());
    auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app));
    EXPECT_EQ(encoders->detected(), c.working);
    auto calls = fakes.calls("ffmpeg");
    ASSERT_EQ(calls.size(), c.tested.size() + 1);
    for (std::size_t i = 0; i < c.tested.size(); ++i) EXPECT_EQ(calls[i + 1].at(9), c.tested[i]);
  }
  FakeTools unreadable;
  unreadable.set("ffmpeg", {{"EXIT", "1"}}, 1);
  TestApp t(unreadable.dir());
  auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app));
  EXPECT_EQ(encoders->detected(), std::vector<VideoEncoder>(kVideoEncoders.begin(), kVideoEncoders.end()));
  EXPECT_EQ(unreadable.calls("ffmpeg").size(), 6u);
}

TEST(Encoders, FactsAreReadableOnceLearnedWhileTheTestsRun) {
  Encoders encoders;
  const ffmpeg::ToolFacts five{ffmpeg::ToolVersion{5, 1}, false};
  encoders.learned(five);
  EXPECT_EQ(encoders.tool_facts(), five);  // returns with the encoder tests still unfinished
  encoders.finish({VideoEncoder::open_h264}, five);
  EXPECT_EQ(encoders.detected(), std::vector<VideoEncoder>{VideoEncoder::open_h264});
  EXPECT_EQ(encoders.tool_facts(), five);
}

TEST(Encoders, ReadersDuringDetectionGetTheCompleteList) {
  FakeTools fakes;
  fakes.set("ffmpeg", {{"SLEEP", "0.2"}});
  fakes.set("ffmpeg", {{"SLEEP", "0.2"}, {"EXIT", "1"}}, 3);  // h264_qsv fails
  list_all_encoders(fakes);
  TestApp t(fakes.dir());
  auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app));
  std::vector<std::future<std::vector<VideoEncoder>>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(std::async(std::launch::async, [&] { return encoders->detected(); }));
  std::vector<VideoEncoder> expected = {VideoEncoder::h264_nvenc, VideoEncoder::h264_amf, VideoEncoder::h264_mf,
                                        VideoEncoder::open_h264};
  for (auto& r : readers) EXPECT_EQ(r.get(), expected);
}

// Held back while the window starts: it begins when the first view is shown
// or when a reader waits for it, and never when the program exits first.
TEST(Encoders, DetectionStartsOnTheFirstViewOrAReaderAndNeverAfterTheExit) {
  const std::vector<VideoEncoder> all(kVideoEncoders.begin(), kVideoEncoders.end());
  {
    FakeTools fakes;
    list_all_encoders(fakes);
    TestApp t(fakes.dir());
    auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app), 1h);
    std::promise<void> over;
    encoders->when_done([&] { over.set_value(); });
    encoders->let_detection_start();
    over.get_future().wait();
    EXPECT_EQ(encoders->detected_if_done(), all);
  }
  {
    FakeTools fakes;
    list_all_encoders(fakes);
    TestApp t(fakes.dir());
    auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app), 1h);
    EXPECT_EQ(encoders->detected(), all);
  }
  {
    FakeTools fakes;
    TestApp t(fakes.dir());
    auto encoders = start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app), 1h);
    encoders->skip_detection();
    EXPECT_TRUE(encoders->detected().empty());
    EXPECT_EQ(encoders->tool_facts(), ffmpeg::kCurrentFfmpeg);
    t.app->runtime().shutdown();  // the detecting thread has ended
    EXPECT_TRUE(fakes.calls("ffmpeg").empty());
  }
}

// For callers that must not wait (the clip service): ask, and be told when.
TEST(Encoders, WithoutWaitingTheListIsKnownOnceDetectionIsOver) {
  Encoders encoders;
  int told = 0;
  encoders.when_done([&] { ++told; });
  EXPECT_EQ(encoders.detected_if_done(), std::nullopt);
  EXPECT_EQ(told, 0);
  encoders.finish({VideoEncoder::open_h264}, ffmpeg::kCurrentFfmpeg);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(encoders.detected_if_done(), std::vector<VideoEncoder>{VideoEncoder::open_h264});
  encoders.when_done([&] { ++told; });  // already over: at once
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace brova::queue
