// Actions on the real orchestrator and job queue, with a stand-in for the
// editing builders (a stream copy) so that a task can finish, or with the
// real builders where what a task does to the picture matters.
#include "actions/orchestrator_tasks.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "actions/install_actions.h"
#include "actions/running.h"
#include "app/launch.h"
#include "fakes.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/tool_facts.h"
#include "media/analyze.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/output_naming.h"
#include "orchestrator/prepare.h"
#include "queue/encoders.h"
#include "queue/worker.h"
#include "tasks/job_builder.h"
#include "support/files.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::actions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Result<queue::JobSpec, tasks::CommandError> copy_builder(const tasks::TaskRequest& request,
                                                         const tasks::JobContext& context) {
  const auto* convert = std::get_if<tasks::ConvertRequest>(&request);
  if (!convert) return Err{tasks::generic_error("solo conversiones")};
  queue::JobSpec spec;
  spec.output = context.output;
  spec.duration_s = 1;
  spec.args = {"-i", convert->input, "-c", "copy", context.output.string()};
  return spec;
}

class OrchestratorTasksTest : public ::testing::Test {
 protected:
  OrchestratorTasksTest() : OrchestratorTasksTest(copy_builder) {}
  explicit OrchestratorTasksTest(orchestrator::JobBuilder builder)
      : tasks_(std::make_shared<orchestrator::Orchestrator>(queue_, orchestrator::task_update_emitter(test_.app),
                                                            files::TempList{}, std::move(builder))) {
    app()->manage(queue_);
    app()->runtime().spawn([q = queue_, r = ffmpeg::ffmpeg_runner(app())] { queue::run_queue_job(q, r); });
    app()->manage(tasks_);
    app()->manage(std::make_shared<actions::Running>());
    app()->manage<ActionHost>(app::action_host());
    app()->manage(std::make_shared<ActionTimings>(ActionTimings{1ms}));
    app()->manage<platform::Notifier>(notifier_);
    install_shell_actions(app());
  }
  ~OrchestratorTasksTest() override { queue_->cancel_all_jobs(); }
  const AppHandle& app() { return test_.app; }

  testing::ScopedEnv language_{"LANGUAGE", "en"};
  testing::TestApp test_;
  std::shared_ptr<queue::Queue> queue_ = std::make_shared<queue::Queue>(queue::queue_update_emitter(test_.app));
  std::shared_ptr<orchestrator::Orchestrator> tasks_;
  std::shared_ptr<testing::RecordingNotifier> notifier_ = std::make_shared<testing::RecordingNotifier>();
};

TEST_F(OrchestratorTasksTest, ConvertRunsAsATaskBesideItsInputAndRemembersTheOutputToReveal) {
  const fs::path input = test_.home / "holiday (1).mkv";
  fs::copy_file(testing::media_path("h264_aac.mp4"), input);
  run_shell_action(app(), {input, ConvertMp4{}});
  ASSERT_TRUE(notifier_->wait_for_count(2));
  const auto shown = notifier_->shown();
  EXPECT_EQ(shown[0].title, "Converting holiday (1).mkv to MP4…");

  const auto records = tasks_->list_tasks();
  ASSERT_EQ(records.size(), 1u) << "the action's task is in the page's list";
  EXPECT_EQ(records[0].state, orchestrator::TaskState::done);
  const fs::path output = records[0].output;
  EXPECT_EQ(output.parent_path(), input.parent_path());
  EXPECT_TRUE(fs::exists(output));
  EXPECT_EQ(shown[1].title, "Done: " + output.filename().string());
  EXPECT_EQ(shown[1].body, "Click to see it in its folder.");
  EXPECT_EQ(shown[1].extras.at(std::string(kRevealExtra)), output.native());
  EXPECT_FALSE(test_.shell->events_named("task://update").empty());
  // Once its result is closed, a program started for the action ends.
  notifier_->close(notifier_->ids()[1]);
  EXPECT_TRUE(testing::eventually([&] { return test_.shell->exit_requested(); }));
}

