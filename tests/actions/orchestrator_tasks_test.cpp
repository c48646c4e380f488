// Actions on the real orchestrator and job queue, with a stand-in for the
// editing builders (a stream copy) so that a task can finish.
#include "actions/orchestrator_tasks.h"

#include <gtest/gtest.h>

#include "actions/install_actions.h"
#include "actions/running.h"
#include "app/launch.h"
#include "fakes.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/prepare.h"
#include "ffmpeg/runner.h"
#include "queue/worker.h"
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
  OrchestratorTasksTest() {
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
  std::shared_ptr<orchestrator::Orchestrator> tasks_ = std::make_shared<orchestrator::Orchestrator>(
      queue_, orchestrator::task_update_emitter(test_.app), files::TempList{}, copy_builder);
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

TEST(ActionNames, AreTheCommandLineNames) {
  EXPECT_EQ(action_name(ExtractMp3{}), "extract-mp3");
  EXPECT_EQ(action_name(ConvertMp4{}), "convert-mp4");
  EXPECT_EQ(action_name(Trim{}), "trim");
  EXPECT_EQ(action_name(Compress{"discord"}), "compress:discord");
}

}  // namespace
}  // namespace brova::actions
