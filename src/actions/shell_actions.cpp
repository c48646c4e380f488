#include "actions/shell_actions.h"

#include <cstdio>
#include <thread>

#include "actions/action_host.h"
#include "actions/action_launcher.h"
#include "actions/running.h"
#include "core/await_task.h"
#include "files/utf8.h"
#include "json/write.h"
#include "orchestrator/prepare.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "settings/settings_store.h"
#include "tasks/request.h"

namespace brova::actions {
namespace {

DiscordTier current_tier(const AppHandle& app) {
  auto store = app->try_state<SettingsStore>();
  return store ? store->settings_snapshot().discord_tier : DiscordTier{};
}

// How long a program started only for actions waits for a click on a result
// that the user has neither clicked nor closed, nor the server let expire.
constexpr std::chrono::minutes kResultClickWindow{2};

void start_idle_exit_check(const AppHandle& app, std::optional<std::chrono::milliseconds> delay = std::nullopt) {
  auto host = app->try_state<ActionHost>();
  if (!host) return;
  if (!delay) {
    auto timings = app->try_state<ActionTimings>();
    delay = timings ? timings->idle_exit_delay : std::chrono::milliseconds(kIdleExitDelay);
  }
  std::thread([app, host, delay = *delay] { host->idle_exit_check(app, delay); }).detach();
}

// The last action out (the count back at zero) checks whether the program
// still has a reason to run.
void count_down(const AppHandle& app, std::optional<std::chrono::milliseconds> delay = std::nullopt) {
  auto running = app->try_state<Running>();
  if (!running || running->decrease() == 0) start_idle_exit_check(app, delay);
}

// A start from a terminal sees what became of its action.
void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void show_main_window(const AppHandle& app) {
  if (auto host = app->try_state<ActionHost>()) host->show_main_window(app);
}

tasks::TaskKind task_kind_of(const ActionKind& kind) {
  if (std::holds_alternative<ExtractMp3>(kind)) return tasks::TaskKind::extract;
  if (std::holds_alternative<ConvertMp4>(kind)) return tasks::TaskKind::convert;
  return tasks::TaskKind::compress;
}

// A window open on the program lists the action's failure with its jobs,
// where no notification server may show it.
void tell_page_failed(const AppHandle& app, const LaunchAction& action, std::string_view key) {
  const auto failure = json::Value::object({{"kind", std::string(tasks::task_kind_name(task_kind_of(action.kind)))},
                                            {"input", files::lossy_utf8(action.path.native())},
                                            {"error", std::string(key)}});
  app->emit(kActionFailedEvent, json::to_compact(failure));
}

// `start_id`: the start notification, which the result takes the place of.
void watch_shell_job(const AppHandle& app, const LaunchAction& action, LocaleLanguage language,
                     std::uint32_t start_id) {
  const auto outcome = run_and_wait(app->runtime(), TaskPool::tasks, "brova-action",
                                    [app, action] { return run_action(app, action.path, action.kind); });
  auto running = app->try_state<Running>();
  const auto fail = [&](std::string_view key, bool listed) {
    auto failure = notify_job_failed(language, action.path, key);
    say(failed_line(failure));
    if (running) running->note_failure();
    if (!listed) tell_page_failed(app, action, key);
    show_job_notification(app, std::move(failure), std::nullopt, start_id);
  };
  if (!outcome) {
    fail("queue.error.generic", false);
  } else if (const auto* failed = std::get_if<Failed>(&*outcome)) {
    fail(failed->key, failed->listed);
  } else if (const auto* done = std::get_if<Done>(&*outcome)) {
    say(done_line(language, done->output));
    const auto id =
        show_job_notification(app, notify_job_done(language, done->output, done->over_target), done->output, start_id);
    if (id && running) running->add_open_result({*id, std::chrono::steady_clock::now() + kResultClickWindow});
  }
  count_down(app);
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
  std::uint32_t start_id = 0;
  if (std::holds_alternative<Trim>(action.kind)) {
    show_main_window(app);
  } else if (auto start = start_notification(language, action, builtin_presets(), current_tier(app))) {
    say(start->title);
    start_id = show_job_notification(app, std::move(*start)).value_or(0);
  }
  if (auto running = app->try_state<Running>()) running->increase();
  const bool started = app->runtime().spawn(
      [app, action = std::move(action), language, start_id] { watch_shell_job(app, action, language, start_id); },
      "brova-watch");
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

void reveal_for_click(const AppHandle& app, std::filesystem::path path) {
  if (auto running = app->try_state<Running>()) running->increase();
  // The file manager is asked over the bus; the caller's loop does not wait
  // for it, and a program started only for actions stays until it is done.
  const bool started = app->runtime().spawn_blocking(
      [app, path = std::move(path)] {
        reveal_in_explorer(path);
        count_down(app, std::chrono::milliseconds(0));
      },
      "brova-reveal");
  if (!started)
    if (auto running = app->try_state<Running>()) running->decrease();
}

void reveal_in_explorer(const std::filesystem::path& path) {
  if (!path.is_absolute()) return;
  std::error_code error;
  if (!std::filesystem::exists(path, error) || error) return;
  (void)platform::reveal_in_file_manager(path);
}

std::shared_ptr<ActionLauncher> shell_action_launcher() { return std::make_shared<ShellActionLauncher>(); }

}  // namespace brova::actions
