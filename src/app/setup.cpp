/*
 * Starts the program's parts when the event loop begins and stops them when it ends. Both
 * directions go through the App's managed state: setup puts objects there in an order where later
 * steps can use earlier ones, and the exit sequence looks them up again and skips those that are
 * absent.
 */
#include "app/setup.h"

#include "actions/notification_actions.h"
#include "actions/running.h"
#include "window/main_window.h"
#include "app/recorder.h"
#include "window/zoom.h"
#include "clips/clips_state.h"
#include "files/pending_temps.h"
#include "files/temp_folder.h"
#include "files/voice_takes.h"
#include "orchestrator/orchestrator.h"
#include "playback/playback.h"
#include "queue/encoders.h"
#include "queue/queue.h"
#include "queue/worker.h"
#include "report/journal.h"
#include "settings/settings_store.h"
#include "tasks/voice_recorder.h"

namespace brova::app {


void setup_app(const AppHandle& app, const LaunchRequest& own, PendingLaunches& pending) {
  queue::setup_queue(app);
  files::cleanup_temps(app);
  files::clean_takes_at_start(app);
  app->manage(load_settings());
  // Reads the settings store, so it has to come after the line that manages it.
  report::start_journal(app, app->state<SettingsStore>()->settings_snapshot().report.log);
  orchestrator::Orchestrator::create(app);
  playback::init_playback(app);
  // An instance that is already managed is kept, along with whatever it has recorded.
  if (!app->try_state<actions::Running>()) app->manage(std::make_shared<actions::Running>());
  clips::Clips::start(app);
  if (auto notification_actions = app->try_state<actions::NotificationActions>()) {
    notification_actions->register_clip_notification_actions(app);
    notification_actions->listen_clip_notification_actions(app);
  }

  handle_launch_args(app, own.args, own.cwd, LaunchOrigin::own);
  // Own arguments go first, then the hand-overs in arrival order. Draining also ends the
  // collecting: from here on add returns false.
  for (const auto& handed_over : pending.drain())
    handle_launch_args(app, handed_over.args, handed_over.cwd, LaunchOrigin::handed_over);

  // Comes after the launch arguments because they can create the main window; without a window
  // there is nothing to fit.
  if (auto host = app->try_state<window::WindowHost>())
    if (auto main = host->main_window(); main && main->exists()) window::fit_zoom_to_window(main);
}

void on_page_ready(const AppHandle& app) {
  if (auto encoders = app->try_state<queue::Encoders>()) encoders->let_detection_start();
}

void run_exit_sequence(const AppHandle& app) {
  if (auto jobs = app->try_state<queue::Queue>()) jobs->cancel_all_jobs();
  tasks::stop_voice_recording_at_exit();  // completes the file's header
  playback::shutdown_playback(app);
  if (auto recorder = app->try_state<clips::Clips>()) recorder->shutdown();
  // After the recorder: it is told when detection is over.
  if (auto encoders = app->try_state<queue::Encoders>()) encoders->skip_detection();
  // The runs just stopped may not have cleaned up before the process ends.
  files::remove_temp_folders_now();
  // Last on purpose: if a step above crashes, the marker is still there.
  report::remove_crash_marker();
}

void on_run_event(const AppHandle& app, const RunEvent& event) {
  if (const auto* request = std::get_if<ExitRequested>(&event)) {
    // Closing the last window carries no code, so with the recorder on the program stays alive. A
    // request with a code, even 0, is not refused. The exit sequence does not run here but on
    // Exiting.
    if (!request->code && clips_enabled(app) && request->prevent) request->prevent();
    return;
  }
  run_exit_sequence(app);
}

}  // namespace brova::app
