// Windows and monitors through XCB and its RandR extension (errors come back
// per request, so a window that vanishes between two queries costs nothing).
// Every query goes over one connection, kept open for the life of the
// process: the recorder asks several of them every second.
#include "platform/desktop_windows.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>


namespace brova::platform {
namespace {

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// XCB hands out replies as malloc'ed memory that the caller must free. The callers here pass no
// error slot, so a refused request shows only as a null reply, which becomes an empty pointer they
// have to test.
template <class Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// The constructor can stop half way and leave screen null and root 0. ok() must therefore hold
// before any query runs, since the methods and monitors_of use the connection and screen
// unchecked.
struct XcbConnection {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;

  explicit XcbConnection(const std::string& display) {
    int screen_number = 0;
    // xcb_connect returns an object even when it fails; the error is read from it, and it still
    // has to be disconnected, which the destructor does.
    connection = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(connection)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen named in the display: ":0.1" gives screen_number 1, so one step. When
    // the list ends first, root stays 0 and ok() is false.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    screen = it.data;
    root = it.data->root;
  }
  ~XcbConnection() {
    if (connection) xcb_disconnect(connection);
  }
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;
  bool ok() const { return connection && !xcb_connection_has_error(connection) && root != 0; }

  // The argument 1 asks only for an atom that already exists. A name nobody has registered yields
  // XCB_ATOM_NONE, which property() and has_atom() both take as absent.
  xcb_atom_t atom(std::string_view name) const {
    auto cookie = xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data());
    auto reply = owned(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::string atom_name(xcb_atom_t atom) const {
    auto reply = owned(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

  // The property's raw bytes and its format; none when absent or on error.
  std::optional<std::pair<std::string, std::uint8_t>> property(xcb_window_t window, xcb_atom_t name,
                                                              xcb_atom_t type = XCB_ATOM_ANY) const {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    // The value is read without deleting it. The limit of 4096 counts four-byte units, so at most
    // 16384 bytes come back.
    auto cookie = xcb_get_property(connection, 0, window, name, type, 0, 4096);
    auto reply = owned(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    return std::pair{std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), length),
                     reply->format};
  }

  // Reads any list of 32-bit items, so it serves for atoms and window ids as well as numbers. An
  // absent property and one of another format both give an empty list, and callers must check the
  // size before indexing. Twelve bytes give three values.
  std::vector<std::uint32_t> cardinals(xcb_window_t window, std::string_view name) const {
    std::vector<std::uint32_t> values;
    auto found = property(window, atom(name));
    if (!found || found->second != 32) return values;
    values.resize(found->first.size() / 4);
    std::copy_n(found->first.data(), values.size() * 4, reinterpret_cast<char*>(values.data()));
    return values;
  }

  // The position in the geometry reply is relative to the parent, which is often a window
  // manager's frame. So the window's own corner 0,0 is translated to the root instead. A corner at
  // 100,50 with size 800x600 gives 100,50,900,650: right and bottom lie just outside the window.
  std::optional<ScreenArea> geometry(xcb_window_t window) const {
    auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) return std::nullopt;
    auto origin = owned(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
    if (!origin) return std::nullopt;
    return ScreenArea{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
                      origin->dst_y + geometry->height};
  }
};

// Runs `query` on the process's connection to the display, opened on first
// use and again when the display changed or the server went away; a query
// that found the connection broken is asked again on a new one. Queries from
// several threads take turns. Without a display the answer is empty.
struct SharedConnection {
  // Guards both fields below and is held for the whole of a query.
  std::mutex mutex;
  std::unique_ptr<XcbConnection> connection;
  // The name the last connection attempt used, compared with the present one to notice a change.
  std::string display;
};

SharedConnection& shared_connection() {
  static SharedConnection shared;
  return shared;
}

// The mutex is not recursive, so a query must not call with_connection or a public function built
// on it. That is why the helpers take the XcbConnection as a parameter.
template <class Answer>
Answer with_connection(const std::function<Answer(const XcbConnection&)>& query) {
  SharedConnection& state = shared_connection();
  std::lock_guard lock(state.mutex);
  auto& shared = state.connection;
  auto& shared_display = state.display;
  std::string display = desktop_display_name();
  auto connect = [&] {
    shared.reset();
    if (!display.empty()) shared = std::make_unique<XcbConnection>(display);
    shared_display = display;
    return shared && shared->ok();
  };
  if (shared && shared->ok() && display == shared_display) {
    Answer answer = query(*shared);
    // On a broken connection replies come back null, which looks the same as a vanished window.
    // The answer therefore counts only if the connection is still good afterwards; otherwise the
    // query runs once more on a new one.
    if (shared->ok()) return answer;
  }
  if (!connect()) return Answer{};
  return query(*shared);
}

// The area both rectangles share. Both sides must be tested, because two negative ones would
// multiply to a positive area for rectangles that do not meet.
std::int64_t overlap(const ScreenArea& a, const ScreenArea& b) {
  std::int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  std::int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared gap between two rectangles, 0 where they touch or overlap. Gaps of 3 across and 4
// down give 25; no root is needed, as the results are only compared with each other.
std::int64_t distance(const ScreenArea& a, const ScreenArea& b) {
  std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
  std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

std::vector<MonitorInfo> monitors_of(const XcbConnection& x) {
  std::vector<MonitorInfo> monitors;
  // This data belongs to the connection's cache and must not be freed, so it is not wrapped in
  // owned().
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(x.connection, &xcb_randr_id);
  if (randr && randr->present) {
    // The server answers with the version it will speak. The monitor list exists from RandR 1.5
    // on, so an older server gets the whole-screen entry below.
    auto version = owned(xcb_randr_query_version_reply(
        x.connection, xcb_randr_query_version(x.connection, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
      // The final 1 asks for active monitors only.
      auto found = owned(xcb_randr_get_monitors_reply(x.connection, xcb_randr_get_monitors(x.connection, x.root, 1),
                                                      nullptr));
      if (found) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(found.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t& m = *it.data;
          if (m.width == 0 || m.height == 0) continue;
          MonitorInfo info;
          // RandR names a monitor by an atom, which serves as the handle here; its text becomes
          // the device name.
          info.handle = m.name;
          if (m.name != XCB_ATOM_NONE) info.device_name = x.atom_name(m.name);
          info.rect = {m.x, m.y, m.x + m.width, m.y + m.height};
          monitors.push_back(std::move(info));
        }
      }
    }
  }
  if (monitors.empty()) {
    // No RandR answer: the whole screen is the one monitor.
    monitors.push_back({"screen", 0, {0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels}});
  }
  return monitors;
}

// Picks the monitor that shows most of the window. A window from x 1800 to 2600 covers 120 columns
// of a monitor ending at 1920 and 680 of the next, so the next one wins. A window off every
// monitor overlaps none, and the distance decides.
std::optional<MonitorInfo> nearest_monitor(const XcbConnection& x, const ScreenArea& window) {
  auto monitors = monitors_of(x);
  if (monitors.empty()) return std::nullopt;
  auto best = std::max_element(monitors.begin(), monitors.end(), [&](const auto& a, const auto& b) {
    std::int64_t oa = overlap(window, a.rect), ob = overlap(window, b.rect);
    if (oa != ob) return oa < ob;
    // The comparison is reversed because max_element wants to know which is less: the farther
    // monitor ranks lower.
    return distance(window, a.rect) > distance(window, b.rect);
  });
  return *best;
}

bool has_atom(const std::vector<std::uint32_t>& atoms, xcb_atom_t atom) {
  return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// Returns the second of the two strings: "xterm\0XTerm\0" gives "XTerm". A value without the first
// terminator gives an empty name.
std::string class_of(const XcbConnection& x, xcb_window_t window) {
  auto found = x.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!found) return {};
  // "instance\0class\0"
  const std::string& bytes = found->first;
  auto split = bytes.find('\0');
  if (split == std::string::npos) return {};
  std::string name = bytes.substr(split + 1);
  if (auto end = name.find('\0'); end != std::string::npos) name.resize(end);
  return name;
}

std::string title_of(const XcbConnection& x, xcb_window_t window) {
  if (auto utf8 = x.property(window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"))) return utf8->first;
  std::string title;
  if (auto latin = x.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) {
    for (unsigned char c : latin->first) {  // ISO 8859-1 into UTF-8
      if (c < 0x80) {
        title += static_cast<char>(c);
      } else {
        // A Latin-1 character from 0x80 up takes two bytes in UTF-8: the top two bits go into the
        // first, the low six into the second. 0xE9 becomes 0xC3 0xA9.
        title += static_cast<char>(0xC0 | (c >> 6));
        title += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  return title;
}

// Builds the snapshot from properties that the window manager and the window's own program
// publish. A missing property reads as an empty list and leaves its flag false or its field at the
// default, so only a missing active window or failed attributes give none.
std::optional<WindowSnapshot> foreground_of(const XcbConnection& x) {
  auto active = x.cardinals(x.root, "_NET_ACTIVE_WINDOW");
  if (active.empty() || active[0] == 0) return std::nullopt;
  xcb_window_t window = active[0];

  WindowSnapshot snapshot;
  snapshot.handle = window;
  if (auto pid = x.cardinals(window, "_NET_WM_PID"); !pid.empty()) snapshot.pid = pid[0];
  snapshot.class_name = class_of(x, window);

  auto state = x.cardinals(window, "_NET_WM_STATE");
  snapshot.fullscreen = has_atom(state, x.atom("_NET_WM_STATE_FULLSCREEN"));
  // Both directions are required: a window stretched only in height is not maximised. Full screen
  // takes precedence, so the two flags are never set together.
  snapshot.maximised = has_atom(state, x.atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                       has_atom(state, x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")) && !snapshot.fullscreen;
  snapshot.minimised = has_atom(state, x.atom("_NET_WM_STATE_HIDDEN"));

  auto types = x.cardinals(window, "_NET_WM_WINDOW_TYPE");
  snapshot.desktop_shell = has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) ||
                           has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DOCK"));

  // Another workspace than the current one hides the window without
  // minimising it.
  auto desktop = x.cardinals(window, "_NET_WM_DESKTOP");
  auto current = x.cardinals(x.root, "_NET_CURRENT_DESKTOP");
  // The value 0xFFFFFFFF marks a window shown on every workspace, which is never hidden this way.
  // If either property is missing, the window counts as not cloaked.
  snapshot.cloaked = !desktop.empty() && !current.empty() && desktop[0] != 0xFFFFFFFFu && desktop[0] != current[0];

  // A window the manager draws no title bar on says so in _MOTIF_WM_HINTS
  // (flags bit 1: decorations given; decorations 0: none).
  snapshot.has_caption = !snapshot.fullscreen;
  // Index 0 holds the flags and index 2 the decorations, hence the three values needed. {2, 0, 0}
  // removes the caption; {1, 0, 0} does not, as its flags do not declare the decorations given.
  if (auto hints = x.cardinals(window, "_MOTIF_WM_HINTS"); hints.size() >= 3 && (hints[0] & 2) && hints[2] == 0)
    snapshot.has_caption = false;

  auto attributes = owned(
      xcb_get_window_attributes_reply(x.connection, xcb_get_window_attributes(x.connection, window), nullptr));
  if (!attributes) return std::nullopt;  // gone meanwhile
  // Viewable means that the window and all its ancestors are mapped.
  snapshot.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  if (!snapshot.visible) {
    auto wm_state = x.cardinals(window, "WM_STATE");
    // Adds to the hidden state read above and never clears it, for window managers that report an
    // iconified window only through WM_STATE.
    snapshot.minimised = snapshot.minimised || (!wm_state.empty() && wm_state[0] == 3);  // IconicState
  }

  if (auto area = x.geometry(window)) {
    snapshot.window = *area;
    if (auto monitor = nearest_monitor(x, *area)) snapshot.monitor = monitor->rect;
  }
  if (snapshot.pid != 0)
    if (auto image = process_image_path(snapshot.pid)) snapshot.executable = image->filename().string();
  return snapshot;
}

}  // namespace

// Read anew for each query, which is how with_connection notices a changed display. Unset and
// empty are the same: no connection is tried.
std::string desktop_display_name() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

std::optional<WindowSnapshot> foreground_window() {
  return with_connection<std::optional<WindowSnapshot>>(foreground_of);
}

bool window_exists(std::uint64_t handle) {
  // X window ids have 32 bits. Without this check the cast below would cut a larger handle down to
  // the id of some other window.
  if (handle == 0 || handle > UINT32_MAX) return false;
  return with_connection<bool>([&](const XcbConnection& x) {
    auto window = static_cast<xcb_window_t>(handle);
    return owned(xcb_get_window_attributes_reply(x.connection, xcb_get_window_attributes(x.connection, window),
                                                 nullptr)) != nullptr;
  });
}

std::optional<MonitorInfo> monitor_of_window(std::uint64_t handle) {
  if (handle == 0 || handle > UINT32_MAX) return std::nullopt;
  return with_connection<std::optional<MonitorInfo>>(
      [&](const XcbConnection& x) -> std::optional<MonitorInfo> {
        auto area = x.geometry(static_cast<xcb_window_t>(handle));
        if (!area) return std::nullopt;
        return nearest_monitor(x, *area);
      });
}

// Empty only when no display can be opened, since monitors_of falls back to the whole screen.
std::vector<MonitorInfo> list_monitors() {
  return with_connection<std::vector<MonitorInfo>>([](const XcbConnection& x) { return monitors_of(x); });
}

// The number is what the window's program wrote about itself; 0 is treated as not given.
std::optional<std::uint32_t> window_pid(std::uint64_t handle) {
  if (handle == 0 || handle > UINT32_MAX) return std::nullopt;
  return with_connection<std::optional<std::uint32_t>>(
      [&](const XcbConnection& x) -> std::optional<std::uint32_t> {
        auto pid = x.cardinals(static_cast<xcb_window_t>(handle), "_NET_WM_PID");
        if (pid.empty() || pid[0] == 0) return std::nullopt;
        return pid[0];
      });
}

std::string window_title(std::uint64_t handle) {
  if (handle == 0 || handle > UINT32_MAX) return {};
  return with_connection<std::string>(
      [&](const XcbConnection& x) { return title_of(x, static_cast<xcb_window_t>(handle)); });
}

// The link cannot be read once the process has ended, or where the system denies access to another
// user's process. The error code form turns both into none instead of an exception.
std::optional<std::filesystem::path> process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code error;
  auto image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error || image.empty()) return std::nullopt;
  return image;
}

std::optional<std::string> product_name(const std::filesystem::path&) { return std::nullopt; }

ColorInfo display_color_info(const std::string&) { return {}; }

}  // namespace brova::platform
