// The desktop shell with the fixture page and a handful of test commands:
// what the window test drives through WebKitWebDriver.
//   brova-shell-fixture --instance-dir DIR [--pid-file FILE] [--automation] [--exit-when-ready [--exit-code N]] [--recreate-once] [args...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "core/app.h"
#include "core/asset_scope.h"
#include "desktop/application.h"
#include "desktop/single_instance.h"
#include "json/write.h"

namespace desktop = brova::desktop;
namespace json = brova::json;

namespace {

// Returns the argument that follows the first occurrence of name. The loop stops one short of the
// end, so a name given last, without a value, reads as absent. Callers take an empty string to
// mean that the option was not given.
std::string option(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return {};
}

// The options are set in main before the application runs; the command handler and the run
// callbacks read them later.
bool g_exit_when_ready = false;
int g_exit_code = 0;
bool g_recreate_once = false;  // close the window at the first ready page, refuse the exit, open it again
// Counts the ready pages over both windows. With --recreate-once, the value 1 marks the time
// between closing the first window and the second page being ready.
int g_pages_loaded = 0;

// Returns true when the name is known and the call has been answered or will be by a spawned task,
// which keeps its own copy of the responder. False means that the responder was not touched, so
// the caller still has to settle the call.
bool handle_command(const brova::AppHandle& app, const std::shared_ptr<brova::AssetScope>& scope,
                    const std::string& name, const json::Value& args, const desktop::Responder& responder) {
  // Lookups give null for a missing key, so each argument is checked for presence and type before
  // use.
  const json::Value* text = args.find("text");
  if (name == "test_echo") {
    responder.ok(json::Value("echo:" + (text && text->is_string() ? text->as_string() : std::string())));
    return true;
  }
  if (name == "test_reject") {
    responder.error(json::Value("error.missing"));
    return true;
  }
  if (name == "test_emit") {
    const json::Value* count = args.find("count");
    // Taken out as a plain number here, since count points into args, which need not live until
    // the task runs. A missing or non-numeric count becomes 0: no ticks, and an answer of 0.
    int n = count && count->is_number() ? static_cast<int>(count->as_number().as_double()) : 0;
    // From another thread, as the program's owners of events do.
    app->runtime().spawn([app, n, responder] {
      for (int i = 0; i < n; ++i)
        app->emit("test://tick", json::to_compact(json::Value::object({{"i", i}})));
      // Answered after the last emit, with the number of ticks. For a count of 3 these carry i =
      // 0, 1 and 2.
      responder.ok(json::Value(n));
    });
    return true;
  }
  if (name == "test_later") {
    // Answered from another thread once `ms` have passed, as a long command
    // is, with a nested answer the size of a media analysis.
    const json::Value* ms = args.find("ms");
    // Handed back in the answer, so that overlapping calls with different delays can be told
    // apart.
    const json::Value* tag = args.find("tag");
    auto delay = std::chrono::milliseconds(ms && ms->is_number() ? static_cast<int>(ms->as_number().as_double()) : 0);
    // Streams alternate between h264 at even indexes and aac at odd ones, and only index 0 is
    // marked as default.
    json::Array streams;
    for (int i = 0; i < 24; ++i)
      streams.push_back(json::Value::object(
          {{"index", json::Value(i)},
           {"codec", json::Value(i % 2 ? "aac" : "h264")},
           {"tags", json::Value::object({{"language", json::Value("spa")}, {"title", json::Value("pista " + std::to_string(i))}})},
           {"disposition", json::Value::object({{"default", json::Value(i == 0)}, {"forced", json::Value(false)}})}}));
    // Built before the task starts, because it copies *tag out of the arguments while they are
    // still valid.
    json::Value answer = json::Value::object({{"tag", tag ? *tag : json::Value()}, {"streams", json::Value(std::move(streams))}});
    app->runtime().spawn([delay, answer, responder] {
      std::this_thread::sleep_for(delay);
      responder.ok(answer);
    });
    return true;
  }
  if (name == "test_admit") {
    const json::Value* path = args.find("path");
    // The checks come first in the chain, so admit() is reached only with a string; otherwise the
    // page simply gets false.
    responder.ok(json::Value(path && path->is_string() && scope->admit(path->as_string())));
    return true;
  }
  if (name == "test_page_loaded") {
    // Benchmarks time the start up to this point.
    std::printf("ready\n");
    // Output to a pipe is normally buffered, and whoever waits for this line would not see it in
    // time.
    std::fflush(stdout);
    // Answered before the window may be destroyed or the exit requested below, so the call is not
    // left to be rejected as unanswered.
    responder.ok(json::Value());
    // The increment comes first in the condition so that each load is counted, whatever the
    // options. With both options set, the first page returns early and the exit is requested at
    // the second.
    if (++g_pages_loaded == 1 && g_recreate_once) {
      // The cast holds because main builds the App around a desktop::Application.
      auto& shell = static_cast<desktop::Application&>(app->shell());
      if (auto main = shell.window("main")) main->destroy();
      return true;
    }
    if (g_exit_when_ready) app->shell().request_exit(g_exit_code);
    return true;
  }
  if (name == "test_exit") {
    const json::Value* code = args.find("code");
    responder.ok(json::Value());
    // Without a numeric code the exit is requested with none at all, which is not the same as code
    // 0.
    app->shell().request_exit(code && code->is_number()
                                  ? std::optional<int>(static_cast<int>(code->as_number().as_double()))
                                  : std::nullopt);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = option(argc, argv, "--instance-dir");
  if (dir.empty()) {
    std::fprintf(stderr, "usage: %s --instance-dir DIR [--pid-file FILE] [--automation]\n", argv[0]);
    return 2;
  }
  // Done before the shell is created or the pid file written, so a second process that hands over
  // its arguments leaves neither behind. Handing over counts as success and ends with 0.
  auto instance = desktop::acquire_single_instance(dir, desktop::this_process_hand_off(argc, argv));
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().c_str());
    return 1;
  }
  if (std::holds_alternative<desktop::HandedOver>(*instance)) return 0;

  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--exit-when-ready") == 0) g_exit_when_ready = true;
  // atoi turns text that is no number into 0.
  if (auto code = option(argc, argv, "--exit-code"); !code.empty()) g_exit_code = std::atoi(code.c_str());
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--recreate-once") == 0) g_recreate_once = true;
  if (auto pid_file = option(argc, argv, "--pid-file"); !pid_file.empty())
    std::ofstream(pid_file) << ::getpid() << "\n";

