/*
 * Takes the program from its arguments to the end of the event loop. It first claims the single
 * instance and checks for a display, so a later start or a start without a screen ends before any
 * shell is built. Then it creates the shell and the App, registers the services in the App by
 * interface type, and connects the shell's callbacks to the app functions. Setup runs from the
 * loop's start callback and finds those services in the App, so they have to be registered before
 * run is called on the shell.
 */
#include "run.h"

#include <cstdio>
#include <cstdlib>

#include "actions/install_actions.h"
#include "app/clips_tray.h"
#include "app/context_thread.h"
#include "app/host_state.h"
#include "app/launch.h"
#include "app/page_recovery.h"
#include "app/setup.h"
#include "app/startup_failure.h"
#include "clips/clip_hotkey.h"
#include "commands/command_groups.h"
#include "commands/dispatcher.h"
#include "desktop/application.h"
#include "desktop/desktop_services.h"
#include "desktop/display.h"
#include "desktop/error_dialog.h"
#include "desktop/overlay_cards.h"
#include "desktop/single_instance.h"
#include "desktop/tray_icon.h"
#include "desktop_windows.h"
#ifdef BROVA_SUPPORT_REPORT
#include "desktop_facts.h"
#endif
#include "locale/locale.h"
#include "platform/global_hotkey.h"
#include "platform/notifier.h"
#include "platform/sound_player.h"

namespace brova::program {

namespace {

// Always on standard error too: a start from a terminal or a service log
// keeps the detail.
void present_startup_failure(const app::StartupFailureTexts& texts) {
  app::print_startup_failure(texts);
  desktop::show_error_dialog(texts.title, texts.body);
}

// Never returns, which is why run can use a result right after checking it for an error.
[[noreturn]] void fail_to_start(std::string_view detail) {
  app::show_startup_failure(detail, present_startup_failure);
}

// Turns a shell command into an Invoke for the dispatcher and its single (ok, value) answer into
// the shell's two calls. The responder is captured by value, so answering does not depend on this
// call's stack frame.
desktop::CommandHandler command_handler(std::shared_ptr<const commands::Dispatcher> dispatcher) {
  return [dispatcher](const std::string& name, json::Value args, desktop::Responder responder) {
    commands::Invoke invoke{name, commands::Payload{std::move(args), false},
                            commands::Responder([responder](bool ok, json::Value value) {
                              if (ok)
                                responder.ok(value);
                              else
                                responder.error(value);
                            })};
    return dispatcher->invoke_handler(invoke);
  };
}

void on_shell_run_event(const AppHandle& app, desktop::RunEvent& event) {
  // prevent refers to the event by reference, so it may be called only while this function runs.
  // Any kind other than exit_requested is passed on as Exiting, which runs the exit sequence.
  if (event.kind() == desktop::RunEvent::Kind::exit_requested)
    app::on_run_event(app, app::ExitRequested{event.code(), [&event] { event.prevent_exit(); }});
  else
    app::on_run_event(app, app::Exiting{});
}

// The clip recorder's global hotkey and tray icon, in place before the
// recorder starts; both hold the application weakly.
void install_clips_desktop(const AppHandle& app) {
  std::weak_ptr<App> owner = app;
  auto keys = platform::x11_global_hotkey([owner](bool pressed) { clips::on_hotkey(owner.lock(), pressed); });
  // Without a hotkey a null pointer is installed and the tray icon is still set up, so a failure
  // here does not stop the start.
  clips::install_clip_hotkey(app, keys ? std::shared_ptr<platform::GlobalHotkey>(std::move(*keys)) : nullptr);
  app::install_clips_tray(app, desktop::ayatana_tray_icon(std::string(app::kClipsTrayId),
                                                          std::string(app::kClipsTrayOpen),
                                                          [owner](const std::string& id) {
                                                            if (auto app = owner.lock()) app::on_clips_tray_menu(app, id);
                                                          }));
}

}  // namespace

int run(int argc, char** argv) {
  const desktop::HandOff mine = desktop::this_process_hand_off(argc, argv);

  // Single instance first: a later start hands its arguments over and ends here.
  auto instance_dir = desktop::default_instance_dir();
  if (!instance_dir) fail_to_start(instance_dir.error());
  auto instance = desktop::acquire_single_instance(*instance_dir, mine);
  if (!instance) fail_to_start(instance.error());
  // The running instance has received the arguments, so this start ends with code 0 and leaves the
  // rest to it.
  if (std::holds_alternative<desktop::HandedOver>(*instance)) return 0;
  // A reference into instance, which must stay in scope for as long as first is used.
  auto& first = std::get<desktop::FirstInstance>(*instance);
  if (!desktop::open_display()) app::end_without_display();

  desktop::Config config;
  // config is filled through a reference and moved from just afterwards, so the code relies on
  // this call returning only when the work is done.
  app::run_on_context_thread([&] {
    config = desktop::Config{};
    config.automation = desktop::has_automation_flag(argc, argv);
    // The page's "system" language is the one native texts use.
    config.preferred_languages = {native_language() == LocaleLanguage::spanish ? "es" : "en"};
  });

  auto shell = desktop::Application::create(std::move(config));
  if (!shell) fail_to_start(shell.error());

  auto app = std::make_shared<App>(*shell);
  app::manage_host_state(app);
  // The template argument is the type the object is looked up by: setup asks the App for
  // window::WindowHost and gets this one.
  app->manage<window::WindowHost>(std::make_shared<DesktopWindowHost>(*shell));
#ifdef BROVA_SUPPORT_REPORT
  app->manage<support_report::DesktopFacts>(std::make_shared<DesktopReportFacts>(*shell));
#endif
  // Desktop services; the notifier listens for clicks through the main loop.
  app->manage<platform::Notifier>(platform::session_bus_notifier());
  app->manage<platform::Clipboard>(desktop::gtk_clipboard());
  app->manage<platform::FileDialogs>(desktop::gtk_file_dialogs(*shell));
  app->manage<platform::SoundPlayer>(platform::sound_server_player());
  app->manage<platform::OverlayCards>(desktop::gtk_overlay_cards());
  app->manage<actions::ActionHost>(app::action_host());
  actions::install_shell_actions(app);
  install_clips_desktop(app);
  (*shell)->attach(app);
  (*shell)->set_command_handler(
      command_handler(std::make_shared<const commands::Dispatcher>(app, commands::build_command_table())));
  (*shell)->set_page_restart_listener([owner = std::weak_ptr<App>(app)](std::string_view reason) {
    if (auto app = owner.lock()) app::on_page_restarted(app, reason);
  });
  (*shell)->set_page_ready_listener([owner = std::weak_ptr<App>(app)] {
    if (auto app = owner.lock()) app::on_page_ready(app);
  });
  // Hand-overs can arrive before setup has run; those wait in PendingLaunches until setup drains
  // it.
  first->listen([app](desktop::HandOff hand_off) {
    app::on_second_instance(app, {std::move(hand_off.argv), std::move(hand_off.cwd)});
  });

  const app::LaunchRequest own{mine.argv, mine.cwd};
  // Both callbacks capture locals by reference, which holds because run blocks until the loop has
  // ended.
  const int code = (*shell)->run([&] { app::setup_app(app, own); },
                                 [&](desktop::RunEvent& event) { on_shell_run_event(app, event); });
  // The exit sequence has run; tasks still on the run time end with the process.
  std::fflush(nullptr);
  // quick_exit runs no destructors and no atexit handlers, and does not flush the C streams, hence
  // the fflush before it.
  std::quick_exit(code);
}

}  // namespace brova::program
