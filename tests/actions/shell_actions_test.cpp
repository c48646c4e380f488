/*
 * Drives shell actions from the request to the notifications, error lines, page events and exit
 * they lead to. use_tasks supplies the outcome a real task would give, and run_shell_action
 * returns while the work still goes on, so the tests wait for the notifier's count before they
 * read anything. For an action that runs a task, the first notification tells the start and the
 * second, which takes its place, the outcome. Running counts the actions in flight, and once none
 * is left the shell is asked to exit, though a result that can be clicked holds the program until
 * its notification is closed.
 */
#include "actions/shell_actions.h"

#include <gtest/gtest.h>

#include <future>

#include "actions/action_launcher.h"
#include "actions/install_actions.h"
#include "app/launch.h"
#include "actions/running.h"
#include "fakes.h"
#include "support/fixture_media.h"
#include "support/test_app.h"

namespace brova::actions {
namespace {

using namespace std::chrono_literals;
using testing::FakeActionTasks;
using testing::RecordingNotifier;

// A session without a notification server.
class UnreachableNotifier final : public platform::Notifier {
 public:
  // The error leaves the caller without an id, so there is nothing to replace or to wait on.
  Result<std::uint32_t> show(platform::DesktopNotification) override { return err("sin servidor"); }
  Status<> register_action_type(std::string, std::vector<platform::NotificationButton>) override {
    return ok_unit();
  }
  void set_click_handler(platform::NotificationClick) override {}
};

class ShellActionsTest : public ::testing::Test {
 protected:
  // Registers everything an action needs except the task service. That comes from use_tasks, which
  // a test must call before it starts an action, unless it is about the service being absent.
  void SetUp() override {
    app()->manage(std::make_shared<actions::Running>());
    app()->manage<ActionHost>(app::action_host());
    app()->manage(std::make_shared<ActionTimings>(ActionTimings{1ms}));
    if (with_server_)
      app()->manage<platform::Notifier>(notifier_);
    else
      app()->manage<platform::Notifier>(std::make_shared<UnreachableNotifier>());
  }
  // Keeps the fake in tasks_ so that a test can read what was asked of it. tasks_ is null until
  // this has run.
  void use_tasks(FakeActionTasks::Work work) {
    tasks_ = std::make_shared<FakeActionTasks>(std::move(work));
    app()->manage<ActionTasks>(tasks_);
  }
  const AppHandle& app() { return test_.app; }
  std::size_t running() { return app()->state<actions::Running>()->count(); }
  // The idle-exit check after the last action asks the shell to end.
  bool ended_by_itself() {
    // Polled, because the exit request may come later than the last notification a test has waited
    // for.
    return testing::eventually([&] { return test_.shell->exit_requested(); });
  }

