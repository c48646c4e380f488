#include "app/launch.h"

#include "actions/action_launcher.h"
#include "actions/launch_action.h"
#include "actions/running.h"

#include <algorithm>
#include <future>
#include <thread>

#include "window/main_window.h"
#include "app/recorder.h"
#include "json/write.h"
#include "playback/playback.h"
#include "platform/notifier.h"
#include "window/zoom.h"

namespace brova::app {

PendingLaunches& PendingLaunches::process() {
  static PendingLaunches pending;
  return pending;
}

bool PendingLaunches::add(LaunchRequest request) {
  std::lock_guard lock(mutex_);
  if (!collecting_) return false;
  collecting_->push_back(std::move(request));
  return true;
}

std::vector<LaunchRequest> PendingLaunches::drain() {
  std::lock_guard lock(mutex_);
  std::vector<LaunchRequest> taken = collecting_ ? std::move(*collecting_) : std::vector<LaunchRequest>{};
  collecting_.reset();
  return taken;
}

bool PendingLaunches::drained() const {
  std::lock_guard lock(mutex_);
  return !collecting_;
}

void on_second_instance(const AppHandle& app, LaunchRequest request, PendingLaunches& pending) {
  auto args = request.args;
  auto cwd = request.cwd;
  // The lock is released before the arguments are handled.
  if (pending.add(std::move(request))) return;
  handle_launch_args(app, args, cwd, LaunchOrigin::handed_over);
}

namespace {

std::shared_ptr<window::MainWindow> existing_main_window(const AppHandle& app) {
  auto host = app->try_state<window::WindowHost>();
  if (!host) return nullptr;
  auto main = host->main_window();
  return main && main->exists() ? main : nullptr;
}

}  // namespace

void handle_launch_args(const AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        LaunchOrigin origin) {
  if (auto launcher = app->try_state<actions::ActionLauncher>(); launcher && launcher->launch(app, args, cwd)) {
    if (origin == LaunchOrigin::own) app->manage(std::make_shared<ActionsOnlyStart>());
    return;
  }
  const bool background = std::find(args.begin(), args.end(), kBackgroundFlag) != args.end();
  if (background) {
    if (origin == LaunchOrigin::handed_over) {
      if (auto only = app->try_state<ActionsOnlyStart>()) only->release();
      return;
    }
    if (clips_enabled(app)) {
      if (auto main = existing_main_window(app)) main->destroy();
      return;
    }
    // Requested from a thread of its own, so the caller (setup, on the main
    // thread) finishes before the exit sequence runs.
    std::thread([app] { app->shell().request_exit(0); }).detach();
    return;
  }
  show_main_window(app);
  // After the window exists: events wait for its page.
  if (auto file = file_argument(args, cwd)) {
    playback::hand_to_page(app, file->string());
    app->emit(kOpenFileEvent, json::to_compact(json::Value(file->string())));
  }
}

std::optional<std::filesystem::path> file_argument(const std::vector<std::string>& args,
                                                   const std::filesystem::path& cwd) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    // An action that did not run (no file, or a name that is no action)
    // leaves its name behind: a name, never a file.
    if (args[i] == actions::kActionFlag) {
      ++i;
      continue;
    }
    if (args[i].empty() || args[i].front() == '-') continue;
    std::filesystem::path file(args[i]);
    if (file.is_relative()) {
      if (cwd.empty() || cwd.is_relative()) return std::nullopt;
      file = cwd / file;
    }
    return file.lexically_normal();
  }
  return std::nullopt;
}

void show_main_window(const AppHandle& app) {
  auto host = app->try_state<window::WindowHost>();
  if (!host) return;
  auto main = host->main_window();
  const bool created = !main || !main->exists();
  if (created) main = host->create_main_window();
  if (!main) return;
  // The zoom is set before the window shows, so its first picture already
  // has the page's final layout; a window made again (after a close or
  // "--background") also gets the listener that follows its size.
  if (created)
    window::fit_zoom_to_window(main);
  else
    window::apply_zoom(*main);
  main->unminimize();
  main->show();
  main->focus();
}

namespace {

// What the idle check needs to know of the window, read on the main thread.
struct WindowFacts {
  bool exists = false;
  std::optional<bool> visible;
};

std::optional<WindowFacts> read_window_facts(const AppHandle& app) {
  auto facts = std::make_shared<std::promise<WindowFacts>>();
  auto ready = facts->get_future();
  app->shell().run_on_main([app, facts] {
    WindowFacts read;
    if (auto window = existing_main_window(app)) {
      read.exists = true;
      read.visible = window->is_visible();
    }
    facts->set_value(read);
  });
  // A main loop that no longer answers counts as a failed query.
  if (ready.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return ready.get();
}

// The clip recorder keeps a program that the user started, not one started
// only for actions.
bool kept_for_recorder(const AppHandle& app) {
  if (!clips_enabled(app)) return false;
  auto only = app->try_state<ActionsOnlyStart>();
  return !only || !only->holds();
}

}  // namespace

void idle_exit_check(AppHandle app, std::chrono::milliseconds delay) {
  auto running = app->try_state<actions::Running>();
  // A result that a click shows in its folder keeps the program for as long
  // as it can be clicked: until it is closed or expires, within a bound.
  const auto open = running ? running->take_open_results() : std::vector<actions::Running::OpenResult>{};
  auto notifier = app->try_state<platform::Notifier>();
  if (!open.empty() && notifier) {
    for (const auto& result : open) notifier->wait_closed(result.id, result.until);
  } else {
    std::this_thread::sleep_for(delay);
  }
  const std::size_t in_flight = running ? running->count() : 0;
  const auto window = read_window_facts(app);
  if (!window) return;
  if (window->exists) {
    if (!window->visible || in_flight != 0 || *window->visible) return;
  } else if (in_flight != 0) {
    return;
  }
  if (kept_for_recorder(app)) return;
  app->shell().request_exit(running && running->any_failed() ? kFailedActionExitCode : 0);
}

namespace {

class LaunchActionHost final : public actions::ActionHost {
 public:
  void show_main_window(const AppHandle& app) override { app::show_main_window(app); }
  void idle_exit_check(const AppHandle& app, std::chrono::milliseconds delay) override {
    app::idle_exit_check(app, delay);
  }
};

}  // namespace

std::shared_ptr<actions::ActionHost> action_host() { return std::make_shared<LaunchActionHost>(); }

}  // namespace brova::app
