#pragma once
// Internal: the GTK/WebKit implementation of Application and Window. Only the
// desktop folder includes this header.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/application.h"
#include "desktop/bridge_protocol.h"
#include "desktop/drag_drop.h"
#include "desktop/media_broker.h"

namespace brova::desktop {

class WebKitShell;

class ShellWindow final : public Window, public std::enable_shared_from_this<ShellWindow> {
 public:
  ShellWindow(WebKitShell& shell, WindowRecord record);
  ~ShellWindow() override;

  // Builds the GTK window and its web view and starts loading the page.
  void build(WebKitWebContext* context);

  const WindowRecord& record() const override { return record_; }
  bool exists() const override { return window_ != nullptr; }
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool focus() override;
  std::optional<bool> is_visible() const override;
  bool destroy() override;
  std::optional<PhysicalSize> inner_size() const override;
  std::optional<double> scale_factor() const override;
  bool set_zoom(double zoom) override;
  std::optional<double> zoom() const override;
  bool set_fullscreen(bool on) override;
  std::optional<bool> is_fullscreen() const override;
  void set_event_listener(WindowEventListener listener) override;

  WebKitWebView* view() const { return view_; }
  // The GTK window (null once destroyed), e.g. as the parent of a dialog.
  ::GtkWidget* widget() const { return window_; }
  bool page_ready() const { return page_ready_; }
  void set_page_ready(bool ready) { page_ready_ = ready; }
  // Whether the page was loaded again after its web process ended; cleared
  // when read.
  bool take_restarted() { return std::exchange(restarted_, false); }
  // Counts the documents the view has shown or lost: an answer is for the page that asked.
  std::uint64_t page_serial() const { return page_serial_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                 gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                               gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*,
                           guint info, guint time, gpointer self);
  static gboolean emit_pending_leave(gpointer self);

  void notify(const WindowEvent& event);
  void load_page();
  bool window_manager_does_fullscreen() const;
  void disconnect();
  PhysicalPosition physical(gint x, gint y) const;

  WebKitShell& shell_;
  WindowRecord record_;
  ::GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // a reference of our own
  bool page_ready_ = false;
  std::uint64_t page_serial_ = 0;
  bool restarted_ = false;
  bool fullscreen_ = false;
  bool emulated_fullscreen_ = false;
  GdkRectangle saved_geometry_{};
  PhysicalSize last_size_;
  // When the page was last loaded again after its web process ended: a page
  // that keeps ending its process is not loaded in an endless loop.
  std::deque<std::chrono::steady_clock::time_point> restarts_;
  WindowEventListener listener_;

  // Files dragged over the view.
  enum class DragFetch { none, enter, drop };
  bool drag_entered_ = false;
  DragFetch drag_fetch_ = DragFetch::none;
  PhysicalPosition drag_position_;
  guint pending_leave_ = 0;
};

class WebKitShell final : public Application, public std::enable_shared_from_this<WebKitShell> {
 public:
  explicit WebKitShell(Config config);
  ~WebKitShell() override;

  Status<> init();

  void attach(const AppHandle& app) override {
    std::lock_guard lock(app_mutex_);
    app_ = app;
  }
  void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
  void set_page_restart_listener(std::function<void(std::string_view)> listener) override {
    page_restart_listener_ = std::move(listener);
  }
  void set_page_ready_listener(std::function<void()> listener) override { page_ready_listener_ = std::move(listener); }
  int run(std::function<void()> setup, RunEventHandler on_run_event) override;
  WindowHandle window(std::string_view label) const override;
  Result<WindowHandle> create_window(const WindowRecord& record) override;
  const Config& config() const override { return config_; }
  std::vector<Monitor> monitors() const override;
  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override;
  void request_exit(std::optional<int> code) override;

  // Called by windows (main thread).
  void page_ready(ShellWindow& window);
  void window_destroyed(ShellWindow& window);
  void page_restarting(std::string_view reason);
  void handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  const PageTable& page() const { return *page_; }
  std::shared_ptr<App> app() const {
    std::lock_guard lock(app_mutex_);
    return app_.lock();
  }

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  // SIGTERM (a session logout), SIGINT and SIGHUP: the ordinary exit sequence.
  static gboolean on_end_signal(gpointer self);

  void answer_asset(WebKitURISchemeRequest* request);
  std::optional<OpenedAsset> open_asset(std::string_view uri) const;
  void start_media_broker();
  void flush_events();
  void exit_requested(std::optional<int> code);
  void exit_now(int code);
  // Runs `work` on the main thread if this shell still exists then.
  void post_to_self(std::function<void(WebKitShell&)> work);
  void answer_shell_command(ShellWindow& window, const CommandCall& call, const Responder& responder);

  Config config_;
  const PageTable* page_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  mutable std::mutex app_mutex_;  // the media broker's thread reads it too
  std::weak_ptr<App> app_;
  std::unique_ptr<MediaBroker> media_broker_;
  CommandHandler handler_;
  std::uint64_t last_answer_id_ = 0;
  std::function<void(std::string_view)> page_restart_listener_;
  std::function<void()> page_ready_listener_;
  RunEventHandler on_run_event_;
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;

  std::mutex events_mutex_;
  std::deque<std::pair<std::string, std::string>> events_;
  bool drop_events_ = false;  // no window any more: nobody will read them

  bool running_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace brova::desktop
