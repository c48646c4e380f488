#include "actions/shell_actions.h"

#include <thread>

#include "actions/action_host.h"
#include "actions/action_launcher.h"
#include "actions/running.h"
#include "core/await_task.h"
#include "orchestrator/prepare.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "settings/settings_store.h"

namespace brova::actions {
namespace {

DiscordTier current_tier(const AppHandle& app) {
  auto store = app->try_state<SettingsStore>();
  return store ? store->settings_snapshot().discord_tier : DiscordTier{};
}

void start_idle_exit_check(const AppHandle& app) {
  auto host = app->try_state<ActionHost>();
  if (!host) return;
  auto timings = app->try_state<ActionTimings>();
  const auto delay = timings ? timings->idle_exit_delay : std::chrono::milliseconds(kIdleExitDelay);
  std::thread([app, host, delay] { host->idle_exit_check(app, delay); }).detach();
}

void show_main_window(const AppHandle& app) {
  if (auto host = app->try_state<ActionHost>()) host->show_main_window(app);
}

void watch_shell_job(const AppHandle& app, const LaunchAction& action, LocaleLanguage language) {
  const auto outcome = run_and_wait(app->runtime(), TaskPool::tasks, "brova-action",
                                    [app, action] { return run_action(app, action.path, action.kind); });
  if (!outcome) {
    show_job_notification(app, notify_job_failed(language, action.path, "queue.error.generic"));
  } else if (const auto* failed = std::get_if<Failed>(&*outcome)) {
    show_job_notification(app, notify_job_failed(language, action.path, failed->key));
  } else if (const auto* done = std::get_if<Done>(&*outcome)) {
    show_job_notification(app, notify_job_done(language, done->output, done->over_target), done->output);
  }
  auto running = app->try_state<Running>();
  // The last action out (the count back at zero) checks whether the program
  // still has a reason to run.
  if (!running || running->decrease() == 0) start_idle_exit_check(app);
}

class ShellActionLauncher final : public ActionLauncher {
 public:
  bool launch(const AppHandle& app, const std::vector<std::string>& args,
              const std::filesystem::path& cwd) override {
    auto action = parse_launch_action(args, cwd, builtin_presets());
    if (!action) return false;
    run_shell_action(app, std::move(*action));
    return true;
  }
};

}  // namespace

void run_shell_action(const AppHandle& app, LaunchAction action) {
  const LocaleLanguage language = native_language();
  if (std::holds_alternative<Trim>(action.kind)) {
    show_main_window(app);
  } else if (auto start = start_notification(language, action, builtin_presets(), current_tier(app))) {
    show_job_notification(app, std::move(*start));
  }
  if (auto running = app->try_state<Running>()) running->increase();
  const bool started = app->runtime().spawn(
      [app, action = std::move(action), language] { watch_shell_job(app, action, language); }, "brova-watch");
  // A run time that is shutting down takes no new work: the count must not
  // stay raised by an action that will never end.
  if (!started)
    if (auto running = app->try_state<Running>()) running->decrease();
}

ActionOutcome run_action(const AppHandle& app, const std::filesystem::path& path, const ActionKind& kind) {
  if (std::holds_alternative<Trim>(kind)) {
    app->state<ActionTasks>()->set_open_request(app, path);
    app->shell().run_on_main([app] { show_main_window(app); });
    app->emit(kOpenTrimEvent, "null");
    return Opened{};
  }
  auto info = orchestrator::analyze_input(app, path);
  if (!info) return Failed{media::analysis_error_key(info.error())};
  auto presets = read_presets(builtin_presets_document());
  if (!presets) return Failed{"task.compress.error.presets"};
  return app->state<ActionTasks>()->run_task(app, ActionTaskInput{path, kind, std::move(*info), std::move(*presets), current_tier(app)});
}

void reveal_in_explorer(const std::filesystem::path& path) {
  if (!path.is_absolute()) return;
  std::error_code error;
  if (!std::filesystem::exists(path, error) || error) return;
  (void)platform::reveal_in_file_manager(path);
}

std::shared_ptr<ActionLauncher> shell_action_launcher() { return std::make_shared<ShellActionLauncher>(); }

}  // namespace brova::actions
