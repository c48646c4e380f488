/*
 * Runs the program on GTK and WebKitGTK: one web context serves the page and its assets over two
 * custom schemes, and script messages from a page become commands with later answers. init()
 * prepares GTK, the media broker and the context, then run() creates the windows and turns the
 * main loop until exit_now() quits it. Window and page work belongs to the main thread; events may
 * be queued from elsewhere under a mutex and wait until a page reports ready. Exits go through
 * exit_requested(), which a listener can refuse, and exit_now(), which cannot be stopped.
 */
#include "desktop/webkit_shell.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
#include <cstring>

#include "core/asset_scope.h"
#include "desktop/asset_request.h"
#include "desktop/bounded_stream.h"
#include "desktop/media_source/protocol.h"
#include "desktop/main_thread.h"
#include "desktop/raster_threads.h"
#include "json/write.h"
#include "platform/folders.h"

namespace brova::desktop {
namespace {

// Owns a GObject reference.
template <class T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  // Takes over a reference the caller already holds and adds none, so the pointer must not be
  // unreferenced elsewhere.
  explicit GObjectRef(T* owned) : ptr(owned) {}
  // A copy would release the same single reference twice.
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
};

// Common end of the scheme answers. The stream is borrowed: callers keep their own reference and
// drop it after this returns. `length` must match what the stream delivers, since it is announced
// to WebKit and in Content-Length.
void finish_stream(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t length,
                   int status, const char* reason, std::string_view content_type,
                   const Headers& headers) {
  GObjectRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.ptr, static_cast<guint>(status), reason);
  // A string_view need not end in a null byte, so a temporary string supplies one for the C call.
  webkit_uri_scheme_response_set_content_type(response.ptr, std::string(content_type).c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  // Replaces instead of appending, so a Content-Length among `headers` gives way to the real
  // length and is not sent twice.
  soup_message_headers_replace(soup_headers, "Content-Length", std::to_string(length).c_str());
  webkit_uri_scheme_response_set_http_headers(response.ptr, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.ptr);
}

// Answers with an empty text body, so callers need only a status, its reason and perhaps some
// headers.
void finish_status(WebKitURISchemeRequest* request, int status, const char* reason,
                   const Headers& headers = {}) {
  GObjectRef<GInputStream> empty(g_memory_input_stream_new());
  finish_stream(request, empty.ptr, 0, status, reason, "text/plain", headers);
}

void finish_not_found(WebKitURISchemeRequest* request) { finish_status(request, 404, "Not Found"); }

void log_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Calls `body` in the page with the named arguments as values (never as script
// text); a call the page does not take is logged with `failure`.
void call_page(WebKitWebView* view, const char* body,
               std::initializer_list<std::pair<const char*, GVariant*>> arguments, const char* failure) {
  GVariantBuilder args;
  // Values made by the g_variant_new functions start as floating references; the builder takes
  // them over, so callers have nothing to free.
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : arguments) g_variant_builder_add(&args, "{sv}", name, value);
  // The call finishes later, from the main loop. `failure` is passed as a bare pointer and must
  // still be valid then, which holds for string literals.
  webkit_web_view_call_async_javascript_function(
      view, body, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer failure_text) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        // A script exception arrives here as well as a call that could not be made, since both are
        // reported through the error.
        if (error) {
          log_line(std::string(static_cast<const char*>(failure_text)) + ": " + error->message);
          g_error_free(error);
        }
      },
      const_cast<char*>(failure));
}

// Answers a message at once with the promise of a later answer. Only now may
// a value be made in the message's script context: WebKit drops that context
// after a second without messages, and a reply made in it later breaks the
// program and the page's process.
void promise_answer(JSCValue* message, WebKitScriptMessageReply* reply, std::uint64_t id) {
  // For id 7 the page receives {"pending":7}; the final answer later carries the same number,
  // which ties the two together.
  const std::string pending = "{\"pending\":" + std::to_string(id) + "}";
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), pending.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

// Starts at 1 because argv[0] is the program name. Only the exact word counts: "--automation=1"
// does not match.
bool has_automation_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  return false;
}

bool Application::on_main_thread() { return is_main_thread(); }

Application::~Application() = default;

