/*
 * Checks how a program's arguments lead to a shown window, an opened file, an action or an exit. A
 * fake host logs the window calls in order and a recording shell keeps events and exit requests,
 * so most checks compare what those two hold. LaunchOrigin separates a program's own start from
 * arguments handed over to one already running. That difference decides what "--background" does
 * and whether the clip recorder keeps an idle program alive.
 */
#include "app/launch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "actions/action_launcher.h"
#include "actions/running.h"
#include "app/page_recovery.h"
#include "app/setup.h"
#include "clips/clips_state.h"
#include "core/recording_shell.h"
#include "playback/media_open.h"
#include "playback/playback.h"
#include "window/fake_window.h"

namespace brova::app {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class LaunchTest : public ::testing::Test {
 protected:
  // app_ takes shell_, and members are built in the order they are declared, so shell_ must stay
  // declared before it.
  LaunchTest()
      : shell_(std::make_shared<RecordingShell>()),
        app_(std::make_shared<App>(shell_)),
        host_(std::make_shared<window::testing::FakeHost>()) {
    app_->manage<window::WindowHost>(host_);
  }

  // A reference to the live log, so a test can also clear it between cases.
  Calls& calls() { return host_->log->calls; }

  // The exit request comes from a thread of its own: wait for it.
  bool exit_requested_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (shell_->exit_requested()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look, so that a request made during the final sleep still counts.
    return shell_->exit_requested();
  }

