#pragma once
// Launch arguments, from this process or handed over by a later start, and
// the main window they bring to the front.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_host.h"
#include "core/app.h"

namespace brova::app {

// One start's arguments (the program path first) and its working folder
// (empty when it could not be read).
struct LaunchRequest {
  std::vector<std::string> args;
  std::filesystem::path cwd;
};

// Where the arguments come from. A later start's "--background" is ignored:
// it must not close the window or end the running program and its jobs.
enum class LaunchOrigin { own, handed_over };

// Hand-overs that arrive before setup has handled this process's own
// arguments wait here, in arrival order; setup drains the list once.
class PendingLaunches {
 public:
  // The process-wide list.
  static PendingLaunches& process();

  // Appends while collecting (true); once drained, keeps nothing (false).
  bool add(LaunchRequest request);
  // Takes the list out and stops collecting for good.
  std::vector<LaunchRequest> drain();
  bool drained() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<LaunchRequest>> collecting_{std::in_place};
};

inline constexpr std::string_view kBackgroundFlag = "--background";

// The single-instance callback (main thread).
void on_second_instance(const AppHandle& app, LaunchRequest request,
                        PendingLaunches& pending = PendingLaunches::process());

// Shows the main window; with a file among the arguments (`brova FILE`, or a
// file manager's "Open with"), the page opens that file.
void handle_launch_args(const AppHandle& app, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd, LaunchOrigin origin);

// Payload: the file's absolute path (a JSON string).
inline constexpr std::string_view kOpenFileEvent = "brova://open-file";

// The first argument after the program path that is no option and no
// action name (the one after "--action"), made absolute against `cwd`; none
// without one, or when it is relative and the working folder is unknown.
std::optional<std::filesystem::path> file_argument(const std::vector<std::string>& args,
                                                   const std::filesystem::path& cwd);

// Unminimizes, shows and focuses "main", creating it when it is absent; never
// fails towards the caller.
void show_main_window(const AppHandle& app);

// A program whose own start held a file-manager action was started for that
// action alone: the clip recorder, which that start did not ask for, keeps
// it no longer than its actions. A later start that asks for the recorder
// ("--background") keeps it running.
class ActionsOnlyStart {
 public:
  bool holds() const { return holds_.load(); }
  void release() { holds_.store(false); }

 private:
  std::atomic<bool> holds_{true};
};

// After the last file-manager action: waits until its results that a click
// acts on are closed (or for `delay` when there are none), then ends a
// program that nobody uses (no action in flight, window absent or hidden,
// recorder off or not asked for by this start), with exit code 0, or
// kFailedActionExitCode when an action of this process failed.
void idle_exit_check(AppHandle app, std::chrono::milliseconds delay = actions::kIdleExitDelay);
inline constexpr int kFailedActionExitCode = 1;

// The two above, as the actions reach them.
std::shared_ptr<actions::ActionHost> action_host();

}  // namespace brova::app
