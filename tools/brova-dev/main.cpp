// brova-dev COMMAND [JSON-ARGS] [--wait-events SECONDS]
//
// Starts the application without a window (the same setup as the program,
// the same XDG folders), calls COMMAND through the page's dispatcher with
// JSON-ARGS (default {}), prints every event as {"event": NAME, "payload": …}
// while it runs, and finally {"ok": VALUE} (exit 0) or {"error": VALUE}
// (exit 1). --wait-events keeps collecting events that long after the answer
// (for tasks that go on after their command has answered). An interrupt
// (Ctrl+C, SIGTERM, SIGHUP) ends the waiting early: the exit sequence still runs and
// the answer, if there is one, is still printed; a second one ends at once.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/host_state.h"
#include "app/setup.h"
#include "commands/command_groups.h"
#include "commands/dispatcher.h"
#include "harness_shell.h"
#include "json/parse.h"
#include "json/write.h"

namespace {

using namespace brova;

constexpr int kUsageError = 2;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void note_interrupt(int) { interrupted.store(true); }

void stop_waiting_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the second interrupt has the default effect
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);  // the terminal closed
}

struct Options {
  std::string command;
  std::string args_json = "{}";
  double wait_events_s = 0;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "brova-dev: %s\nusage: brova-dev COMMAND [JSON-ARGS] [--wait-events SECONDS]\n",
               problem.c_str());
  std::exit(kUsageError);
}

Options parse_options(int argc, char** argv) {
  Options options;
  bool have_args = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--wait-events") {
      if (i + 1 >= argc) usage("--wait-events needs a number of seconds");
      const std::string_view seconds = argv[++i];
      auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), options.wait_events_s);
      if (ec != std::errc() || end != seconds.data() + seconds.size() || options.wait_events_s < 0)
        usage("--wait-events needs a number of seconds");
    } else if (options.command.empty()) {
      options.command = arg;
    } else if (!have_args) {
      options.args_json = arg;
      have_args = true;
    } else {
      usage("unexpected argument: " + std::string(arg));
    }
  }
  if (options.command.empty()) usage("no command given");
  return options;
}

std::filesystem::path current_folder() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::filesystem::path() : cwd;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  auto args = json::parse(options.args_json);
  if (!args) usage("JSON-ARGS is not JSON: " + args.error());

  stop_waiting_on_interrupt();
  auto shell = std::make_shared<dev::HarnessShell>(stdout);
  auto app = std::make_shared<App>(shell);
  app::manage_host_state(app);
  app::setup_app(app, {{argv[0]}, current_folder()});

  const commands::Dispatcher dispatcher(app, commands::build_command_table());
  std::mutex answer_mutex;
  std::optional<std::pair<bool, json::Value>> answer;
  commands::Responder responder([&, shell](bool ok, json::Value value) {
    {
      std::lock_guard lock(answer_mutex);
      answer.emplace(ok, std::move(value));
    }
    shell->run_on_main([] {});  // wakes the loop
  });
  auto answered = [&] {
    std::lock_guard lock(answer_mutex);
    return answer.has_value();
  };

  // Like the page's call: handed to the dispatcher on the main thread.
  dispatcher.dispatch({options.command, commands::Payload{std::move(args).value(), false}, responder});
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
  auto stop_waiting = [&] { return interrupted.load() || shell->exit_requested().has_value(); };
  shell->run_until([&] { return answered() || stop_waiting(); }, far);
  if (options.wait_events_s > 0) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(options.wait_events_s));
    shell->run_until(stop_waiting, until);
  }
  app::run_exit_sequence(app);

  int code = 1;
  {
    std::lock_guard lock(answer_mutex);
    if (answer) {
      json::Value line(json::Object{});
      line.add(answer->first ? "ok" : "error", answer->second);
      shell->print_line(json::to_compact(line));
      code = answer->first ? 0 : 1;
    }
  }
  std::fflush(stdout);
  // Tasks still running on the run time end with the process, as in the program.
  std::quick_exit(code);
}