  // Declared before test_, so the language is set before the app is built and stays set until the
  // app is gone.
  testing::ScopedEnv language_{"LANGUAGE", "en"};
  testing::TestApp test_;
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  std::shared_ptr<FakeActionTasks> tasks_;
  // SetUp reads this, and the test framework runs SetUp after the constructors, so a derived
  // fixture can still change it in its own.
  bool with_server_ = true;
};

class ShellActionsWithoutServerTest : public ShellActionsTest {
 protected:
  ShellActionsWithoutServerTest() { with_server_ = false; }
};

TEST_F(ShellActionsTest, FailedAnalysisNotifiesTheStartThenTheErrorKeysText) {
  // This outcome is never used: the text file fails its analysis first, which the empty inputs()
  // below proves.
  use_tasks([](const ActionTaskInput&) -> ActionOutcome { return Opened{}; });
  const auto notes = test_.home / "notes.txt";
  testing::write_file(notes, "just some words, not a video\n");
  ::testing::internal::CaptureStderr();
  run_shell_action(app(), {notes, ExtractMp3{}});
  ASSERT_TRUE(notifier_->wait_for_count(2));
  // The end is awaited before the capture stops. Otherwise a line the action writes after its
  // notification could miss the captured text.
  const bool ended = ended_by_itself();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto shown = notifier_->shown();
  EXPECT_EQ(shown[0].title, "Making an MP3 from notes.txt…");
  EXPECT_EQ(shown[0].body, "Brova will let you know when it's done.");
  EXPECT_EQ(shown[1].title, "Couldn't finish notes.txt");
  EXPECT_EQ(shown[1].body, "This file does not look like a video or audio file.");
  EXPECT_TRUE(shown[1].extras.empty()) << "a failure reveals nothing";
  // The failure takes the start's place.
  EXPECT_EQ(shown[1].replaces, notifier_->ids()[0]);
  // The server gives a replacement the id it replaces, so both entries are the same number.
  EXPECT_EQ(notifier_->ids()[1], notifier_->ids()[0]);
  EXPECT_TRUE(tasks_->inputs().empty());
  EXPECT_TRUE(ended);
  EXPECT_EQ(test_.shell->exit_code(), 1) << "a failed action ends the program with a failure";
  // The start's line is its title alone. The failure's line joins title and body with a colon.
  EXPECT_EQ(err,
            "Making an MP3 from notes.txt…\n"
            "Couldn't finish notes.txt: This file does not look like a video or audio file.\n");
  EXPECT_EQ(running(), 0u);
}

// A convert asked from the file manager on a link in a folder open to all
// (anyone may have put it there) that leads to the user's private film: the
// notification and the line say why, and no task is asked for.
TEST_F(ShellActionsTest, ALinkOthersMayHavePutToAPrivateFileIsRefusedWithItsReason) {
  use_tasks([](const ActionTaskInput&) -> ActionOutcome { return Opened{}; });
  const auto shared = test_.home / "shared";
  std::filesystem::create_directory(shared);
  // Set in a separate step because the mode of a new folder is cut down by the umask, while this
  // call sets exactly 0777.
  std::filesystem::permissions(shared, std::filesystem::perms(0777));
  const auto film = test_.home / "private.mp4";
  // A real video, so the refusal cannot come from a failed analysis.
  std::filesystem::copy_file(testing::media_path("h264_aac.mp4"), film);
  std::filesystem::permissions(film, std::filesystem::perms(0600));
  std::filesystem::create_symlink(film, shared / "x.mp4");
  ::testing::internal::CaptureStderr();
  run_shell_action(app(), {shared / "x.mp4", ConvertMp4{}});
  ASSERT_TRUE(notifier_->wait_for_count(2));
  const bool ended = ended_by_itself();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string why =
      "This is a shortcut in a folder other people can write to, and it leads to one of your private files. Open "
      "the file itself, from its own folder.";
  // The title names the link the user picked, not the file it leads to.
  EXPECT_EQ(notifier_->shown()[1].title, "Couldn't finish x.mp4");
  EXPECT_EQ(notifier_->shown()[1].body, why);
  // Searched for rather than compared whole, since the capture also holds the start's line.
  EXPECT_NE(err.find("Couldn't finish x.mp4: " + why + "\n"), std::string::npos) << err;
  EXPECT_TRUE(tasks_->inputs().empty());
  EXPECT_TRUE(ended);
}

// Without a notification server the lines on standard error still say what
// happened, and nothing is waited for.
TEST_F(ShellActionsWithoutServerTest, TheLinesStillTellTheOutcome) {
  // Nothing writes this file. The outcome only reports its path, and the line on standard error
  // prints it in full.
  const auto output = test_.home / "out" / "clip.mp3";
  use_tasks([&](const ActionTaskInput&) -> ActionOutcome { return Done{output, std::nullopt}; });
  ::testing::internal::CaptureStderr();
  run_shell_action(app(), {testing::media_path("h264_aac.mp4"), ExtractMp3{}});
  const bool ended = ended_by_itself();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended);
  // A notification that could not be shown does not turn a finished action into a failure.
  EXPECT_EQ(test_.shell->exit_code(), 0);
  EXPECT_EQ(err, "Making an MP3 from h264_aac.mp4…\nDone: " + output.string() + "\n");
}

TEST_F(ShellActionsTest, DoneNotifiesInTheNativeLanguageAndRemembersTheOutputToReveal) {
  // Overrides the fixture's English for this test. The texts are looked up while the action runs,
  // so it must be set before the start.
  testing::ScopedEnv spanish("LANGUAGE", "es_ES");
  const auto output = test_.home / "clip (comprimido).mp4";
  use_tasks([&](const ActionTaskInput& input) -> ActionOutcome {
    // The destination and the presets must reach the task along with the file.
    EXPECT_EQ(std::get<Compress>(input.kind).destination, "10mb");
    EXPECT_FALSE(input.presets.empty());
    return Done{output, OverTarget{10'512'345, 10'000'000}};
  });
  run_shell_action(app(), {testing::media_path("h264_aac.mp4"), Compress{"10mb"}});
  ASSERT_TRUE(notifier_->wait_for_count(2));
  const auto shown = notifier_->shown();
  EXPECT_EQ(shown[0].title, "Comprimiendo h264_aac.mp4 a 10 MB…");
  EXPECT_EQ(shown[1].title, "Listo: clip (comprimido).mp4");
  // The size is rounded up: 10,512,345 bytes are 10.51 MB, which would be 10.5 to the nearest
  // tenth but is shown as 10,6, so a file over its target never reads as smaller than it is. The
  // target of 10,000,000 bytes reads as 10 MB.
  EXPECT_EQ(shown[1].body, "Ocupa 10,6 MB, algo más de los 10 MB pedidos. Haz clic para verlo en su carpeta.");
  // The full path travels with the notification, as its title holds only the file name.
  EXPECT_EQ(shown[1].extras.at(std::string(kRevealExtra)), output.native());
  EXPECT_EQ(shown[1].replaces, notifier_->ids()[0]);
  // The program stays while the result can be clicked, and ends once the
  // server has closed it.
  ASSERT_TRUE(notifier_->wait_for_a_wait());
  EXPECT_FALSE(test_.shell->exit_requested());
  notifier_->close(notifier_->ids()[1]);
  EXPECT_TRUE(ended_by_itself());
  EXPECT_EQ(test_.shell->exit_code(), 0);
}

TEST_F(ShellActionsTest, AnAbnormalEndStillNotifiesAndCountsDown) {
  // The exception must end inside the action. If it skipped the countdown, running() would stay at
  // 1 and the program would never count as idle.
  use_tasks([](const ActionTaskInput&) -> ActionOutcome { throw std::runtime_error("boom"); });
  run_shell_action(app(), {testing::media_path("h264_aac.mp4"), ConvertMp4{}});
  ASSERT_TRUE(notifier_->wait_for_count(2));
  EXPECT_EQ(notifier_->shown()[0].title, "Making h264_aac.mp4 compatible…");
  EXPECT_EQ(notifier_->shown()[1].body, "Something went wrong while processing the video. Please try again.");
  EXPECT_TRUE(ended_by_itself());
  EXPECT_EQ(running(), 0u);
}

// The page lists a task's failure itself; a failure before any task was
// listed reaches it as an event, in the page's words for its key.
TEST_F(ShellActionsTest, AFailureBeforeItsTaskWasListedIsToldToThePage) {
  const auto input = testing::media_path("h264_aac.mp4");
  // One action, the outcome its task service gives, and the event payloads the page must then
  // receive.
  struct Case {
    ActionKind kind;
    Failed failed;
    std::vector<std::string> told;
  } cases[] = {
      {Compress{"10mb"}, {"task.compress.error.already_small"},
       {R"({"kind":"compress","input":")" + input + R"(","error":"task.compress.error.already_small"})"}},
      {ExtractMp3{}, {"queue.error.no_room?needed=9&free=1"},
       {R"({"kind":"extract","input":")" + input + R"(","error":"queue.error.no_room?needed=9&free=1"})"}},
      {ConvertMp4{}, {"queue.state.cancelled", true}, {}},
  };
  // The work is installed once and reads the case through this pointer when it runs, so the
  // pointer must be set before each action starts.
  const Case* current = nullptr;
  use_tasks([&](const ActionTaskInput&) -> ActionOutcome { return current->failed; });
  for (const auto& c : cases) {
    current = &c;
    // The notifier and the shell keep everything from earlier cases, so each case looks only past
    // these counts. The first case waits for 2 notifications, the second for 4 and the third for
    // 6, as a cancelled action shows its two as well.
    const std::size_t before = notifier_->shown().size();
    const std::size_t told_before = test_.shell->events_named(kActionFailedEvent).size();
    run_shell_action(app(), {input, c.kind});
    ASSERT_TRUE(notifier_->wait_for_count(before + 2));
    std::vector<std::string> told;
    const auto events = test_.shell->events_named(kActionFailedEvent);
    for (std::size_t i = told_before; i < events.size(); ++i) told.push_back(events[i].payload_json);
    // The cancelled case expects an empty list: the page is not told of an error the user caused.
    EXPECT_EQ(told, c.told) << c.failed.key;
  }
}

// use_tasks is not called, so the app holds no task service. The user reads the same words as
// after an exception.
TEST_F(ShellActionsTest, WithoutTaskServicesTheActionFailsAsAbnormal) {
  run_shell_action(app(), {testing::media_path("h264_aac.mp4"), ExtractMp3{}});
  ASSERT_TRUE(notifier_->wait_for_count(2));
  EXPECT_EQ(notifier_->shown()[1].title, "Couldn't finish h264_aac.mp4");
  EXPECT_EQ(notifier_->shown()[1].body, "Something went wrong while processing the video. Please try again.");
  EXPECT_TRUE(ended_by_itself());
}

TEST_F(ShellActionsTest, TrimFromTheCommandLineHandsTheFileToThePage) {
  // If trim ever ran a task, this failure would show up as a notification, and the last check
  // would catch it.
  use_tasks([](const ActionTaskInput&) -> ActionOutcome { return Failed{"unused"}; });
  install_shell_actions(app());
  // The relative name is joined to the folder given here, not to the test's own current folder.
  app::handle_launch_args(app(), {"/usr/bin/brova", "--action", "trim", "clip.mp4"}, "/home/u/Videos",
                          app::LaunchOrigin::handed_over);
  ASSERT_TRUE(test_.shell->wait_for(
      [](const auto& events) { return !events.empty(); }, 60s));
  const auto events = test_.shell->events_named(kOpenTrimEvent);
  ASSERT_EQ(events.size(), 1u);
  // The event carries no path. The file waits in the task service's open request, checked next.
  EXPECT_EQ(events[0].payload_json, "null");
  EXPECT_EQ(tasks_->open_request(), std::filesystem::path("/home/u/Videos/clip.mp4"));
  EXPECT_TRUE(ended_by_itself());
  EXPECT_EQ(running(), 0u);
  EXPECT_TRUE(notifier_->shown().empty());
}

TEST_F(ShellActionsTest, ActionsInFlightAreCounted) {
  std::promise<void> release;
  // Shared, because two actions wait on the same release.
  std::shared_future<void> released = release.get_future().share();
  use_tasks([&](const ActionTaskInput& input) -> ActionOutcome {
    released.wait();
    return Done{input.path, std::nullopt};
  });
  const auto input = testing::media_path("h264_aac.mp4");
  run_shell_action(app(), {input, ConvertMp4{}});
  run_shell_action(app(), {input, ExtractMp3{}});
  // Read without waiting, so the count has to go up before run_shell_action returns and not when
  // the work begins.
  EXPECT_EQ(running(), 2u);
  // Both tasks must be inside the work before the check that no exit was asked for means anything.
  ASSERT_TRUE(testing::eventually([&] { return tasks_->inputs().size() == 2; }));
  EXPECT_FALSE(test_.shell->exit_requested());
  release.set_value();
  // Two starts and two outcomes.
  ASSERT_TRUE(notifier_->wait_for_count(4));
  // Each finished result holds the program until it is closed. The list also has the starts' ids,
  // which their outcomes took over, so an id may be closed twice.
  for (auto id : notifier_->ids()) notifier_->close(id);
  EXPECT_TRUE(ended_by_itself());
  EXPECT_EQ(running(), 0u);
}

// A launcher's action without its file, or a mistyped name: the window
// shows, and only a real file argument is opened.
TEST_F(ShellActionsTest, AnActionWithoutAFileOrAnUnknownNameShowsTheWindow) {
  install_shell_actions(app());
  // Arguments, then the payloads of the open-file events they must cause. The action's name is
  // never taken for a file, a relative file is joined to the folder, and in the last case the
  // option "--x" is skipped. "Trim" is unknown because of its capital letter.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"/usr/bin/brova", "--action", "compress:10mb"}, {}},
      {{"/usr/bin/brova", "--action", "compress-10mb", "clip.mp4"}, {R"("/home/u/Videos/clip.mp4")"}},
      {{"/usr/bin/brova", "--action", "Trim", "--x", "/v/a b.mkv"}, {R"("/v/a b.mkv")"}},
  };
  for (const auto& [args, opened] : cases) {
    // The shell keeps the events of earlier cases, so only those after this count belong to the
    // case.
    const std::size_t before = test_.shell->events().size();
    app::handle_launch_args(app(), args, "/home/u/Videos", app::LaunchOrigin::own);
    const auto events = test_.shell->events();
    std::vector<std::string> payloads;
    for (std::size_t i = before; i < events.size(); ++i)
      if (events[i].name == app::kOpenFileEvent) payloads.push_back(events[i].payload_json);
    EXPECT_EQ(payloads, opened) << args[2];
    EXPECT_TRUE(test_.shell->events_named(kOpenTrimEvent).empty());
  }
  EXPECT_EQ(running(), 0u);
  EXPECT_TRUE(notifier_->shown().empty());
}

TEST_F(ShellActionsTest, ArgumentsWithoutAnActionAreLeftToLaunchHandling) {
  install_shell_actions(app());
  auto launcher = app()->state<ActionLauncher>();
  // False means the launcher did not take the arguments, and launch handling goes on with them.
  // "compress:custom" is left alone even with a file behind it.
  EXPECT_FALSE(launcher->launch(app(), {"/usr/bin/brova", "--background"}, "/w"));
  EXPECT_FALSE(launcher->launch(app(), {"/usr/bin/brova", "--action", "compress:custom", "a.mp4"}, "/w"));
  EXPECT_EQ(running(), 0u);
}

}  // namespace
}  // namespace brova::actions
