#pragma once
// The setup step and the run-event handler: the managed objects in their
// fixed order, this process's launch arguments and those handed over
// meanwhile, the main window's zoom; and the exit sequence.
#include <functional>
#include <optional>
#include <variant>

#include "app/launch.h"
#include "core/app.h"

namespace brova::app {

// Runs once on the main thread when the event loop starts. `own` is this
// process's argument list and working folder.
void setup_app(const AppHandle& app, const LaunchRequest& own,
               PendingLaunches& pending = PendingLaunches::process());

// The shell asks to end the program: with a code when the program asked for
// it, without one when the last window has closed. `prevent` refuses it.
struct ExitRequested {
  std::optional<int> code;
  std::function<void()> prevent;
};
// The shell is about to end the process.
struct Exiting {};
using RunEvent = std::variant<ExitRequested, Exiting>;

void on_run_event(const AppHandle& app, const RunEvent& event);

// A window's page has shown its first view: start work that was held back so
// as not to slow that view down (encoder detection).
void on_page_ready(const AppHandle& app);

// The exit sequence alone (also used by the developer harness): cancel every
// job, stop the voice recording, playback and the recorder, skip encoder
// detection that has not started, remove the crash marker.
void run_exit_sequence(const AppHandle& app);

}  // namespace brova::app
