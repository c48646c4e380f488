/*
 * Checks how setup and exit work together on a test app with a fake window host. setup_app() fills
 * the app with managed objects, then handles the launch arguments and the hand-overs waiting in
 * PendingLaunches; run_exit_sequence() closes the queue and removes the crash marker. The fake
 * host logs each window call by name, and the tests compare that log to check the order of steps.
 * The host has to be managed before setup_app() runs, because setup reaches the window through it.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "actions/notification_actions.h"
#include "actions/running.h"
#include "core/recording_shell.h"
#include "window/fake_window.h"
#include "clips/clips_state.h"
#include "files/pending_temps.h"
#include "playback/playback.h"
#include "queue/encoders.h"
#include "queue/queue.h"
#include "settings/settings_store.h"
#include "support/scoped_env.h"
#include "support/test_app.h"

namespace brova::app {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Setup with the real subsystems, in private per-user folders.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
    host_ = std::make_shared<window::testing::FakeHost>();
    app_->manage<window::WindowHost>(host_);
  }
  // Runs after every test, including those that already ran the exit sequence or never ran setup,
  // so the sequence must bear both.
  void TearDown() override { run_exit_sequence(app_); }

  Calls& calls() { return host_->log->calls; }
  fs::path crash_marker() const { return test_.logs_dir() / "abierto.marca"; }

  brova::testing::TestApp test_;
  // Members are initialised in the order they are declared: this path needs test_, and the
  // environment variable below needs this path. Do not reorder them.
  fs::path runtime_dir_ = test_.home / "run";
  brova::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir_.string()};
  AppHandle app_ = test_.app;
  std::shared_ptr<window::testing::FakeHost> host_;
};

TEST_F(SetupTest, MakesEveryManagedObjectAvailableAndExitRemovesTheMarker) {
  PendingLaunches pending;
  setup_app(app_, {{"/usr/bin/brova"}, "/"}, pending);
  EXPECT_NE(app_->try_state<queue::Queue>(), nullptr);
  EXPECT_NE(app_->try_state<queue::Encoders>(), nullptr);
  EXPECT_NE(app_->try_state<files::PendingTemps>(), nullptr);
  EXPECT_NE(app_->try_state<SettingsStore>(), nullptr);
  EXPECT_NE(app_->try_state<playback::Playback>(), nullptr);
  ASSERT_NE(app_->try_state<actions::Running>(), nullptr);
  EXPECT_EQ(app_->state<actions::Running>()->count(), 0u);
  EXPECT_TRUE(fs::exists(crash_marker()));

  run_exit_sequence(app_);
  // Exit closes the queue but leaves it managed, so state() still finds it.
  EXPECT_TRUE(app_->state<queue::Queue>()->closed());
  EXPECT_FALSE(fs::exists(crash_marker()));
}

// Records the notification steps with what setup had made available then.
class RecordingNotificationActions final : public actions::NotificationActions {
 public:
  void register_clip_notification_actions(const AppHandle& app) override {
    // The text records whether the clips state existed at the time of the call, which turns the
    // required order into something the test can compare.
    calls.push_back(app->try_state<clips::Clips>() ? "register after clips" : "register");
  }
  void listen_clip_notification_actions(const AppHandle&) override { calls.push_back("listen"); }
  Calls calls;
};

TEST_F(SetupTest, RegistersTheClipButtonsThenListensOnceTheRecorderRuns) {
  auto actions = std::make_shared<RecordingNotificationActions>();
  // Managed before setup so that setup calls this recorder; the test keeps its own pointer to read
  // the calls afterwards.
  app_->manage<actions::NotificationActions>(actions);
  PendingLaunches pending;
  setup_app(app_, {{"/usr/bin/brova"}, "/"}, pending);
  EXPECT_EQ(actions->calls, (Calls{"register after clips", "listen"}));
}

TEST_F(SetupTest, ExitBeforeSetupSkipsWhatIsNotThere) {
  run_exit_sequence(app_);
  // The exit sequence must not create a queue just to close it.
  EXPECT_EQ(app_->try_state<queue::Queue>(), nullptr);
}

TEST_F(SetupTest, HandOversWaitUntilSetupThenAreHandledInOrderAfterOwnArguments) {
  PendingLaunches pending;
  host_->window->alive = false;  // each handling shows: count them by "create" and focus
  on_second_instance(app_, {{"/usr/bin/brova", "first"}, "/a"}, pending);
  on_second_instance(app_, {{"/usr/bin/brova", "--background"}, "/b"}, pending);
  on_second_instance(app_, {{"/usr/bin/brova", "third"}, "/c"}, pending);
  EXPECT_TRUE(calls().empty());  // nothing before setup

  // Four groups of calls result: own start, "first", "third" and the final zoom. The own start has
  // to come first although the others arrived earlier.
  setup_app(app_, {{"/usr/bin/brova"}, "/own"}, pending);
  EXPECT_TRUE(pending.drained());
  // Own start creates, zooms and shows the new window; two shows follow for
  // "first" and "third", each zoomed before it shows; the handed-over
  // "--background" does nothing. Setup's own zoom comes last.
  EXPECT_EQ(calls(), (Calls{"create", "zoom", "unminimize", "show", "focus", "zoom", "unminimize", "show", "focus",
                            "zoom", "unminimize", "show", "focus", "zoom"}));
  EXPECT_DOUBLE_EQ(*host_->window->zoom, 0.85);

  calls().clear();
  on_second_instance(app_, {{"/usr/bin/brova"}, "/d"}, pending);  // after setup: at once
  EXPECT_EQ(calls(), (Calls{"zoom", "unminimize", "show", "focus"}));
}

TEST_F(SetupTest, SetupMakesRunningAvailableAndAttachesTheZoomListener) {
  // The launch queue lives only until the end of this statement, so this test relies on setup not
  // needing it later.
  setup_app(app_, {{"/usr/bin/brova"}, "/"}, *std::make_unique<PendingLaunches>());
  ASSERT_NE(app_->try_state<actions::Running>(), nullptr);
  EXPECT_EQ(app_->state<actions::Running>()->count(), 0u);
  ASSERT_TRUE(host_->window->listener);
  // Calls the listener by hand, as a change of monitor scale would, and expects a new zoom without
  // any further call to setup.
  host_->window->listener(window::ScaleFactorChanged{1.0, {1920, 1080}});
  EXPECT_NEAR(*host_->window->zoom, 1.2631, 1e-4);
}

TEST_F(SetupTest, SetupWithoutWindowSetsNoZoom) {
  // The window is gone and cannot be made again: the log holds the one failed attempt, no zoom or
  // show follows, and setup still returns.
  host_->window->alive = false;
  host_->can_create = false;
  PendingLaunches pending;
  setup_app(app_, {{"/usr/bin/brova"}, "/"}, pending);
  EXPECT_EQ(calls(), (Calls{"create"}));
  EXPECT_FALSE(host_->window->zoom);
}

}  // namespace
}  // namespace brova::app