// The shell is held by a shared_ptr before anything else happens, because post_to_self() relies on
// weak_from_this(). When init() fails the half-prepared shell is dropped and only its error is
// returned.
Result<std::shared_ptr<Application>> Application::create(Config config) {
  auto shell = std::make_shared<WebKitShell>(std::move(config));
  auto ready = shell->init();
  if (!ready) return err(ready.error());
  return std::shared_ptr<Application>(std::move(shell));
}

WebKitShell::WebKitShell(Config config) : config_(std::move(config)) {}

// Windows are built on the context, so they go before the shell's reference to it. After
// exit_now() the map is already empty.
WebKitShell::~WebKitShell() {
  windows_.clear();
  if (context_) g_object_unref(context_);
}

Status<> WebKitShell::init() {
  mark_main_thread();
  g_set_prgname(config_.program_name.c_str());
  limit_software_raster_threads();
  if (!gtk_init_check(nullptr, nullptr))
    return err(std::string("[brova] no se pudo abrir la pantalla (GTK)"));
  // Points either into the caller's page table, which must then outlive the shell, or at the table
  // built into the program.
  page_ = config_.page ? config_.page : &embedded_page();

  std::filesystem::path data_dir = config_.web_data_dir;
  std::filesystem::path cache_dir = config_.web_cache_dir;
  // A folder named in the config is used as given; the user's own data folder is looked up only
  // when none is named.
  if (data_dir.empty()) {
    auto base = platform::data_dir();
    if (!base) return err(base.error());
    data_dir = *base / "webview";
    // The page's storage is this user's only, like every folder of the program.
    platform::open_own_folder(platform::OwnBase::data);
  }
  if (cache_dir.empty()) {
    auto base = platform::cache_dir();
    if (!base) return err(base.error());
    cache_dir = *base / "webview";
    platform::open_own_folder(platform::OwnBase::cache);
  }
  // Changes environment variables that web processes inherit, so it comes before the context that
  // will start them. A failure here is only logged and does not fail init().
  start_media_broker();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);

  if (!config_.preferred_languages.empty()) {
    // These pointers borrow the strings in config_, so nothing is copied until WebKit takes the
    // list.
    std::vector<const char*> languages;
    for (const auto& language : config_.preferred_languages) languages.push_back(language.c_str());
    // The C call finds the end of the array by this null entry.
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_, languages.data());
  }

  webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), on_page_request,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(context_, std::string(kAssetScheme).c_str(),
                                         on_asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // The page and its assets have different schemes and therefore different origins. Registering
  // both for CORS lets the page request assets, subject to the Access-Control headers that
  // answer_asset() sends.
  for (std::string_view scheme : {kPageScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return ok_unit();
}

// GLib calls this from the main loop and not inside the signal itself, so ordinary code may run
// here. The source stays installed because a listener can refuse the exit and a later signal must
// still be heard.
gboolean WebKitShell::on_end_signal(gpointer self) {
  static_cast<WebKitShell*>(self)->exit_requested(0);
  return G_SOURCE_CONTINUE;
}

// Returns 1 when a configured window cannot be created, otherwise the code left by exit_now().
// `setup` is posted, not called, so the windows exist before it runs.
int WebKitShell::run(std::function<void()> setup, RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  std::vector<guint> signal_sources;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) signal_sources.push_back(g_unix_signal_add(signal, on_end_signal, this));
  // Removes the signal sources on each way out, including the early return below; they hold a bare
  // pointer to this shell.
  struct RemoveSources {
    std::vector<guint>& ids;
    ~RemoveSources() {
      for (guint id : ids) g_source_remove(id);
    }
  } remove_sources{signal_sources};
  for (const auto& record : config_.windows) {
    auto created = create_window(record);
    if (!created) {
      log_line("[brova] no se pudo crear la ventana " + record.label + ": " + created.error());
      return 1;
    }
  }
  if (setup) post_to_main(std::move(setup));
  running_ = true;
  // An exit decided before this point found running_ false and quit no loop, so entering
  // gtk_main() now would leave nothing to end it.
  if (!exiting_) gtk_main();
  running_ = false;
  return exit_code_;
}

// A window whose GTK widget is gone counts as missing even while the map still holds it, so its
// label can be used again.
WindowHandle WebKitShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->exists()) return nullptr;
  return it->second;
}

