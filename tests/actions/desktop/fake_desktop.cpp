// A notification server and file manager of the tests' own on the session
// bus: every call is written to a log file as one JSON line, and with
// "--click" every notification that has a default action is clicked at once
// (after a click on an id nobody was given) and then closed, as a server
// closes a clicked notification; "--click=ACTION" chooses that action
// instead, on every notification that offers it. A notification that
// replaces another keeps its id.
// Prints "ready" when both names are owned.
//
//   brova-fake-desktop LOG [--click[=ACTION]]
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// GDBus checks incoming arguments against these signatures before on_call runs, so the format
// strings there must match them. The order of the interfaces matters too: main takes the first for
// the notifications object and the second for the file manager.
const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

std::string log_path;
bool click = false;
std::string click_action = "default";
// Starts at 1 because 0 in a Notify call means that nothing is replaced.
guint32 next_id = 1;
int names_owned = 0;

// The temporary stream is closed at the end of the statement, so the line is in the file before
// the caller gets its reply. A test can therefore read the log as soon as its call has returned.
void log_line(const nlohmann::json& line) {
  std::ofstream(log_path, std::ios::app) << line.dump() << "\n";
}

// "&s" lends a pointer into the variant, so nothing is freed here; push_back makes the copy that
// outlives the array.
nlohmann::json strings_of(GVariant* array) {
  nlohmann::json out = nlohmann::json::array();
  GVariantIter iter;
  const gchar* text = nullptr;
  g_variant_iter_init(&iter, array);
  while (g_variant_iter_next(&iter, "&s", &text)) out.push_back(text);
  return out;
}

// One click waiting for the main loop. The strings are copies because the call they came from is
// over by the time send_click runs; the bus pointer is borrowed from main, which keeps the
// connection.
struct Click {
  GDBusConnection* bus;
  std::string destination;
  guint32 id;
  std::string action;
};

// Idle callback that owns its Click. Both signals go to the notification's sender alone, not to
// the whole bus: first the action, then the close, so the caller still knows the id when the click
// arrives.
gboolean send_click(gpointer data) {
  auto* click_data = static_cast<Click*>(data);
  g_dbus_connection_emit_signal(click_data->bus, click_data->destination.c_str(), "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", click_data->id, click_data->action.c_str()), nullptr);
  // Reason 2: dismissed by the user.
  g_dbus_connection_emit_signal(click_data->bus, click_data->destination.c_str(), "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "NotificationClosed",
                                g_variant_new("(uu)", click_data->id, 2u), nullptr);
  delete click_data;
  // Makes the idle source run once; the data has just been deleted.
  return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings are borrowed from the parameters, while "@as" and "@a{sv}" hand over
    // references that are released below.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    // A first call gets id 1. A second one that replaces 1 keeps 1 and leaves the counter at 2,
    // which the next new notification takes.
    const guint32 id = replaces != 0 ? replaces : next_id++;
    nlohmann::json action_list = strings_of(actions);
    log_line({{"call", "Notify"}, {"id", id}, {"replaces", replaces}, {"app", app}, {"title", summary},
              {"body", body}, {"actions", action_list}});
    g_variant_unref(actions);
    g_variant_unref(hints);
    // The reply is sent before a click is queued, so the caller can learn the id before it hears
    // of a click on it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    bool offered = false;
    // Actions come as a flat list of id and label pairs. For "default", "", "clip-trim", "Trim"
    // the loop compares items 0 and 2, so a label that equals the action does not count; an empty
    // list offers nothing.
    for (std::size_t i = 0; i + 1 < action_list.size(); i += 2) offered |= action_list[i] == click_action;
    // A click on a notification the caller never showed comes first.
    if (click && offered) {
      // Idle sources of equal priority run in the order they were added: for id 1, the click on
      // 1001 goes out before the click on 1.
      g_idle_add(send_click, new Click{bus, sender, id + 1000, click_action});
      g_idle_add(send_click, new Click{bus, sender, id, click_action});
    }
  } else if (std::strcmp(method, "ShowItems") == 0 || std::strcmp(method, "ShowFolders") == 0) {
    GVariant* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(@as&s)", &uris, &startup);
    log_line({{"call", method}, {"uris", strings_of(uris)}});
    g_variant_unref(uris);
    // A null result sends an empty reply, which fits methods declared without output arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "brova-tests", "1", "1.2"));
  } else {
    // CloseNotification ends here: it gets an empty reply and no log line, so it does not add to
    // the calls a test counts.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Shared by both objects, which is why on_call tells calls apart by method name. The property
// handlers are null because the interfaces declare no properties.
const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

// Called once for each of the two names. The flush is needed because stdout is block-buffered when
// it goes to a file, and whoever waits for the word would not see it.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  if (++names_owned == 2) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

// Ends the program with an error when a name is taken or the connection is lost, as "ready" could
// then not be relied on.
void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "lost or could not own %s\n", name);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOG [--click[=ACTION]]\n", argv[0]);
    return 2;
  }
  log_path = argv[1];
  if (argc > 2 && std::strncmp(argv[2], "--click", 7) == 0) {
    // Looks at the character after "--click": the end of the string or "=" turns clicking on,
    // while "--clicks" leaves it off. With "=", the action starts at index 8.
    click = argv[2][7] == '\0' || argv[2][7] == '=';
    if (argv[2][7] == '=') click_action = argv[2] + 8;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 2;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Both objects are registered before the names are requested, so a caller that finds a name
  // owned also finds its object.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &kVtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[1], &kVtable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost,
                               nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost,
                               nullptr, nullptr);
  // Nothing quits this loop; the program runs until it is killed or on_lost exits.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
