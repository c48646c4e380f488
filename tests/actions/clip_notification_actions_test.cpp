// The listener of the program's notifications: the saved-clip buttons start
// their actions on the clip, and clicks on a body reveal their file.
#include "actions/clip_notification_actions.h"

#include <gtest/gtest.h>

#include "actions/shell_actions.h"
#include "actions/running.h"
#include "app/launch.h"
#include "fakes.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::actions {
namespace {

using namespace std::chrono_literals;

// Runs the listener against a recording notifier and fake tasks, so a click can be followed to the
// task or open request it causes without a desktop or an encoder.
class ClipNotificationActionsTest : public ::testing::Test {
 protected:
  // The fakes are managed before the two calls at the end, which receive nothing but the app
  // handle and have to find the notifier through it.
  void SetUp() override {
    app()->manage(std::make_shared<actions::Running>());
    app()->manage<ActionHost>(app::action_host());
    app()->manage(std::make_shared<ActionTimings>(ActionTimings{1ms}));
    app()->manage<platform::Notifier>(notifier_);
    app()->manage<ActionTasks>(tasks_);
    std::filesystem::copy_file(testing::media_path("h264_aac.mp4"), clip_);
    ASSERT_TRUE(register_clip_notification_actions(app()));
    listen_clip_notification_actions(app());
  }
  const AppHandle& app() { return test_.app; }
  // The extras of a saved clip's notification: the same path under both keys, one for the buttons
  // and one for the body click.
  std::map<std::string, std::string> extras_of(const std::filesystem::path& clip) {
    return {{"clip", clip.native()}, {"reveal", clip.native()}};
  }

  // Declared before the app so that the language is already set when the app is built; the tests
  // compare English labels.
  testing::ScopedEnv language_{"LANGUAGE", "en"};
  testing::TestApp test_;
  // Built from test_.home, so it must stay declared after test_.
  std::filesystem::path clip_ = test_.home / "Game 2026-01-02 10-11-12.mp4";
  std::shared_ptr<testing::RecordingNotifier> notifier_ = std::make_shared<testing::RecordingNotifier>();
  // Reports success at once with the input's own path as the result.
  std::shared_ptr<testing::FakeActionTasks> tasks_ = std::make_shared<testing::FakeActionTasks>(
      [](const ActionTaskInput& input) -> ActionOutcome { return Done{input.path, std::nullopt}; });
};

TEST_F(ClipNotificationActionsTest, TheClipSavedTypeHasTrimThenDiscord) {
  const auto types = notifier_->action_types();
  ASSERT_EQ(types.count("brova-clip-saved"), 1u);
  const auto& buttons = types.at("brova-clip-saved");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].action, "clip-trim");
  EXPECT_EQ(buttons[0].label, "Trim");
  EXPECT_EQ(buttons[1].action, "clip-discord");
  EXPECT_EQ(buttons[1].label, "Compress for Discord");
}

TEST_F(ClipNotificationActionsTest, TrimOpensTheClipInTheTrimPage) {
  // The request is polled for, since the click may return before the action has run.
  ASSERT_TRUE(notifier_->click("clip-trim", extras_of(clip_)));
  ASSERT_TRUE(testing::eventually([&] { return tasks_->open_request().has_value(); }));
  EXPECT_EQ(*tasks_->open_request(), clip_);
  EXPECT_EQ(test_.shell->events_named(kOpenTrimEvent).size(), 1u);
}

TEST_F(ClipNotificationActionsTest, DiscordCompressesTheClipForDiscord) {
  ASSERT_TRUE(notifier_->click("clip-discord", extras_of(clip_)));
  // Waiting for the second notification also means that the task has taken its input by the time
  // the inputs are compared.
  ASSERT_TRUE(notifier_->wait_for_count(2));  // started and done
  EXPECT_EQ(tasks_->inputs(), std::vector<std::filesystem::path>{clip_});
  EXPECT_NE(notifier_->shown()[0].title.find(clip_.filename().string()), std::string::npos);
}

// The return value tells whether the action name belongs to this listener, not whether something
// was started: true for the two buttons even when the clip is unusable, false for other names.
TEST_F(ClipNotificationActionsTest, ButtonsOfAClipThatIsGoneOrNotAFileDoNothing) {
  const auto gone = test_.home / "gone.mp4";
  EXPECT_TRUE(on_clip_action(app(), "clip-trim", extras_of(gone)));
  // The home directory exists but is not a regular file.
  EXPECT_TRUE(on_clip_action(app(), "clip-discord", extras_of(test_.home.path())));
  EXPECT_TRUE(on_clip_action(app(), "clip-trim", {}));
  EXPECT_TRUE(on_clip_action(app(), "clip-trim", {{"clip", "relative.mp4"}}));
  // The clip is valid here, so the refusal comes from the action name alone.
  EXPECT_FALSE(on_clip_action(app(), "default", extras_of(clip_)));
  EXPECT_FALSE(on_clip_action(app(), "other", extras_of(clip_)));
  // Nothing was started: no notification, no task, no open request.
  EXPECT_EQ(app()->state<actions::Running>()->count(), 0u);
  EXPECT_TRUE(notifier_->shown().empty());
  EXPECT_TRUE(tasks_->inputs().empty());
  EXPECT_FALSE(tasks_->open_request());
}

}  // namespace
}  // namespace brova::actions
