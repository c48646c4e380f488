#pragma once
// The desktop shell: GTK 3 + WebKitGTK 4.1. One window per record showing the
// embedded page from brova://localhost, files from brova-asset://localhost
// (only those the AssetScope admits), page commands handed to the command
// handler, events delivered to the page in order once it is ready.
//
// Typical start (main thread):
//
//   auto instance = desktop::acquire_single_instance(*desktop::default_instance_dir(),
//                                                    desktop::this_process_hand_off(argc, argv));
//   if (std::holds_alternative<desktop::HandedOver>(*instance)) return 0;
//   desktop::Config config;                      // main window record, embedded page
//   config.automation = desktop::has_automation_flag(argc, argv);
//   auto shell = desktop::Application::create(std::move(config));
//   if (!shell) { show the start-up failure; return 1; }
//   auto app = std::make_shared<App>(*shell);     // core handle (managed state, emit)
//   app->manage(std::make_shared<AssetScope>());
//   (*shell)->attach(app);
//   (*shell)->set_command_handler([app](const std::string& name, json::Value args,
//                                       desktop::Responder responder) { return dispatch(...); });
//   std::get<desktop::FirstInstance>(*instance)->listen([app](desktop::HandOff h) { ... });
//   return (*shell)->run([&] { setup_app(app); },
//                        [&](desktop::RunEvent& event) { on_run_event(app, event); });
//
// Threads: create/run/window operations on the main thread; emit,
// run_on_main, request_exit and Responder from any thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "core/shell.h"
#include "desktop/monitor.h"
#include "desktop/page_table.h"
#include "desktop/responder.h"
#include "desktop/window.h"
#include "desktop/window_record.h"
#include "json/value.h"

namespace brova::desktop {

struct Config {
  std::vector<WindowRecord> windows = {main_window_record()};  // created at run()
  const PageTable* page = nullptr;  // null: embedded_page()
  // WebDriver control (the program's "--automation" flag).
  bool automation = false;
  // The web inspector; on in debug builds only.
#ifdef NDEBUG
  bool developer_tools = false;
#else
  bool developer_tools = true;
#endif
  // Where the web view keeps local storage and its cache; empty: the
  // program's data and cache folders plus "webview".
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  // The folder of the media source plugin (libgstbrovaasset.so) that lets
  // media elements play asset URLs; empty: "gstreamer" beside the executable.
  std::filesystem::path media_plugin_dir;
  // The page's languages (navigator.language first), e.g. {"es"}; empty:
  // the web view's own choice from the process locale.
  std::vector<std::string> preferred_languages;
  std::string program_name = "brova";
  std::string version = "1.0.0";
};

// "--automation" anywhere in the arguments (as WebKitWebDriver passes it).
bool has_automation_flag(int argc, char** argv);

// Run events: an exit request (refusable, with or without an exit code), then
// the exit itself (the last call before run() returns).
class RunEvent {
 public:
  enum class Kind { exit_requested, exit };
  RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  // exit_requested: the code asked for; absent when the last window closed.
  // exit: the code the process will end with.
  std::optional<int> code() const { return code_; }
  // Refuses an exit request; ignored for the exit event.
  void prevent_exit() {
    if (kind_ == Kind::exit_requested) prevented_ = true;
  }
  bool prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};
using RunEventHandler = std::function<void(RunEvent&)>;

// Receives every page command except the shell's own, on the main thread.
// Returns false when it does not know the name: the shell then rejects the
// call with "Command <name> not found" (the responder stays unused).
using CommandHandler =
    std::function<bool(const std::string& name, json::Value args, Responder responder)>;

class Application : public Shell {
 public:
  // Initialises GTK (fails without a display) and the web context with the
  // page and asset schemes. Creates no window yet.
  static Result<std::shared_ptr<Application>> create(Config config);

  ~Application() override;

  // The core handle: the asset scheme finds the AssetScope through it. Kept
  // weakly (the App owns this shell).
  virtual void attach(const AppHandle& app) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Called on the main thread after a window's web process ended unasked
  // and its page is being loaded again; `reason` is a short text for the log.
  virtual void set_page_restart_listener(std::function<void(std::string_view reason)> listener) = 0;
  // Called on the main thread each time a window's page says it is ready:
  // its first view is on screen.
  virtual void set_page_ready_listener(std::function<void()> listener) = 0;

  // Creates the configured windows, runs `setup` once on the main thread,
  // then the event loop until the exit; returns the exit code.
  virtual int run(std::function<void()> setup, RunEventHandler on_run_event) = 0;

  // Windows (main thread). A destroyed window is gone from the list; its
  // record can create it again with a freshly loaded page.
  virtual WindowHandle window(std::string_view label) const = 0;
  virtual Result<WindowHandle> create_window(const WindowRecord& record) = 0;
  virtual const Config& config() const = 0;
  // Monitors of the display (main thread).
  virtual std::vector<Monitor> monitors() const = 0;

  // Shell: emit (queued until the page is ready; dropped while no window
  // exists after one was destroyed), run_on_main (at once on the main
  // thread, else queued in order), request_exit (from any thread).
  void emit(std::string_view event, std::string payload_json) override = 0;
  void run_on_main(std::function<void()> work) override = 0;
  void request_exit(std::optional<int> code) override = 0;

  // Whether the caller runs on the main (GTK) thread.
  static bool on_main_thread();

 protected:
  Application() = default;
};

}  // namespace brova::desktop