  std::shared_ptr<RecordingShell> shell_;
  AppHandle app_;
  std::shared_ptr<window::testing::FakeHost> host_;
};

TEST_F(LaunchTest, NoArgumentsShowTheWindowZoomedBeforeItShows) {
  handle_launch_args(app_, {"/usr/bin/brova"}, "/home/ana", LaunchOrigin::own);
  // The fake window starts alive, so no "create" comes first.
  EXPECT_EQ(calls(), (Calls{"zoom", "unminimize", "show", "focus"}));
  EXPECT_DOUBLE_EQ(*host_->window->zoom, 0.85);
  EXPECT_TRUE(shell_->events().empty());
}

TEST_F(LaunchTest, AFileArgumentOpensThatFileAfterTheWindowShows) {
  // With the window gone, the same steps must follow a "create".
  host_->window->alive = false;
  handle_launch_args(app_, {"/usr/bin/brova", "--automation", "clips/a b.mp4"}, "/home/ana", LaunchOrigin::handed_over);
  EXPECT_EQ(calls(), (Calls{"create", "zoom", "unminimize", "show", "focus"}));
  ASSERT_EQ(shell_->events().size(), 1u);
  EXPECT_EQ(shell_->events()[0].name, kOpenFileEvent);
  // "--automation" is skipped as an option and the relative path is joined to the given folder.
  // The payload is a JSON string, quotes included.
  EXPECT_EQ(shell_->events()[0].payload_json, R"("/home/ana/clips/a b.mp4")");
}

// A page that dies after the open request reached it, before it asked for the
// file, must not lose the file: the page loaded again is told to show it.
TEST_F(LaunchTest, AHandedFileTheDeadPageNeverOpenedComesBackWithTheNewPage) {
  auto playback = std::make_shared<playback::Playback>();
  app_->manage(playback);
  // The file already open before the hand-over, which the page falls back to once the request has
  // been taken.
  playback::remember_open_file(app_, "/v/open.mp4", media::MediaInfo{});
  handle_launch_args(app_, {"/usr/bin/brova", "/v/handed.mp4"}, "/home", LaunchOrigin::handed_over);
  // Plays a page crash and returns what the new page is told. The shell keeps older events too, so
  // the last one is read.
  const auto restart_payload = [&] {
    on_page_restarted(app_, "se cerró de golpe");
    return shell_->events().back().payload_json;
  };
  EXPECT_EQ(restart_payload(), R"({"path":"/v/handed.mp4","handed":true})");
  // Once the page asks for a file (even one it cannot open), it has taken the request.
  EXPECT_FALSE(playback::media_open(app_, "/v/missing.mp4"));
  // The failed open used up the request but did not replace the open file.
  EXPECT_EQ(restart_payload(), R"({"path":"/v/open.mp4","handed":false})");
}

TEST_F(LaunchTest, FileArgumentIsTheFirstThatIsNoOption) {
  using Args = std::vector<std::string>;
  // Arguments, folder and expected file. The first argument is always passed over as the program,
  // even when it looks like a video. "../v/./a.mkv" climbs one folder up and loses its dot, giving
  // "/home/v/a.mkv".
  const std::tuple<Args, std::string, std::optional<std::string>> cases[] = {
      {{"/usr/bin/brova", "/v/a.mkv", "/v/b.mkv"}, "/home", "/v/a.mkv"},
      {{"/usr/bin/brova", "--automation", "../v/./a.mkv"}, "/home/ana", "/home/v/a.mkv"},
      {{"/usr/bin/brova", "a.mkv"}, "", std::nullopt},  // relative, and the folder is unknown
      {{"/usr/bin/brova", "--automation"}, "/home", std::nullopt},
      {{"/usr/bin/brova"}, "/home", std::nullopt},
      {{"/v/not-the-program.mkv"}, "/home", std::nullopt},
      // An action that did not run leaves its name, which is no file.
      {{"/usr/bin/brova", "--action", "compress:10mb"}, "/home", std::nullopt},
      {{"/usr/bin/brova", "--action", "compress-10mb", "clip.mp4"}, "/home", "/home/clip.mp4"},
      {{"/usr/bin/brova", "--action"}, "/home", std::nullopt},
  };
  for (const auto& [args, cwd, expected] : cases) {
    const auto file = file_argument(args, cwd);
    EXPECT_EQ(file ? std::optional<std::string>(file->string()) : std::nullopt, expected) << args.back();
  }
}

TEST_F(LaunchTest, AClosedWindowIsCreatedAgain) {
  host_->window->alive = false;
  show_main_window(app_);
  EXPECT_EQ(calls(), (Calls{"create", "zoom", "unminimize", "show", "focus"}));
  EXPECT_TRUE(host_->window->visible);
  EXPECT_TRUE(host_->window->listener);  // the new window follows its size too
}

TEST_F(LaunchTest, FailedCreationDoesNothing) {
  host_->window->alive = false;
  host_->can_create = false;
  show_main_window(app_);
  // Nothing more may be called on a window that does not exist.
  EXPECT_EQ(calls(), (Calls{"create"}));
}

TEST_F(LaunchTest, OnlyTheExactFlagIsBackground) {
  // Other case, stray spaces, a value or a single dash: each must count as an ordinary start that
  // shows the window.
  for (std::string other : {"--Background", "--background ", " --background", "--background=1", "-background"}) {
    calls().clear();
    handle_launch_args(app_, {"/usr/bin/brova", other}, "/", LaunchOrigin::own);
    EXPECT_EQ(calls(), (Calls{"zoom", "unminimize", "show", "focus"})) << other;
  }
  EXPECT_FALSE(shell_->exit_requested());
}

TEST_F(LaunchTest, OwnBackgroundWithRecorderOffEndsWithCodeZero) {
  // The flag counts in any position and wins over the file before it.
  handle_launch_args(app_, {"/usr/bin/brova", "/some/file", "--background"}, "/", LaunchOrigin::own);
  EXPECT_TRUE(exit_requested_within(30s));
  EXPECT_EQ(shell_->exit_code(), 0);
  EXPECT_TRUE(calls().empty());  // never shown
}

// Neither an exit nor a shown window: the running program keeps the state it had.
TEST_F(LaunchTest, HandedOverBackgroundChangesNothing) {
  host_->window->visible = true;
  handle_launch_args(app_, {"/usr/bin/brova", "--background"}, "/", LaunchOrigin::handed_over);
  std::this_thread::sleep_for(200ms);  // an exit request would come from another thread
  EXPECT_FALSE(shell_->exit_requested());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(host_->window->alive);
}

TEST_F(LaunchTest, IdleExitEndsAnUnusedProgram) {
  app_->manage(std::make_shared<actions::Running>());
  host_->window->visible = false;
  // A zero delay makes the check answer during the call, so the result can be read at once.
  idle_exit_check(app_, 0ms);
  EXPECT_TRUE(shell_->exit_requested());
  EXPECT_EQ(shell_->exit_code(), 0);
}

// Each step leaves one reason to stay, and the last step removes the only one left.
TEST_F(LaunchTest, IdleExitStaysWhileInUse) {
  auto running = std::make_shared<actions::Running>();
  app_->manage(running);

  host_->window->visible = true;  // the user has shown the window
  idle_exit_check(app_, 0ms);
  EXPECT_FALSE(shell_->exit_requested());

  host_->window->visible = false;
  host_->window->visibility_readable = false;  // failed query: no exit
  idle_exit_check(app_, 0ms);
  EXPECT_FALSE(shell_->exit_requested());

  // With no window at all the failed query no longer matters, so the running job alone holds the
  // program.
  host_->window->alive = false;
  running->increase();  // a new job runs
  idle_exit_check(app_, 0ms);
  EXPECT_FALSE(shell_->exit_requested());

  running->decrease();
  idle_exit_check(app_, 0ms);
  EXPECT_TRUE(shell_->exit_requested());
}

// Takes every argument list as an action, as the real launcher takes "--action NAME FILE".
class EveryArgumentAnAction final : public actions::ActionLauncher {
 public:
  bool launch(const AppHandle&, const std::vector<std::string>& args, const std::filesystem::path&) override {
    // Other argument lists are turned down, so a plain start and "--background" still go through
    // launch handling.
    return std::find(args.begin(), args.end(), "--action") != args.end();
  }
};

// The clip recorder is on in the settings; the window stays hidden.
class RecorderOnTest : public LaunchTest {
 protected:
  // Runs after the base constructor, so app_ is ready. The launcher starts no real work, so the
  // Running count stays at zero and only the recorder could hold the program.
  RecorderOnTest() {
    ClipsSettings on;
    on.enabled = true;
    app_->manage(clips::make_clips(app_, on));
    app_->manage(std::make_shared<actions::Running>());
    app_->manage<actions::ActionLauncher>(std::make_shared<EveryArgumentAnAction>());
    host_->window->visible = false;
  }
  static inline const std::vector<std::string> kAction{"/usr/bin/brova", "--action", "compress:10mb", "a.mp4"};
};

TEST_F(RecorderOnTest, AStartOnlyForActionsEndsOnceTheyAreOver) {
  handle_launch_args(app_, kAction, "/home/ana", LaunchOrigin::own);
  // Stands in for an action that failed, which must change the exit code from 0 to the one checked
  // below.
  app_->state<actions::Running>()->note_failure();
  idle_exit_check(app_, 0ms);
  EXPECT_TRUE(shell_->exit_requested()) << "the recorder was not what this start asked for";
  EXPECT_EQ(shell_->exit_code(), kFailedActionExitCode);
}

TEST_F(RecorderOnTest, AProgramTheUserStartedStaysForTheRecorder) {
  // Started with the window, hidden since; an action handed over later.
  handle_launch_args(app_, {"/usr/bin/brova"}, "/home/ana", LaunchOrigin::own);
  // The plain start has shown the window, which would hold the program by itself. Hidden again, it
  // leaves only the recorder as a reason.
  host_->window->visible = false;
  handle_launch_args(app_, kAction, "/home/ana", LaunchOrigin::handed_over);
  idle_exit_check(app_, 0ms);
  EXPECT_FALSE(shell_->exit_requested());
}

TEST_F(RecorderOnTest, ALaterStartForTheRecorderKeepsAStartForActions) {
  handle_launch_args(app_, kAction, "/home/ana", LaunchOrigin::own);
  // A hand-over that asks for the recorder lifts the "only for actions" mark of the first start,
  // so the idle check must now leave the program running.
  handle_launch_args(app_, {"/usr/bin/brova", "--background"}, "/", LaunchOrigin::handed_over);
  idle_exit_check(app_, 0ms);
  EXPECT_FALSE(shell_->exit_requested());
}

TEST_F(LaunchTest, ExitRequestWithoutCodeIsNotRefusedWhileTheRecorderIsOff) {
  // The callback is how a handler refuses an exit. It must stay uncalled both without a code and
  // with code 0.
  bool refused = false;
  on_run_event(app_, ExitRequested{std::nullopt, [&] { refused = true; }});
  on_run_event(app_, ExitRequested{0, [&] { refused = true; }});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace brova::app