Result<WindowHandle> WebKitShell::create_window(const WindowRecord& record) {
  if (window(record.label)) return err("[brova] la ventana ya existe: " + record.label);
  auto created = std::make_shared<ShellWindow>(*this, record);
  created->build(context_);
  // May replace an entry whose window no longer exists; window_destroyed() compares addresses so
  // that the old window cannot remove the new one.
  windows_[record.label] = created;
  {
    std::lock_guard lock(events_mutex_);
    // Events were being discarded since the last window went; from here on they queue again for
    // the new page.
    drop_events_ = false;
  }
  return WindowHandle(created);
}

std::vector<Monitor> WebKitShell::monitors() const {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* gdk_monitor = gdk_display_get_monitor(display, i);
    // The display can return null for an index, so the list may be shorter than `count`.
    if (!gdk_monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_monitor, &area);
    int scale = gdk_monitor_get_scale_factor(gdk_monitor);
    Monitor monitor;
    if (const char* model = gdk_monitor_get_model(gdk_monitor)) monitor.name = model;
    // GDK reports logical units and the result is in physical pixels: a monitor at x 1920 sized
    // 1920 by 1080 with scale 2 becomes x 3840 and 3840 by 2160.
    monitor.position = {area.x * scale, area.y * scale};
    monitor.size = {static_cast<std::uint32_t>(area.width * scale),
                    static_cast<std::uint32_t>(area.height * scale)};
    monitor.scale_factor = scale;
    monitor.primary = gdk_monitor == primary;
    list.push_back(std::move(monitor));
  }
  return list;
}

// Queues the event under the lock and leaves delivery to the main thread. Events keep their order
// because they pass through one queue, and they are discarded while drop_events_ is set.
void WebKitShell::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(events_mutex_);
    if (drop_events_) return;
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  post_to_self([](WebKitShell& self) { self.flush_events(); });
}

