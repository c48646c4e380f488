#include "app/setup.h"

#include "app/main_window.h"
#include "app/recorder.h"
#include "app/running.h"
#include "app/zoom.h"

namespace brova::app {

namespace {

void fit_zoom_to_main_window(const AppHandle& app) {
  auto host = app->try_state<WindowHost>();
  if (!host) return;
  auto window = host->main_window();
  if (!window || !window->exists()) return;
  apply_zoom(*window);
  // The listener holds its own handle; it goes with the window.
  window->set_event_listener([window](const WindowEvent& event) { on_main_window_event(*window, event); });
}

}  // namespace

void setup_app(const AppHandle& app, const LaunchRequest& own, PendingLaunches& pending) {
  app->manage(std::make_shared<Running>());

  handle_launch_args(app, own.args, own.cwd, LaunchOrigin::own);
  for (const auto& handed_over : pending.drain())
    handle_launch_args(app, handed_over.args, handed_over.cwd, LaunchOrigin::handed_over);

  fit_zoom_to_main_window(app);
}

void run_exit_sequence(const AppHandle&) {}

void on_run_event(const AppHandle& app, const RunEvent& event) {
  if (const auto* request = std::get_if<ExitRequested>(&event)) {
    if (!request->code && clips_enabled(app) && request->prevent) request->prevent();
    return;
  }
  run_exit_sequence(app);
}

}  // namespace brova::app
