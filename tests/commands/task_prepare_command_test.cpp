// task_prepare as the page calls it: whether the picture will be re-encoded
// for the output that will be written and the plan that will run, and piece
// lists the page would never send, answered at once and put in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_groups.h"
#include "json/parse.h"
#include "orchestrator/prepare.h"
#include "queue/encoders.h"
#include "support/fixture_media.h"
#include "support/test_app.h"
#include "tasks/kept_segments.h"

namespace brova::commands {
namespace {
namespace fs = std::filesystem;

class TaskPrepareCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!table_->find("task_prepare")) GTEST_SKIP() << "task commands not in this build";
    // The software encoder, as detection finds it here.
    auto encoders = std::make_shared<queue::Encoders>();
    encoders->finish({VideoEncoder::open_h264}, ffmpeg::kCurrentFfmpeg);
    test_.app->manage(encoders);
  }

  // The reply to task_prepare for `request` (JSON), into `output` when given.
  Reply prepare(const std::string& request, const std::string& output = "") {
    std::string args = fmt::format(R"({{"request": {}, "suffix": ""}})", request);
    if (!output.empty()) args = fmt::format(R"({{"request": {}, "suffix": "", "output": "{}"}})", request, output);
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed);
    Payload payload{*parsed, false};
    Call call(test_.app, "task_prepare", payload);
    try {
      return table_->find("task_prepare")->handler(call);
    } catch (const CallRejected& rejected) {
      return err(std::string(rejected.what()));
    }
  }

  static bool recodes(const Reply& reply) {
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return false;
    const auto* flag = reply->find("recodes_video");
    return flag && flag->is_bool() && flag->as_bool();
  }

  fs::path made(const std::string& name, const std::string& options) const {
    const fs::path file = test_.home.path() / name;
    const auto command =
        fmt::format("'{}/ffmpeg' -v error -y {} '{}'", BROVA_BIN_DIR, options, file.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }

  testing::TestApp test_;
  std::shared_ptr<const CommandTable> table_ = build_command_table();
};

std::string trim(const fs::path& input, double start, double end) {
  return fmt::format(R"({{"kind": "trim", "input": "{}", "start": {}, "end": {}, "exact": false}})", input.string(),
                     start, end);
}

// The picture is re-encoded exactly when the quick trim cannot be cut at key
// frames into the output it writes: an HEVC picture cannot be into MPEG-TS,
// whatever name was proposed; a range whose first key frame comes after its
// end has no smart plan and is re-encoded whole.
TEST_F(TaskPrepareCommandTest, RecodesVideoFollowsTheOutputAndThePlan) {
  const fs::path hevc = testing::media_path("pitch_hevc.mp4");  // a key frame every 2 s
  const std::string folder = test_.home.path().string();
  EXPECT_FALSE(recodes(prepare(trim(hevc, 2, 8))));
  EXPECT_FALSE(recodes(prepare(trim(hevc, 2, 8), folder + "/cut.mkv")));
  EXPECT_TRUE(recodes(prepare(trim(hevc, 2, 8), folder + "/cut.ts")));
  // The chosen name is the answer's output.
  auto chosen = prepare(trim(hevc, 2, 8), folder + "/cut.ts");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->find("output")->as_string(), folder + "/cut.ts");

  // A phone's key frames 8.3 s apart: a cut from 5 s to 8 s has none to copy from.
  const fs::path phone = made("phone.mp4",
                              "-f lavfi -i testsrc2=d=20:s=160x120:r=30 -c:v libx264 -preset ultrafast "
                              "-g 249 -keyint_min 249 -sc_threshold 0 -pix_fmt yuv420p");
  EXPECT_TRUE(recodes(prepare(trim(phone, 5, 8))));
  EXPECT_FALSE(recodes(prepare(trim(phone, 8.3, 12))));
  const fs::path h264 = testing::media_path("pitch_h264.mp4");  // a key frame every second
  EXPECT_FALSE(recodes(prepare(trim(h264, 2.3, 6))));
}

// The proposed name is the one a start would write: the first free one.
TEST_F(TaskPrepareCommandTest, ProposesTheNameThatWillBeWritten) {
  const fs::path clip = made("v30.mp4", "-f lavfi -i testsrc2=d=3:s=160x120:r=25 -c:v libx264 -preset ultrafast "
                                        "-pix_fmt yuv420p");
  auto first = prepare(trim(clip, 1, 2));
  ASSERT_TRUE(first) << first.error();
  const fs::path taken = first->find("output")->as_string();
  EXPECT_FALSE(fs::exists(taken)) << taken;
  std::ofstream(taken) << "an earlier export";
  auto second = prepare(trim(clip, 1, 2));
  ASSERT_TRUE(second) << second.error();
  const fs::path next = second->find("output")->as_string();
  EXPECT_NE(next, taken);
  EXPECT_FALSE(fs::exists(next)) << next;
  EXPECT_EQ(next.parent_path(), taken.parent_path());
}

