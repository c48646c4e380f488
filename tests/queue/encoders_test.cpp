#include "queue/encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
// ffmpeg prints it for the facts run, after `seconds`.
void list_encoders(FakeTools& fakes, const std::vector<std::string>& names, const std::string& seconds = "0") {
  std::string listing = "Encoders:\\n V..... = Video\\n ------\\n";
  for (const auto& name : names) listing += " V....D " + name + "  some encoder\\n";
  fakes.set_with_option("ffmpeg", "-encoders", {{"STDOUT", listing}, {"SLEEP", seconds}});
}

void list_all_encoders(FakeTools& fakes) {
  list_encoders(fakes, {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "libopenh264"});
}

// A device folder as "/dev" shows it, with an NVIDIA device node and a DRM
// render node where asked.
class Devices {
 public:
  Devices(bool nvidia, bool render) {
    if (nvidia) touch(dir_ / "nvidia0");
    if (render) {
      std::filesystem::create_directory(dir_ / "dri");
      touch(dir_.path() / "dri" / "renderD128");
    }
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  static void touch(const std::filesystem::path& file) { std::ofstream(file).put('\n'); }
  testing::ScratchDir dir_;
};

// Detection with `devices` as the device folder.
std::shared_ptr<Encoders> detect_with_devices(TestApp& t, const Devices& devices,
                                              std::chrono::nanoseconds hold = kDetectionHold) {
  return start_encoder_detection(t.app->runtime(), ffmpeg::ffmpeg_runner(t.app), hold, devices.path());
}

// The encoders named by the test runs (not the facts run), sorted: the
// tests run side by side, in no fixed order.
std::vector<std::string> tested_encoders(const FakeTools& fakes) {
  std::vector<std::string> names;
  for (const auto& call : fakes.calls("ffmpeg")) {
    if (std::find(call.begin(), call.end(), "-encoders") == call.end()) names.push_back(call.at(9));
  }
  std::sort(names.begin(), names.end());
  return names;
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
    Devices devices(true, true);
    auto encoders = detect_with_devices(t, devices);
    EXPECT_EQ(encoders->detected(), std::vector<VideoEncoder>(kVideoEncoders.begin(), kVideoEncoders.end()));
    // The facts, the software test under its usual name beside them, then
    // five tests (the software one again, as this build names it libopenh264).
    EXPECT_EQ(fakes.calls("ffmpeg").size(), 7u);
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

// Only what the listing names, and what has its device, is tried (the
// software encoder is tried as libx264 beside the listing, whatever it
// names); the list keeps the fixed order. A listing that cannot be read
// leaves every test whose device is there to run.
TEST(Encoders, TestsOnlyWhatTheListingNamesAndTheDevicesAllow) {
  struct Case {
    std::vector<std::string> listed;
    bool nvidia = true;
    bool render = true;
    std::vector<std::string> tested;  // sorted
    std::vector<VideoEncoder> working;
  };
  const std::vector<Case> cases = {
      // libx264 stands in for libopenh264; listed in another order than tested
      {{"libx264", "h264_qsv"}, true, true, {"h264_qsv", "libx264"}, {VideoEncoder::h264_qsv, VideoEncoder::open_h264}},
      {{"h264_nvenc", "h264_vaapi"}, true, true, {"h264_nvenc", "libx264"}, {VideoEncoder::h264_nvenc}},
      {{}, true, true, {"libx264"}, {}},
      // A build with libopenh264 has it tested under that name.
      {{"libopenh264"}, false, false, {"libopenh264", "libx264"}, {VideoEncoder::open_h264}},
      // This computer's case: both hardware encoders built in, neither device there.
      {{"libx264", "h264_nvenc", "h264_qsv"}, false, false, {"libx264"}, {VideoEncoder::open_h264}},
      {{"libx264", "h264_nvenc", "h264_qsv", "h264_amf"},
       true,
       false,
       {"h264_nvenc", "libx264"},
       {VideoEncoder::h264_nvenc, VideoEncoder::open_h264}},
      {{"libx264", "h264_nvenc", "h264_qsv", "h264_amf"},
       false,
       true,
       {"h264_amf", "h264_qsv", "libx264"},
       {VideoEncoder::h264_qsv, VideoEncoder::h264_amf, VideoEncoder::open_h264}},
  };
  for (const auto& c : cases) {
    FakeTools fakes;
    list_encoders(fakes, c.listed);
    TestApp t(fakes.dir());
    Devices devices(c.nvidia, c.render);
    auto encoders = detect_with_devices(t, devices);
    EXPECT_EQ(encoders->detected(), c.working);
    EXPECT_EQ(tested_encoders(fakes), c.tested);
  }
  FakeTools unreadable;
  unreadable.set_with_option("ffmpeg", "-encoders", {{"EXIT", "1"}});
  TestApp t(unreadable.dir());
  Devices devices(true, true);
  auto encoders = detect_with_devices(t, devices);
  EXPECT_EQ(encoders->detected(), std::vector<VideoEncoder>(kVideoEncoders.begin(), kVideoEncoders.end()));
  EXPECT_EQ(unreadable.calls("ffmpeg").size(), 7u);
}

// On a busy computer every run takes longer than a hardware test may: the
// listing and the software encoder are waited for, a hardware test is not.
TEST(Encoders, ABusyComputerKeepsTheSoftwareEncoder) {
  FakeTools fakes;
  const std::string slow = std::to_string(std::chrono::seconds(kEncoderTestLimit + 1s).count());
  fakes.set("ffmpeg", {{"SLEEP", slow}});
  list_encoders(fakes, {"libx264", "h264_nvenc"}, slow);
  TestApp t(fakes.dir());
  Devices devices(true, false);
  auto encoders = detect_with_devices(t, devices);
  EXPECT_EQ(encoders->detected(), std::vector<VideoEncoder>{VideoEncoder::open_h264});
  EXPECT_EQ(tested_encoders(fakes), (std::vector<std::string>{"h264_nvenc", "libx264"}));
}

TEST(Encoders, DevicesAreLookedUpByTheirNodes) {
  Devices none(false, false), nvidia(true, false), render(false, true);
  for (VideoEncoder encoder : {VideoEncoder::h264_mf, VideoEncoder::open_h264}) {
    EXPECT_TRUE(encoder_device_present(encoder, none.path()));
  }
  EXPECT_FALSE(encoder_device_present(VideoEncoder::h264_nvenc, none.path()));
  EXPECT_FALSE(encoder_device_present(VideoEncoder::h264_qsv, none.path()));
  EXPECT_TRUE(encoder_device_present(VideoEncoder::h264_nvenc, nvidia.path()));
  EXPECT_FALSE(encoder_device_present(VideoEncoder::h264_qsv, nvidia.path()));
  EXPECT_TRUE(encoder_device_present(VideoEncoder::h264_qsv, render.path()));
  EXPECT_TRUE(encoder_device_present(VideoEncoder::h264_amf, render.path()));
  EXPECT_FALSE(encoder_device_present(VideoEncoder::h264_nvenc, "/nonexistent-devices"));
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
  list_all_encoders(fakes);
  TestApp t(fakes.dir());
  Devices devices(true, false);  // no render node: h264_qsv and h264_amf are left out
  auto encoders = detect_with_devices(t, devices);
  std::vector<std::future<std::vector<VideoEncoder>>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(std::async(std::launch::async, [&] { return encoders->detected(); }));
  std::vector<VideoEncoder> expected = {VideoEncoder::h264_nvenc, VideoEncoder::h264_mf, VideoEncoder::open_h264};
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
    Devices devices(true, true);
    auto encoders = detect_with_devices(t, devices, 1h);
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
    Devices devices(true, true);
    auto encoders = detect_with_devices(t, devices, 1h);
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
