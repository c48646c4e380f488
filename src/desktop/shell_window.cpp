/*
 * Runs one top-level GTK window with a WebKit view inside and turns their signals into window
 * events for a listener and drag events for the page. build creates the view and window, connects
 * the handlers and then loads the page. Teardown goes through disconnect, which nulls window_ and
 * view_; calls that need them then report false or nothing. page_ready_ and page_serial_ follow
 * the current document across loads and crashes, while pending_leave_, drag_entered_ and
 * drag_fetch_ together turn GTK's drag signals into enter, over, leave and drop.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "desktop/main_thread.h"
#include "desktop/webkit_shell.h"
#include "json/write.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>  // after gtk.h, which says whether X11 is built in
#endif

namespace brova::desktop {
namespace {

// The page's background (its --bg colour in each theme), shown by the view
// until the page paints its first picture.
constexpr GdkRGBA kDarkBackground{0x0c / 255.0, 0x0d / 255.0, 0x10 / 255.0, 1.0};
constexpr GdkRGBA kLightBackground{0xf6 / 255.0, 0xf6 / 255.0, 0xf8 / 255.0, 1.0};

// Whether the page will take its dark theme: the web view reports a dark
// colour scheme when GTK prefers a dark theme or its theme is a dark variant.
bool desktop_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  // GTK has no default settings without a default screen; the light colour is used then.
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  // Lower case lets "Adwaita-Dark" match the "-dark" ending below.
  for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
  return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

// The toplevel takes the same colour: before the view draws for the first
// time, the window shows its own background, not the view's.
void paint_window_background(GtkWidget* window, const GdkRGBA& colour) {
  gchar* rgba = gdk_rgba_to_string(&colour);
  const std::string css = std::string("window { background-color: ") + rgba + "; }";
  g_free(rgba);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  // Added to this window's own style context, so the rule does not spread to other windows. The
  // context keeps its own reference, which is why the provider can be released right after.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// More restarts than this within the window below leave the page as it is.
constexpr std::size_t kMaxRestarts = 3;
constexpr auto kRestartWindow = std::chrono::minutes(1);

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "se cerró de golpe";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "sin memoria";
    default: return "terminado";
  }
}

// Atoms are interned, so equal names compare equal as plain values. The target list belongs to the
// drag context and must not be freed here.
bool drag_carries_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next)
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list) return true;
  return false;
}

}  // namespace

ShellWindow::ShellWindow(WebKitShell& shell, WindowRecord record)
    : shell_(shell), record_(std::move(record)) {}

ShellWindow::~ShellWindow() {
  // The idle callback holds a bare pointer to this object, so it must be gone before the object
  // is.
  if (pending_leave_) g_source_remove(pending_leave_);
  ::GtkWidget* widget = window_;
  // Clears window_, hence the copy taken above. The handlers have to go before the widget is
  // destroyed: on_destroy calls shared_from_this, which fails once the destructor is running.
  disconnect();
  if (widget) gtk_widget_destroy(widget);
}

void ShellWindow::disconnect() {
  // The view and its content manager may outlive this window (an automation
  // session holds the view): nothing of theirs may call back into it.
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    // Gives back the reference taken in build; nulling the field makes a second call harmless.
    g_object_unref(std::exchange(content_, nullptr));
  }
  window_ = nullptr;
  view_ = nullptr;
}

void ShellWindow::build(WebKitWebContext* context) {
  const Config& config = shell_.config();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A reference of our own, besides the local one released below, so the manager is still there
  // when disconnect has to detach from it.
  content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);
  // The part after "::" must equal the name registered above, or messages from the page never
  // arrive here.
  g_signal_connect(content, "script-message-with-reply-received::brova", G_CALLBACK(on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.developer_tools);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (g_getenv("BROVA_WEBVIEW_CONSOLE"))  // developers: page console on standard output
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // The context, content manager and automation flag can only be given at construction, so the
  // view is made with g_object_new and its properties in one go.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "settings", settings,
                                       "is-controlled-by-automation", config.automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, record_.title.c_str());
  gtk_window_set_default_size(gtk_window, record_.width, record_.height);
  gtk_window_set_resizable(gtk_window, record_.resizable);
  // One positive side is enough to set the hint; the other side goes along with the value it has.
  if (record_.min_width > 0 || record_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = record_.min_width;
    hints.min_height = record_.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Chosen once, when the window is built. Window and view get the same colour, so nothing
  // flickers as one gives way to the other.
  const GdkRGBA background = desktop_prefers_dark() ? kDarkBackground : kLightBackground;
  paint_window_background(window_, background);
  webkit_web_view_set_background_color(view_, &background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Each handler gets this object as its data, which is how disconnect finds them all. A handler
  // connected with other data would outlive the window.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  // Without this option the web view keeps its own handling of dragged files.
  if (record_.file_drops) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }

  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  // Loading starts after the handlers are connected, so no load or policy signal of the first page
  // is missed.
  load_page();
  if (record_.visible) gtk_widget_show(window_);
}

void ShellWindow::load_page() {
  // The slash is added here, so a page of "index.html" gives the origin followed by "/index.html".
  std::string uri = std::string(kPageOrigin) + "/" + record_.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void ShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->view_) return;  // ended on purpose
  self->page_ready_ = false;  // events wait for the new page
  ++self->page_serial_;       // and the dead page's answers go nowhere
  // A steady clock, so that setting the system time neither stretches nor shortens the restart
  // window.
  const auto now = std::chrono::steady_clock::now();
  while (!self->restarts_.empty() && now - self->restarts_.front() > kRestartWindow) self->restarts_.pop_front();
  // Ends at 0, 10 and 20 seconds each reload the page. A fourth at 30 finds three entries and
  // gives up; at 61 the first has expired, two remain and the page is loaded again.
  if (self->restarts_.size() >= kMaxRestarts) {
    std::fprintf(stderr, "[brova] el proceso de la página terminó (%s) otra vez; no se vuelve a cargar\n",
                 termination_text(reason));
    return;
  }
  self->restarts_.push_back(now);
  self->restarted_ = true;
  // The shell writes the log and tells the new page what it finds kept.
  self->shell_.page_restarting(termination_text(reason));
  self->load_page();
}

bool ShellWindow::show() {
  if (!window_) return false;
  gtk_widget_show(window_);
  return true;
}

bool ShellWindow::hide() {
  if (!window_) return false;
  // Only takes the window off the screen; the view and its page live on, unlike after destroy.
  gtk_widget_hide(window_);
  return true;
}

bool ShellWindow::unminimize() {
  if (!window_) return false;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return true;
}

bool ShellWindow::focus() {
  if (!window_) return false;
  // Presenting also shows a hidden window and raises it, and the window manager may still withhold
  // the focus.
  gtk_window_present(GTK_WINDOW(window_));
  return true;
}

std::optional<bool> ShellWindow::is_visible() const {
  if (!window_) return std::nullopt;
  // This is GTK's shown flag: a minimized or covered window still counts as visible.
  return gtk_widget_get_visible(window_) != FALSE;
}

bool ShellWindow::destroy() {
  if (!window_) return false;
  // After the current main-thread work: callers may still hold the window.
  std::weak_ptr<ShellWindow> weak = weak_from_this();
  post_to_main([weak] {
    if (auto self = weak.lock(); self && self->window_) gtk_widget_destroy(self->window_);
  });
  return true;
}

std::optional<PhysicalSize> ShellWindow::inner_size() const {
  if (!window_) return std::nullopt;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  int scale = gtk_widget_get_scale_factor(window_);
  if (width <= 0 || height <= 0 || scale <= 0) return std::nullopt;
  // GTK measures in logical pixels: 1280 by 720 at scale 2 becomes 2560 by 1440.
  return PhysicalSize{static_cast<std::uint32_t>(width * scale),
                      static_cast<std::uint32_t>(height * scale)};
}

std::optional<double> ShellWindow::scale_factor() const {
  if (!window_) return std::nullopt;
  // GTK reports whole-number scales, so a fractional value never comes out of here.
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

bool ShellWindow::set_zoom(double zoom) {
  // Keeps infinities, NaN, zero and negative levels away from WebKit; 1.0 is the normal size.
  if (!view_ || !std::isfinite(zoom) || zoom <= 0) return false;
  webkit_web_view_set_zoom_level(view_, zoom);
  return true;
}

std::optional<double> ShellWindow::zoom() const {
  if (!view_) return std::nullopt;
  return webkit_web_view_get_zoom_level(view_);
}

bool ShellWindow::set_fullscreen(bool on) {
  if (!window_) return false;
  auto* gtk_window = GTK_WINDOW(window_);
  if (!window_manager_does_fullscreen()) {
    // No window manager to ask (a bare X server): cover the monitor ourselves.
    if (on && !emulated_fullscreen_) {
      // Saved only on the way in. Without the emulated_fullscreen_ check, a second request would
      // overwrite the old geometry with the monitor's and leave nothing to go back to.
      gtk_window_get_position(gtk_window, &saved_geometry_.x, &saved_geometry_.y);
      gtk_window_get_size(gtk_window, &saved_geometry_.width, &saved_geometry_.height);
      GdkRectangle area{};
      GdkWindow* gdk_window = gtk_widget_get_window(window_);
      GdkDisplay* display = gtk_widget_get_display(window_);
      // A window not yet realized has no GdkWindow to locate, so the primary monitor is used.
      GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                       : gdk_display_get_primary_monitor(display);
      // Gives up before the window itself has been changed.
      if (!monitor) return false;
      gdk_monitor_get_geometry(monitor, &area);
      gtk_window_set_decorated(gtk_window, FALSE);
      gtk_window_move(gtk_window, area.x, area.y);
      gtk_window_resize(gtk_window, area.width, area.height);
      emulated_fullscreen_ = true;
    } else if (!on && emulated_fullscreen_) {
      gtk_window_set_decorated(gtk_window, TRUE);
      gtk_window_move(gtk_window, saved_geometry_.x, saved_geometry_.y);
      gtk_window_resize(gtk_window, saved_geometry_.width, saved_geometry_.height);
      emulated_fullscreen_ = false;
    }
    // No window manager will report this change, so the flag is set by hand.
    fullscreen_ = emulated_fullscreen_;
    return true;
  }
  // Only a request to the window manager: fullscreen_ changes later, in on_window_state, so
  // is_fullscreen can lag behind this call.
  if (on)
    gtk_window_fullscreen(gtk_window);
  else
    gtk_window_unfullscreen(gtk_window);
  return true;
}

// On X11 this asks whether the running window manager announces the fullscreen state. Any other
// backend is taken to support it. Needs a live window_, which set_fullscreen has checked.
bool ShellWindow::window_manager_does_fullscreen() const {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GDK_IS_X11_SCREEN(screen))
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
#endif
  return true;
}

std::optional<bool> ShellWindow::is_fullscreen() const {
  if (!window_) return std::nullopt;
  return fullscreen_;
}

void ShellWindow::set_event_listener(WindowEventListener listener) { listener_ = std::move(listener); }

void ShellWindow::notify(const WindowEvent& event) {
  // Calling an empty std::function throws, and the listener is empty until one is set and again
  // after on_destroy.
  if (listener_) listener_(event);
}

PhysicalPosition ShellWindow::physical(gint x, gint y) const {
  // Drag positions arrive in logical pixels: 100, 50 at scale 2 becomes 200, 100.
  int scale = window_ ? gtk_widget_get_scale_factor(window_) : 1;
  return {x * scale, y * scale};
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer) {
  return FALSE;  // closing destroys the window; the shell then asks whether to exit
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->window_) return;
  auto keep = self->shared_from_this();  // the shell drops its reference below
  // Done before the listener hears of it, so any call it makes on this window already finds it
  // gone.
  self->disconnect();
  self->page_ready_ = false;
  self->notify(WindowDestroyed{});
  // Lets go of whatever the listener captured; no event can follow WindowDestroyed.
  self->listener_ = nullptr;
  self->shell_.window_destroyed(*self);
}

// Configure events also come for plain moves; comparing with last_size_ lets only real changes of
// size through.
gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // The event carries the outer size; the listener wants the content size.
  if (auto size = self->inner_size(); size && !(*size == self->last_size_)) {
    self->last_size_ = *size;
    self->notify(WindowResized{*size});
  }
  // FALSE lets GTK's own handler run, which it needs to lay out the window at its new size.
  return FALSE;
}

void ShellWindow::on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto scale = self->scale_factor();
  auto size = self->inner_size();
  if (!scale || !size) return;
  // Remembered here so that a configure event with the same physical size is not reported again as
  // a resize.
  self->last_size_ = *size;
  self->notify(ScaleFactorChanged{*scale, *size});
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // An emulated fullscreen is unknown to the window manager, so any other state change, such as
  // gaining focus, would wrongly clear the flag.
  if (!self->emulated_fullscreen_)
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // A new document has its own listeners: it says again when it is ready.
  if (load_event == WEBKIT_LOAD_STARTED || load_event == WEBKIT_LOAD_COMMITTED) self->page_ready_ = false;
  // Counted at commit, when the new document really replaces the old one; a load that fails
  // earlier leaves the number alone.
  if (load_event == WEBKIT_LOAD_COMMITTED) ++self->page_serial_;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_page_origin_uri(uri)) return FALSE;  // default handling: load it
      std::fprintf(stderr, "[brova] navegación rechazada: %s\n", uri ? uri : "(sin dirección)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Refused whatever the address, the page's own origin included.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Response decisions are left to WebKit's default handling.
    default:
      return FALSE;
  }
}

GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the page never opens windows
}

void ShellWindow::on_view_close(WebKitWebView*, gpointer data) {
  // The page (or the automation session ending) closes its window.
  auto* self = static_cast<ShellWindow*>(data);
  // This emits "destroy", so the rest of the teardown happens in on_destroy.
  if (self->window_) gtk_widget_destroy(self->window_);
}

gboolean ShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);  // camera, location, notifications: none is needed
  return TRUE;
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->shell_.handle_message(*self, value, reply);
  // TRUE claims the message, so WebKit takes the answer from the reply object.
  return TRUE;
}

gboolean ShellWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                     guint time, gpointer data) {
  if (!drag_carries_files(context)) return FALSE;  // the page's own drags
  auto* self = static_cast<ShellWindow*>(data);
  // Motion after a leave means the drag is still over the view, so the waiting leave is called off
  // before the page hears of it.
  if (self->pending_leave_) {
    g_source_remove(self->pending_leave_);
    self->pending_leave_ = 0;
  }
  // Kept in the object because the enter and drop events are sent later, from on_drag_data, which
  // uses this position.
  self->drag_position_ = self->physical(x, y);
  if (!self->drag_entered_) {
    self->drag_entered_ = true;
    // The paths are not known yet. on_drag_data sends the enter event when the list arrives and
    // learns from this field which event it is for; later motions send only the position.
    self->drag_fetch_ = DragFetch::enter;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    self->shell_.emit(kDragOverEvent, json::to_compact(drag_over_payload(self->drag_position_)));
  }
  // Tells the drag source that a drop would be accepted here as a copy; together with TRUE it
  // claims the drag for this handler.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean ShellWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   guint time, gpointer data) {
  if (!drag_carries_files(context)) return FALSE;
  auto* self = static_cast<ShellWindow*>(data);
  if (self->pending_leave_) {  // GTK sends "leave" right before "drop"
    g_source_remove(self->pending_leave_);
    self->pending_leave_ = 0;
  }
  self->drag_position_ = self->physical(x, y);
  self->drag_fetch_ = DragFetch::drop;
  // The drop is completed in on_drag_data, once the list has arrived.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void ShellWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->drag_entered_ || !drag_carries_files(context)) return;
  // Delayed to the next idle moment because a drop may follow at once; on_drag_drop then removes
  // the source and the page gets a drop without a leave before it. At most one such source is
  // queued.
  if (!self->pending_leave_) self->pending_leave_ = g_idle_add(emit_pending_leave, self);
}

gboolean ShellWindow::emit_pending_leave(gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // The source ends with the return below; a stale id would make a later handler remove a source
  // that no longer exists.
  self->pending_leave_ = 0;
  self->drag_entered_ = false;
  // Gives up an enter whose data has not come yet, so the page gets no enter after its leave.
  self->drag_fetch_ = DragFetch::none;
  self->shell_.emit(kDragLeaveEvent, "null");
  return G_SOURCE_REMOVE;
}

void ShellWindow::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                               GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->drag_fetch_ == DragFetch::none) return;  // data the web view asked for itself
  // Keeps the view's own handler from also taking data that was requested here.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  // A failed transfer has a negative length; it is read as an empty list, so the event still goes
  // out and a drop is still finished.
  std::string uri_list = bytes && length > 0
                             ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
                             : std::string();
  auto paths = paths_from_uri_list(uri_list);
  // Reset as it is read, so one request gives one event and later data passes on to the view.
  DragFetch fetch = std::exchange(self->drag_fetch_, DragFetch::none);
  if (fetch == DragFetch::enter) {
    self->shell_.emit(kDragEnterEvent, json::to_compact(drag_payload(paths, self->drag_position_)));
  } else {
    // The drag is over, so the next motion has to begin with a new enter.
    self->drag_entered_ = false;
    self->shell_.emit(kDragDropEvent, json::to_compact(drag_payload(paths, self->drag_position_)));
    // Success is TRUE, but delete is FALSE: the files were offered as a copy and the source must
    // keep them.
    gtk_drag_finish(context, TRUE, FALSE, time);
  }
}

}  // namespace brova::desktop