// What task_start refuses, task_prepare refuses with the same key: an exact
// trim or a widely compatible convert of a file without a picture, and a
// picked output that is the input.
TEST_F(TaskPrepareCommandTest, RefusesWhatTheStartRefuses) {
  const fs::path song = made("song.flac", "-f lavfi -i sine=d=3 -c:a flac");
  const fs::path voice = made("voice.ogg", "-f lavfi -i sine=d=3 -c:a libopus");
  for (const fs::path& sound : {song, voice}) {
    SCOPED_TRACE(sound.filename().string());
    auto exact = prepare(fmt::format(R"({{"kind": "trim", "input": "{}", "start": 0.5, "end": 2, "exact": true}})",
                                     sound.string()));
    ASSERT_FALSE(exact);
    EXPECT_EQ(exact.error(), "task.error.no_video");
    auto convert =
        prepare(fmt::format(R"({{"kind": "convert", "input": "{}", "max_compat": true}})", sound.string()));
    ASSERT_FALSE(convert);
    EXPECT_EQ(convert.error(), "task.error.no_video");
    EXPECT_FALSE(recodes(prepare(trim(sound, 0.5, 2))));
  }
  // A picked name is started as one that replaces what is there: the input
  // itself, by its name or a link to it, is refused as task_start refuses it.
  const fs::path link = test_.home.path() / "song link.flac";
  fs::create_symlink(song, link);
  for (const fs::path& picked : {song, link}) {
    auto same = prepare(trim(song, 0.5, 2), picked.string());
    ASSERT_FALSE(same) << picked;
    EXPECT_EQ(same.error(), "ui.error.same_as_input");
  }
  EXPECT_TRUE(prepare(trim(song, 0.5, 2), (test_.home.path() / "cut.flac").string()));
}

std::string pieces_request(const fs::path& input, const std::vector<tasks::Segment>& keep) {
  std::string list;
  for (const auto& piece : keep) {
    list += fmt::format(R"({}{{"start": {}, "end": {}}})", list.empty() ? "" : ",", piece.start, piece.end);
  }
  return fmt::format(R"({{"kind": "trim_segments", "input": "{}", "keep": [{}], "exact": true, "mute": false}})",
                     input.string(), list);
}

// Lists the page would never send: each answers (nothing waits for a graph)
// and, as the task is prepared, comes out in time order without overlaps,
// so that its graph splits each stream once (its size grows with the pieces,
// not with their square).
TEST_F(TaskPrepareCommandTest, PieceListsAreAnsweredAndPutInOrder) {
  const fs::path film = testing::media_path("sync_bframes.mp4");  // 16 s
  // A long sound: ten thousand pieces of 0.1 s fit it.
  const fs::path talk = made("talk.wav", "-f lavfi -i anullsrc=r=8000:cl=mono -t 1100 -c:a pcm_u8");
  struct Case {
    std::string name;
    fs::path input;
    std::vector<tasks::Segment> keep;
    std::size_t kept;
  };
  std::vector<tasks::Segment> crowd;  // 3,000 pieces overlapping each other
  for (int n = 0; n < 3000; ++n) crowd.push_back({n * 0.005, n * 0.005 + 0.5});
  std::vector<tasks::Segment> shuffled;  // 40 pieces, out of order
  for (int n = 0; n < 40; ++n) shuffled.push_back({(n * 17 % 40) * 0.4, (n * 17 % 40) * 0.4 + 0.2});
  std::vector<tasks::Segment> many;  // 10,000 pieces, last first
  for (int n = 9999; n >= 0; --n) many.push_back({n * 0.11, n * 0.11 + 0.1});
  const std::vector<Case> cases{
      {"overlapping", film, crowd, 1}, {"unordered", film, shuffled, 40}, {"ten thousand", talk, many, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = pieces_request(c.input, c.keep);
    EXPECT_TRUE(prepare(request));

    auto parsed = json::parse(request);
    ASSERT_TRUE(parsed);
    auto read = tasks::read_task_request(*parsed);
    ASSERT_TRUE(read);
    auto analyses = orchestrator::analyze_inputs(test_.app, *read);
    ASSERT_TRUE(analyses);
    const auto info = (*analyses)[0];
    const auto planned = orchestrator::prepare_task(test_.app, *read, test_.home.path() / "out.mkv", false);
    ASSERT_TRUE(planned);
    const auto& keep = std::get<tasks::TrimSegmentsRequest>(planned->request).keep;
    ASSERT_EQ(keep.size(), c.kept);
    for (std::size_t i = 1; i < keep.size(); ++i) ASSERT_GE(keep[i].start, keep[i - 1].end) << i;
    const auto sounds = tasks::sound_parts(info, {0});
    if (keep.size() >= 16) {
      EXPECT_EQ(tasks::piece_source(keep, tasks::start_offset(info), sounds), tasks::PieceSource::split);
    }
  }
}

}  // namespace
}  // namespace brova::commands