// An action's task reads the file the action looked at when it started: a
// name that leads to another file by the time the task is prepared (a link
// to the user's private film, put there by another user) ends the action
// with "task.error.input_changed", and nothing is made.
TEST_F(OrchestratorTasksTest, TheTaskReadsOnlyTheFileTheActionLookedAt) {
  const fs::path input = test_.home / "shared.mkv";
  const fs::path mine = test_.home / "private.mp4";
  fs::copy_file(testing::media_path("h264_aac.mp4"), input);
  fs::copy_file(testing::media_path("h264_no_bframes.mp4"), mine);
  auto info = orchestrator::analyze_input(app(), input);
  ASSERT_TRUE(info);
  fs::rename(input, test_.home / "shared.mkv.old");
  fs::create_symlink(mine, input);
  auto presets = read_presets(builtin_presets_document());
  ASSERT_TRUE(presets);
  const auto outcome = orchestrator_action_tasks()->run_task(
      app(), ActionTaskInput{input, ConvertMp4{}, std::move(*info), std::move(*presets), DiscordTier::free});
  const auto* failed = std::get_if<Failed>(&outcome);
  ASSERT_NE(failed, nullptr) << "the action's task was done";
  EXPECT_EQ(failed->key, "task.error.input_changed");
  EXPECT_TRUE(tasks_->list_tasks().empty());
}

// The file rewritten in place (the same inode, other bytes) once the task
// opened it, before its tool reads it (the job built to read the file
// opened, not the checks before the start): the action delivers nothing.
class RewrittenInputTest : public OrchestratorTasksTest {
 protected:
  RewrittenInputTest()
      : OrchestratorTasksTest([this](const tasks::TaskRequest& request, const tasks::JobContext& context) {
          const auto* convert = std::get_if<tasks::ConvertRequest>(&request);
          if (convert && convert->input != input_.string()) {
            testing::write_file(input_, testing::read_file(testing::media_path("h264_no_bframes.mp4")));
          }
          return copy_builder(request, context);
        }) {}
  fs::path input_ = test_.home / "film.mkv";
};

TEST_F(RewrittenInputTest, AnInputRewrittenInPlaceEndsTheActionUndone) {
  fs::copy_file(testing::media_path("h264_aac.mp4"), input_);
  auto info = orchestrator::analyze_input(app(), input_);
  ASSERT_TRUE(info);
  auto presets = read_presets(builtin_presets_document());
  ASSERT_TRUE(presets);
  const auto outcome = orchestrator_action_tasks()->run_task(
      app(), ActionTaskInput{input_, ConvertMp4{}, std::move(*info), std::move(*presets), DiscordTier::free});
  const auto* failed = std::get_if<Failed>(&outcome);
  ASSERT_NE(failed, nullptr) << "the action's task was done";
  EXPECT_EQ(failed->key, "task.error.input_changed");
  for (const auto& entry : fs::directory_iterator(test_.home.path()))
    EXPECT_NE(entry.path().extension(), ".mp4") << entry.path();
}

TEST_F(OrchestratorTasksTest, AFailedBuildNotifiesItsKey) {
  run_shell_action(app(), {testing::media_path("h264_aac.mp4"), ExtractMp3{}});
  ASSERT_TRUE(notifier_->wait_for_count(2));
  EXPECT_EQ(notifier_->shown()[1].title, "Couldn't finish h264_aac.mp4");
  EXPECT_TRUE(notifier_->shown()[1].extras.empty());
  EXPECT_TRUE(testing::eventually([&] { return test_.shell->exit_requested(); }));
}

TEST_F(OrchestratorTasksTest, TrimFillsTheOpenRequestOnce) {
  run_shell_action(app(), {"/v/clip.mp4", Trim{}});
  ASSERT_TRUE(test_.shell->wait_for([](const auto& events) { return !events.empty(); }, 60s));
  EXPECT_EQ(tasks_->take_open_request(), fs::path("/v/clip.mp4"));
  EXPECT_EQ(tasks_->take_open_request(), std::nullopt);
  EXPECT_TRUE(testing::eventually([&] { return test_.shell->exit_requested(); }));
}

// Actions on the real builders and encoder, on small sources made here.
class PictureDepthActionsTest : public OrchestratorTasksTest {
 protected:
  PictureDepthActionsTest() : OrchestratorTasksTest(tasks::build_task_job) {
    auto encoders = std::make_shared<queue::Encoders>();
    encoders->finish({VideoEncoder::open_h264}, ffmpeg::learn_tool_facts(ffmpeg::ffmpeg_runner(app()), 30s));
    app()->manage(encoders);
  }

  static constexpr const char* kH264Ten = "-c:v libx264 -pix_fmt yuv420p10le -profile:v high10";
  static constexpr const char* kHevcTen =
      "-c:v libx265 -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p10le";
  static constexpr const char* kH264Eight = "-c:v libx264 -pix_fmt yuv420p";