// Holds only a weak reference, so queued work neither keeps the shell alive nor runs on a
// destroyed one.
void WebKitShell::post_to_self(std::function<void(WebKitShell&)> work) {
  post_to_main([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void WebKitShell::flush_events() {
  // The whole batch goes to a single window: with several ready, the last in label order wins.
  ShellWindow* target = nullptr;
  for (const auto& [label, window] : windows_)
    if (window->exists() && window->page_ready()) target = window.get();
  if (!target) return;  // kept until a page says it is ready
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(events_mutex_);
    // Takes the queue in one step so the lock is not held while the page is called, and other
    // threads can go on emitting.
    batch.swap(events_);
  }
  // The payload travels as an argument and is parsed by the page: no event
  // text ever becomes script source.
  for (auto& [name, payload] : batch)
    call_page(target->view(), "window.__brovaEvent(name, JSON.parse(payload));",
              {{"name", g_variant_new_string(name.c_str())}, {"payload", g_variant_new_string(payload.c_str())}},
              "[brova] evento no entregado");
}

// On the main thread the work is finished when this returns; from another thread it is only
// queued, so callers must not count on its effects yet.
void WebKitShell::run_on_main(std::function<void()> work) {
  if (is_main_thread()) {
    work();
    return;
  }
  post_to_main(std::move(work));
}

void WebKitShell::request_exit(std::optional<int> code) {
  post_to_self([code](WebKitShell& self) { self.exit_requested(code); });
}

// Asks the listener first and stops if it refuses. An empty code means the last window closed and
// ends the program with 0. Requests made once an exit has begun are ignored.
void WebKitShell::exit_requested(std::optional<int> code) {
  if (exiting_) return;
  RunEvent event(RunEvent::Kind::exit_requested, code);
  if (on_run_event_) on_run_event_(event);
  if (event.prevented()) return;
  exit_now(code.value_or(0));
}

void WebKitShell::exit_now(int code) {
  // Set before the windows are released, so that window_destroyed() does not request another exit
  // for them.
  exiting_ = true;
  exit_code_ = code;
  RunEvent event(RunEvent::Kind::exit, code);
  if (on_run_event_) on_run_event_(event);
  {
    std::lock_guard lock(events_mutex_);
    drop_events_ = true;
    events_.clear();
  }
  // Windows may call back while they are being destroyed. Moving them out first means such a call
  // looks into an empty map and not one that is being cleared.
  auto closing = std::move(windows_);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  windows_.clear();
  closing.clear();
  media_broker_.reset();  // no page plays anything any more; removes its socket
  if (running_) gtk_main_quit();
}

void WebKitShell::page_ready(ShellWindow& window) {
  // Must come before flush_events(), which considers only windows marked ready; otherwise the
  // events held for this page would go on waiting.
  window.set_page_ready(true);
  if (window.take_restarted()) log_line("[brova] la página ha vuelto a cargarse");
  flush_events();
  if (page_ready_listener_) page_ready_listener_();
}

void WebKitShell::window_destroyed(ShellWindow& window) {
  auto keep = windows_.find(window.label());
  // This may drop the last reference to the window, so `window` is not used after it.
  if (keep != windows_.end() && keep->second.get() == &window) windows_.erase(keep);
  if (exiting_ || !windows_.empty()) return;
  {
    // Nobody reads events until a window is created again.
    std::lock_guard lock(events_mutex_);
    drop_events_ = true;
    events_.clear();
  }
  // The last window is gone: the program may stay (refused) or end.
  post_to_self([](WebKitShell& self) { self.exit_requested(std::nullopt); });
}

void WebKitShell::page_restarting(std::string_view reason) {
  if (page_restart_listener_) page_restart_listener_(reason);
}

// Promises an answer, checks the page's origin, reads the call, then routes it to the shell itself
// or to the program's handler. Failures along the way are sent as error answers, so the page is
// not left waiting on the promise.
void WebKitShell::handle_message(ShellWindow& window, JSCValue* value,
                                 WebKitScriptMessageReply* reply) {
  // Every answer goes to the page that asked, through its reply function,
  // whenever it comes: a page loaded since then gets none.
  const std::uint64_t id = ++last_answer_id_;
  promise_answer(value, reply, id);
  // The window is held weakly and the page by its serial number: a question asked at serial 3 is
  // dropped if the view is at 4 when the answer comes. The second function moves delivery to the
  // main thread.
  Responder responder(
      [asker = window.weak_from_this(), page = window.page_serial(), id](Reply answer) {
        auto target = asker.lock();
        if (!target || !target->exists() || target->page_serial() != page) return;
        const std::string envelope = envelope_json(answer.ok, answer.json);
        // The id travels as a double because JavaScript numbers are doubles; whole numbers stay
        // exact up to 2^53.
        call_page(target->view(), "window.__brovaReply(id, JSON.parse(envelope));",
                  {{"id", g_variant_new_double(static_cast<double>(id))},
                   {"envelope", g_variant_new_string(envelope.c_str())}},
                  "[brova] respuesta no entregada");
      },
      [](std::function<void()> work) { post_to_main(std::move(work)); });

  // Only the page of our own origin may call: a document that got here some
  // other way (navigation is refused, but belt and braces) gets nothing.
  const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
  if (!uri || !is_page_origin_uri(uri)) {
    responder.error(json::Value("[brova] origen no permitido"));
    return;
  }
  // A value with no JSON form gives null, which is read as empty text; g_free() accepts null.
  char* text = jsc_value_to_json(value, 0);
  auto call = read_command_call(text ? text : "");
  g_free(text);
  if (!call) {
    responder.error(json::Value(call.error()));
    return;
  }
  // Commands with the shell's prefix stop here, even unknown ones, so the program's handler never
  // sees them.
  if (call->cmd == kPageReadyCommand || call->cmd.starts_with(kShellCommandPrefix)) {
    answer_shell_command(window, *call, responder);
    return;
  }
  // A missing handler and one that returns false mean the same: no such command. Only the
  // arguments are moved, so the name is still there for the error text.
  if (!handler_ || !handler_(call->cmd, std::move(call->args), responder))
    responder.error(json::Value(command_not_found_text(call->cmd)));
}

void WebKitShell::answer_shell_command(ShellWindow& window, const CommandCall& call,
                                       const Responder& responder) {
  if (call.cmd == kPageReadyCommand) {
    responder.ok(json::Value());
    page_ready(window);
    return;
  }
  if (call.cmd == kMonitorsCommand) {
    responder.ok(monitors_json(monitors()));
    return;
  }
  if (call.cmd == kFullscreenCommand) {
    const json::Value* on = call.args.find("value");
    // Only a real boolean is accepted: {"value":1} and a missing value both get the error.
    if (!on || !on->is_bool()) {
      responder.error(json::Value("invalid args `value` for command `" + call.cmd +
                                  "`: expected a boolean"));
      return;
    }
    window.set_fullscreen(on->as_bool());
    responder.ok(json::Value());
    return;
  }
  // Reached by a prefixed command that matched none of the cases above.
  responder.error(json::Value(shell_permission_text(call.cmd)));
}

void WebKitShell::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_page_origin_uri(uri)) {
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageResponse answer = answer_page_request(self->page(), path ? path : "/", [](std::string_view miss) {
    log_line("[brova] página: no está " + std::string(miss));
  });
  // Whatever the failure, the page sees a plain 404; the callback above logs the path that was
  // missed.
  if (answer.status != 200) {
    finish_not_found(request);
    return;
  }
  const std::size_t size = answer.body.size();
  // Copies the body, because WebKit may read the stream after `answer` has gone.
  GBytes* bytes = g_bytes_new(answer.body.data(), size);
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  finish_stream(request, stream.ptr, size, 200, "OK", answer.content_type, answer.headers);
}

void WebKitShell::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<WebKitShell*>(data)->answer_asset(request);
}

