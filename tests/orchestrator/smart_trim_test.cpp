#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "folder_listing.h"
#include "orchestrator/execute.h"
#include "orchestrator/prepare.h"
#include "queue/worker.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/test_app.h"
#include "task_harness.h"
#include "tasks/smart_plan.h"

namespace brova::orchestrator {
namespace {
namespace fs = std::filesystem;

struct SmartHarness : testing::TaskHarness {
  fs::path input = t.home.path() / "v.mp4";

  SmartHarness() {
    // Ten seconds of H.264 with B-frames and a key frame every second.
    const auto command = fmt::format(
        "'{}/ffmpeg' -v error -f lavfi -i testsrc=d=10:s=320x240:r=25 -f lavfi -i sine=d=10 -c:v libx264 -g 25 "
        "-bf 2 -pix_fmt yuv420p -c:a aac -shortest '{}'",
        BROVA_BIN_DIR, input.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  PreparedTask prepare(double start, double end, const std::string& output = "cut.mp4") {
    auto prepared = prepare_task(t.app, tasks::TrimRequest{input.string(), start, end, false},
                                 t.home.path() / output, false).value();
    prepared.candidates = {VideoEncoder::open_h264};
    prepared.tool_facts = ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(t.app), std::chrono::seconds(30));
    return prepared;
  }

  std::vector<fs::path> folder() const { return testing::file_names(t.home.path()); }

  // The hashes of the decoded pictures.
  std::vector<std::string> packet_hashes(const fs::path& file) const {
    const auto list = t.home.path() / "hashes.txt";
    const auto command = fmt::format("'{}/ffmpeg' -v error -i '{}' -map 0:v:0 -f framemd5 -y '{}'",
                                     BROVA_BIN_DIR, file.string(), list.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> hashes;
    std::istringstream lines(testing::read_file(list));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    fs::remove(list);
    return hashes;
  }
};

TEST(SmartTrim, CopiesTheMiddleUntouchedAndLeavesNoTemporaryFile) {
  SmartHarness h;
  auto prepared = h.prepare(2.3, 7.7);
  ASSERT_TRUE(prepared.smart_plan);
  const auto copied = prepared.smart_plan->copy_packets;
  auto id = h.tasks->register_task(prepared).value();
  run_task(std::move(prepared), h.tasks, id);

  auto record = h.tasks->task_record(id).value();
  EXPECT_EQ(record.state, TaskState::done);
  EXPECT_EQ(record.via, "smart");
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"cut.mp4", "v.mp4"}));
  auto info = media::analyze_media(h.t.app, (h.t.home.path() / "cut.mp4").string()).value();
  EXPECT_NEAR(info.duration_s.value_or(0), 5.4, 0.05);

  // Every picture of the copied middle is bit-identical to the source's.
  const auto source = h.packet_hashes(h.input);
  const auto output = h.packet_hashes(h.t.home.path() / "cut.mp4");
  const auto shared = std::count_if(output.begin(), output.end(), [&](const auto& hash) {
    return std::find(source.begin(), source.end(), hash) != source.end();
  });
  EXPECT_GE(static_cast<std::uint64_t>(shared), copied);
  EXPECT_GE(copied, 100u);
}

TEST(SmartTrim, CancelledWhilePiecesAreMadeLeavesNothing) {
  SmartHarness h;
  auto prepared = h.prepare(2.3, 7.7);
  ASSERT_TRUE(prepared.smart_plan);
  auto id = h.tasks->register_task(prepared).value();
  std::thread runner([&] { run_task(std::move(prepared), h.tasks, id); });
  ASSERT_TRUE(testing::eventually([&] { return h.tasks->task_record(id)->job.value_or(0) >= 2; }));
  EXPECT_TRUE(h.tasks->cancel_task(id));
  runner.join();
  EXPECT_EQ(h.tasks->task_record(id)->state, TaskState::cancelled);
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"v.mp4"}));
}

// A user's files at the names the pieces would get are never used, listed or
// deleted: they survive the cut and the next start's clean-up.
TEST(SmartTrim, AUsersFilesAtThePieceNamesSurviveTheCutAndARestart) {
  SmartHarness h;
  const std::vector<fs::path> users{"cut.brova-tmp.audio.mka", "cut.brova-tmp.check.txt", "cut.brova-tmp.copy.mp4",
                                    "cut.brova-tmp.head.mp4",  "cut.brova-tmp.list.txt",  "cut.brova-tmp.mp4",
                                    "cut.brova-tmp.tail.mp4"};
  for (const auto& name : users) testing::write_file(h.t.home.path() / name, "user's " + name.string());
  auto prepared = h.prepare(2.3, 7.7);
  ASSERT_TRUE(prepared.smart_plan);
  auto id = h.tasks->register_task(prepared).value();
  run_task(std::move(prepared), h.tasks, id);
  auto record = h.tasks->task_record(id).value();
  EXPECT_EQ(record.state, TaskState::done);
  EXPECT_EQ(record.via, "smart");
  EXPECT_EQ(h.pending_list(), "");  // every piece placed or removed left the list

  h.restart();
  for (const auto& name : users) EXPECT_EQ(testing::read_file(h.t.home.path() / name), "user's " + name.string());
  auto expected = users;
  expected.insert(expected.end(), {"cut.mp4", "v.mp4"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(h.folder(), expected);
}

// The program proposes "holiday.brova-tmp.mp4" for an input named so; the
// finished file is the user's and a restart keeps it.
TEST(SmartTrim, AFinishedOutputNamedLikeATemporarySurvivesARestart) {
  SmartHarness h;
  auto prepared = h.prepare(2.3, 7.7, "holiday.brova-tmp.mp4");
  ASSERT_TRUE(prepared.smart_plan);
  auto id = h.tasks->register_task(prepared).value();
  run_task(std::move(prepared), h.tasks, id);
  ASSERT_EQ(h.tasks->task_record(id)->state, TaskState::done);
  EXPECT_EQ(h.pending_list(), "");
  h.restart();
  EXPECT_EQ(h.folder(), (std::vector<fs::path>{"holiday.brova-tmp.mp4", "v.mp4"}));
}

}  // namespace
}  // namespace brova::orchestrator
