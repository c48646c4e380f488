#pragma once
// Running an Explorer action: the start notification, the work as a task of
// the run time, the completion or failure notification, and the count of
// actions in flight that lets a program started only for actions end by
// itself.
//
//   run_shell_action(app, action)      caller's thread; returns at once
//     └ watch_shell_job                 run-time task: waits, notifies, counts down
//         └ run_action                  run-time task: the work itself
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "actions/job_notifications.h"
#include "actions/launch_action.h"
#include "core/app.h"
#include "media/media_info.h"

namespace brova::actions {

struct Done {
  std::filesystem::path output;
  std::optional<OverTarget> over_target;
};
struct Opened {};
struct Failed {
  std::string key;  // locale key of the reason
  // Its task is in the page's task list and failed there: the page already shows it.
  bool listed = false;
};
using ActionOutcome = std::variant<Done, Opened, Failed>;

// What a non-trim action hands to the task services once its input is known.
struct ActionTaskInput {
  std::filesystem::path path;
  ActionKind kind;
  media::MediaInfo info;  // of the file looked at when the action started (its identity with it)
  std::vector<SizePreset> presets;
  DiscordTier tier = DiscordTier::free;
};

// The task services an action runs on (the orchestrator in the program):
// the open-request slot that a trim fills for the page, and one task built
// from the action, registered for the page's task list and waited for.
class ActionTasks {
 public:
  virtual ~ActionTasks() = default;
  virtual void set_open_request(const AppHandle& app, std::filesystem::path path) = 0;
  virtual ActionOutcome run_task(const AppHandle& app, const ActionTaskInput& input) = 0;
};

// How long the idle-exit check after the last action waits when no result
// notification is left open for a click (tests shorten it).
struct ActionTimings {
  std::chrono::milliseconds idle_exit_delay;
};

inline constexpr std::string_view kOpenTrimEvent = "brova://open-trim";
// An action that failed before its task was listed, for the page's jobs list:
// {"kind": the task kind it was to run, "input": its file, "error": the locale key}.
inline constexpr std::string_view kActionFailedEvent = "brova://action-failed";

// Counts the action in `Running`, shows its start notification (or the
// window, for a trim) and starts its watcher. Never fails towards the caller.
void run_shell_action(const AppHandle& app, LaunchAction action);

// The work of one action, waited for by its watcher.
ActionOutcome run_action(const AppHandle& app, const std::filesystem::path& path, const ActionKind& kind);

// A click on a result notification: reveals the path on the blocking pool,
// counted in `Running` while it runs.
void reveal_for_click(const AppHandle& app, std::filesystem::path path);

// Shows an existing absolute path selected in the file manager; does nothing
// for a relative or vanished path. Failures are dropped.
void reveal_in_explorer(const std::filesystem::path& path);

class ActionLauncher;
// Runs the actions that launch arguments hold through run_shell_action.
std::shared_ptr<ActionLauncher> shell_action_launcher();

}  // namespace brova::actions