  desktop::Config config;
  config.automation = desktop::has_automation_flag(argc, argv);
  // Web data and cache live under the instance folder, so runs with different folders don't share
  // browser state.
  config.web_data_dir = dir / "web-data";
  config.web_cache_dir = dir / "web-cache";
  config.media_plugin_dir = BROVA_MEDIA_PLUGIN_DIR;
  auto shell = desktop::Application::create(std::move(config));
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 1;
  }
  auto app = std::make_shared<brova::App>(*shell);
  auto scope = std::make_shared<brova::AssetScope>();
  // The app and the command handler hold the same scope, so a path admitted through test_admit is
  // seen by whoever asks the app for its AssetScope.
  app->manage(scope);
  (*shell)->attach(app);
  (*shell)->set_command_handler(
      [app, scope](const std::string& name, json::Value args, desktop::Responder responder) {
        // A false result goes back to the shell, which then has to deal with the unknown command.
        return handle_command(app, scope, name, args, responder);
      });
  // The handed-over case has already returned, so the variant holds a FirstInstance here.
  // Arguments from later processes reach the page as an event.
  std::get<desktop::FirstInstance>(*instance)->listen([app](desktop::HandOff hand_off) {
    app->emit("test://hand-off", desktop::encode_hand_off(hand_off));
  });
  std::shared_ptr<desktop::Application> application = *shell;
  // Blocks until the application ends and gives the exit code. The first callback runs at the
  // start, the second for each run event.
  int code = application->run(
      [application, app] {
        // Before the page is ready: delivered once it is.
        app->emit("test://early", "{\"before\":\"ready\"}");
        // The window record starts hidden, so the window has to be shown here.
        if (auto main = application->window("main")) {
          main->unminimize();
          main->show();
          main->focus();
        }
      },
      [application](desktop::RunEvent& event) {
        // An exit without a code is printed as -1.
        if (event.kind() == desktop::RunEvent::Kind::exit) {
          std::fprintf(stderr, "[fixture] exit %d\n", event.code().value_or(-1));
          return;
        }
        // The last window closed after the first page: stay, and open it again.
        if (g_recreate_once && g_pages_loaded == 1 && !event.code()) {
          // Reached only for an exit without a code, so an explicit request with one always goes
          // through. Once the second page is ready the count is 2, and closing that window ends
          // the program as usual.
          event.prevent_exit();
          if (auto again = application->create_window(desktop::main_window_record())) (*again)->show();
        }
      });
  // Waits for tasks that are still running, such as a delayed answer, before main returns and its
  // objects are destroyed.
  app->runtime().shutdown();
  return code;
}