  // A second of a detailed picture without sound, large enough to be
  // compressed to 30 kB.
  fs::path make_source(std::string_view name, std::string_view video) {
    const fs::path path = test_.home.path() / name;
    const auto command =
        fmt::format("'{}/ffmpeg' -v error -nostdin -f lavfi -i testsrc2=d=1:s=320x240:r=25 {} -crf 12 '{}'",
                    BROVA_BIN_DIR, video, path.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  // What the action of each case does to its input's picture: whether a
  // 10-bit picture is written in 8 bits.
  struct DepthCase {
    fs::path input;
    ActionKind kind;
    bool lowers;
  };
  static constexpr const char* kSmall = "30kb";

  void expect_depth_as_foretold(const std::vector<DepthCase>& cases) {
    const std::vector<SizePreset> presets = {{kSmall, "", 30'000, std::nullopt}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.input.filename().string() + ", " + action_name(c.kind));
      auto info = orchestrator::analyze_input(app(), c.input);
      ASSERT_TRUE(info);
      auto request =
          orchestrator::request_from_action(action_name(c.kind), c.input.string(), *info, presets, DiscordTier::free);
      ASSERT_TRUE(request);
      auto foretold = orchestrator::prepare_output(app(), *request, "", std::nullopt);
      ASSERT_TRUE(foretold) << tasks::command_error_key(foretold.error());
      EXPECT_EQ(foretold->lowers_picture_depth, c.lowers);

      const auto outcome = orchestrator_action_tasks()->run_task(
          app(), ActionTaskInput{c.input, c.kind, std::move(*info), presets, DiscordTier::free});
      const auto* done = std::get_if<Done>(&outcome);
      ASSERT_NE(done, nullptr) << std::get<Failed>(outcome).key;
      EXPECT_EQ(done->lowers_picture_depth, c.lowers);
      EXPECT_EQ(ten_bit(done->output), ten_bit(c.input) && !c.lowers);
    }
  }

  bool ten_bit(const fs::path& file) {
    auto info = media::analyze_media(app(), file.string());
    EXPECT_TRUE(info) << file;
    const auto* picture = info ? media::picture_stream(*info) : nullptr;
    return picture && picture->video && media::is_ten_bit(*picture->video);
  }
};

// A compression, or a convert that encodes the picture anew, writes a
// 10-bit picture in 8 bits; a convert that copies the streams keeps its 10
// bits. The action finds out as task_prepare does for the page, and its
// result holds what both say.
TEST_F(PictureDepthActionsTest, AConvertLowersThePictureDepthWhereTaskPrepareSaysSo) {
  expect_depth_as_foretold({{make_source("h264.mp4", kH264Ten), ConvertMp4{}, true},
                            {make_source("hevc.mp4", kHevcTen), ConvertMp4{}, true},
                            {make_source("h264 in mkv.mkv", kH264Ten), ConvertMp4{}, false}});
}

TEST_F(PictureDepthActionsTest, ACompressionLowersThePictureDepthWhereTaskPrepareSaysSo) {
  expect_depth_as_foretold({{make_source("h264.mp4", kH264Ten), Compress{kSmall}, true},
                            {make_source("hevc.mp4", kHevcTen), Compress{kSmall}, true},
                            {make_source("eight.mp4", kH264Eight), Compress{kSmall}, false}});
}

// The result notification of an action is where its user learns that the
// picture lost its 10 bits.
TEST_F(PictureDepthActionsTest, TheResultNotificationSaysAPictureLostItsTenBits) {
  const std::string said = "The picture had 10 bits per colour; it was written in 8 bits";
  struct Case {
    fs::path input;
    bool says;
  };
  const Case cases[] = {{make_source("ten.mp4", kH264Ten), true}, {make_source("eight.mp4", kH264Eight), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.filename().string());
    const std::size_t before = notifier_->shown().size();
    run_shell_action(app(), {c.input, ConvertMp4{}});
    ASSERT_TRUE(notifier_->wait_for_count(before + 2));
    const auto result = notifier_->shown()[before + 1];
    ASSERT_TRUE(result.title.starts_with("Done: ")) << result.title << ": " << result.body;
    EXPECT_EQ(result.body.starts_with(said), c.says) << result.body;
    EXPECT_TRUE(result.body.ends_with("Click to see it in its folder.")) << result.body;
  }
}

TEST(ActionNames, AreTheCommandLineNames) {
  EXPECT_EQ(action_name(ExtractMp3{}), "extract-mp3");
  EXPECT_EQ(action_name(ConvertMp4{}), "convert-mp4");
  EXPECT_EQ(action_name(Trim{}), "trim");
  EXPECT_EQ(action_name(Compress{"discord"}), "compress:discord");
}

}  // namespace
}  // namespace brova::actions