namespace {

// Process 1234 uses "webview-media-1234.sock". start_media_broker() builds this name and
// remove_stale_media_sockets() takes it apart, so both must use these constants.
constexpr std::string_view kMediaSocketPrefix = "webview-media-";
constexpr std::string_view kMediaSocketSuffix = ".sock";

// Sockets of runs that ended without their exit sequence (killed): their
// process is gone, so nobody listens there any more.
void remove_stale_media_sockets(const std::filesystem::path& dir) {
  std::error_code ec;
  // With an error code instead of exceptions, an unreadable folder simply ends the loop.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kMediaSocketPrefix) || !name.ends_with(kMediaSocketSuffix)) continue;
    const std::string digits =
        name.substr(kMediaSocketPrefix.size(), name.size() - kMediaSocketPrefix.size() - kMediaSocketSuffix.size());
    // Nine digits at most stay below 2147483647, so neither the conversion nor pid_t can overflow,
    // and allowing digits alone keeps out signs. For "webview-media-1234.sock" the 23 characters
    // less 14 and 5 leave "1234".
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 sends nothing and only tests whether the process exists. Just ESRCH proves it is
    // gone; EPERM means it lives under another user, so its socket stays.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    // Looks at the entry itself without following a symbolic link, so only a real socket is
    // removed.
    if (it->symlink_status(ignored).type() == std::filesystem::file_type::socket)
      std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace

// Runs on the main thread for page requests and on the broker's thread for media. The local shared
// pointers keep the app and its scope alive during the call; without an app the scope passed on is
// null.
std::optional<OpenedAsset> WebKitShell::open_asset(std::string_view uri) const {
  auto app = this->app();
  auto scope = app ? app->try_state<AssetScope>() : nullptr;
  return open_admitted_asset(scope.get(), uri);
}

// Each failure is logged and returns before the environment is touched, so the shell then runs
// without a media broker and web processes are not pointed at a socket that is absent.
void WebKitShell::start_media_broker() {
  auto temp = platform::user_temp_dir();
  auto dir = temp ? platform::ensure_private_dir(*temp) : temp;
  if (!dir) {
    log_line("[brova] sin fuente de medios: " + dir.error());
    return;
  }
  remove_stale_media_sockets(*dir);
  auto socket = *dir / (std::string(kMediaSocketPrefix) + std::to_string(::getpid()) + std::string(kMediaSocketSuffix));
  auto broker = MediaBroker::start(socket, [this](std::string_view uri) { return open_asset(uri); });
  if (!broker) {
    log_line("[brova] sin fuente de medios: " + broker.error());
    return;
  }
  media_broker_ = std::move(*broker);

  std::filesystem::path plugins = config_.media_plugin_dir;
  if (plugins.empty()) {
    std::error_code ec;
    // By default the plugins sit beside the executable: /opt/app/bin/program gives
    // /opt/app/bin/gstreamer.
    plugins = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "gstreamer";
  }
  // Web processes inherit the environment when they start (after this).
  std::string path = plugins.string();
  // Our folder comes first and an earlier value is kept behind it: "/a/gstreamer" and "/b" give
  // "/a/gstreamer:/b". An empty old value adds no stray colon.
  if (const char* old = g_getenv("GST_PLUGIN_PATH"); old && *old) path += std::string(":") + old;
  g_setenv("GST_PLUGIN_PATH", path.c_str(), TRUE);
  g_setenv(BROVA_MEDIA_SOCKET_ENV, media_broker_->socket_path().c_str(), TRUE);
  // The web view's media player opens only a fixed list of schemes unless told.
  std::string allowed(kAssetScheme);
  // The same joining as above, but this list is separated by commas.
  if (const char* old = g_getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS"); old && *old) allowed += std::string(",") + old;
  g_setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", allowed.c_str(), TRUE);
}

// Answers 405, 404, 416, 206 or 200, depending on the method, whether the asset may be opened, and
// the Range header. The descriptor opened by open_asset() also supplies the body, so the file is
// not looked up by path again.
void WebKitShell::answer_asset(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    finish_status(request, 405, "Method Not Allowed");
    return;
  }
  auto opened = open_asset(webkit_uri_scheme_request_get_uri(request));
  if (!opened) {
    // Readable by the page as a plain 404 (not a network error).
    finish_status(request, 404, "Not Found", {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}});
    return;
  }
  const std::uint64_t size = opened->size;
  // Script on another origin can read Content-Range and the other listed headers only because they
  // are exposed here.
  Headers headers = {{"Accept-Ranges", "bytes"},
                     {"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                     {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length"},
                     {"Cache-Control", "no-store"}};
  std::optional<std::string_view> range_header;
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_text = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  if (range_text) range_header = range_text;
  RangeAnswer range = parse_range(range_header, size);

  if (range.kind == RangeAnswer::Kind::unsatisfiable) {
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    finish_status(request, 416, "Range Not Satisfiable", headers);
    return;
  }
  const bool partial = range.kind == RangeAnswer::Kind::partial;
  // Both ends are inclusive. For a 1000-byte file, bytes 200 to 499 give a length of 300, while no
  // range gives 0 to 999.
  const ByteRange span = partial ? range.range : ByteRange{0, size ? size - 1 : 0};
  // An empty file has the placeholder span 0 to 0, which would count as one byte, so its length is
  // set to 0 directly.
  const std::uint64_t length = size == 0 ? 0 : span.length();
  if (span.first > 0 && ::lseek(opened->fd.get(), static_cast<off_t>(span.first), SEEK_SET) < 0) {
    finish_not_found(request);
    return;
  }
  // release() gives up the descriptor and TRUE makes the stream close it, so it has exactly one
  // owner.
  GObjectRef<GInputStream> file(g_unix_input_stream_new(opened->fd.release(), TRUE));
  // The file stream alone would read on to the end of the file; the bound stops it after `length`
  // bytes, as announced.
  GObjectRef<GInputStream> body(bounded_input_stream_new(file.ptr, length));
  if (partial) headers.emplace_back("Content-Range", content_range(span, size));
  finish_stream(request, body.ptr, length, partial ? 206 : 200, partial ? "Partial Content" : "OK",
                media_type_for(opened->path), headers);
}

void WebKitShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config_.program_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* WebKitShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // The driver's session gets the main window's web view (created again when
  // it was closed).
  auto* self = static_cast<WebKitShell*>(data);
  // Needs at least one window in the config, since front() on an empty list is undefined.
  const WindowRecord& record = self->config_.windows.front();
  auto window = self->window(record.label);
  if (!window) {
    auto created = self->create_window(record);
    if (!created) return nullptr;
    window = *created;
  }
  // The cast holds because create_window() stores nothing but ShellWindow objects.
  auto* shell_window = static_cast<ShellWindow*>(window.get());
  return shell_window->view();
}

}  // namespace brova::desktop
