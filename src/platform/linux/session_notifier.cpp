/*
 * Shows desktop notifications over the session bus and brings the server's signals back to the
 * program. show() sends a Notify call and stores the returned id with its extras; when a click
 * signal names that id, the same extras go to the click handler, and a close signal drops the
 * entry and wakes wait_closed(). One mutex guards the state that callers and the signal handler
 * share. The object must already be owned by a shared_ptr when connect() runs, because the
 * subscriptions take weak references from it.
 */
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

#include "platform/notifier.h"

namespace brova::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Brova";
constexpr const char* kAppIcon = "brova";
// show() keeps the mutex for the whole call, so this also limits how long signal handling waits
// for a slow server.
constexpr int kCallTimeoutMs = 5000;
// Servers that never report closed notifications must not make the list grow
// without end: the oldest entries go first.
constexpr std::size_t kMaxRemembered = 256;

// Takes over the error: the text is copied out before the error that owns it is freed.
std::string take_message(GError* error) {
  std::string message = error ? error->message : "error desconocido";
  if (error) g_error_free(error);
  return message;
}

class SessionBusNotifier final : public Notifier, public std::enable_shared_from_this<SessionBusNotifier> {
 public:
  ~SessionBusNotifier() override {
    std::lock_guard lock(mutex_);
    if (bus_) {
      // The session connection is shared by the whole process and may outlive this object, so the
      // subscriptions have to be removed one by one.
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
      g_object_unref(bus_);
    }
  }

  // Connects and listens for clicks; a failure leaves the notifier unconnected.
  void connect() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      connect_error_ = take_message(error);
      return;
    }
    std::lock_guard lock(mutex_);
    bus_ = bus;
    // The handler holds a weak reference: signals may still be queued when
    // the notifier goes away.
    auto* weak = new std::weak_ptr<SessionBusNotifier>(weak_from_this());
    auto drop = [](gpointer data) { delete static_cast<std::weak_ptr<SessionBusNotifier>*>(data); };
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, kService, kInterface, "ActionInvoked", kObject, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, weak,
        drop));
    // Each subscription frees its own data through drop, so the two cannot share one weak pointer:
    // it would be deleted twice.
    auto* weak_closed = new std::weak_ptr<SessionBusNotifier>(weak_from_this());
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, kService, kInterface, "NotificationClosed", kObject, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal,
        weak_closed, drop));
  }

  Result<std::uint32_t> show(DesktopNotification notification) override {
    GDBusConnection* bus = nullptr;
    std::vector<NotificationButton> buttons = std::move(notification.buttons);
    {
      std::lock_guard lock(mutex_);
      if (!bus_) return err("sin bus de sesión: " + connect_error_);
      if (!notification.action_type.empty()) {
        auto type = action_types_.find(notification.action_type);
        if (type == action_types_.end()) return err("tipo de acciones sin registrar: " + notification.action_type);
        // The notification's own buttons come first, then those registered for its type.
        buttons.insert(buttons.end(), type->second.begin(), type->second.end());
      }
      // A reference of our own keeps the connection alive once the lock is released.
      bus = G_DBUS_CONNECTION(g_object_ref(bus_));
    }
    // Notify takes actions as a flat list of pairs, key then label: two buttons make four strings.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // A click on the body reaches the handler only when the notification
    // has a default action.
    if (!notification.extras.empty()) {
      g_variant_builder_add(&actions, "s", std::string(kDefaultAction).c_str());
      g_variant_builder_add(&actions, "s", "");
    }
    for (const auto& button : buttons) {
      g_variant_builder_add(&actions, "s", button.action.c_str());
      g_variant_builder_add(&actions, "s", button.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("brova"));

    GError* error = nullptr;
    // The id is remembered under the lock that the signal handler takes, so
    // a click that arrives at once still finds its extras.
    std::unique_lock lock(mutex_);
    // The call consumes the variant and both builders, so nothing of them is freed here. The final
    // -1 leaves the display time to the server.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kObject, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", kAppName, notification.replaces, kAppIcon, notification.title.c_str(),
                      notification.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return err(take_message(error));
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // Buttons without extras are remembered too, since on_action() ignores ids it does not find.
    if (!notification.extras.empty() || !buttons.empty())
      remember(id, std::move(notification.extras));
    else
      forget_locked(id);  // it may have replaced one that could be clicked
    return std::uint32_t{id};
  }

  Status<> register_action_type(std::string type, std::vector<NotificationButton> buttons) override {
    std::lock_guard lock(mutex_);
    // Registering a type again replaces its buttons; notifications already shown keep theirs.
    action_types_[std::move(type)] = std::move(buttons);
    return ok_unit();
  }

  void set_click_handler(NotificationClick handler) override {
    std::lock_guard lock(mutex_);
    // Held by shared_ptr so that on_action() can keep the old handler alive while it runs, even if
    // it is replaced meanwhile.
    handler_ = std::make_shared<NotificationClick>(std::move(handler));
  }

  void wait_closed(std::uint32_t id, std::chrono::steady_clock::time_point until) override {
    std::unique_lock lock(mutex_);
    // An id that is not remembered returns at once, as for a notification without extras or
    // buttons.
    closed_.wait_until(lock, until, [&] { return !remembered_.contains(id); });
  }

 private:
  void remember(std::uint32_t id, std::map<std::string, std::string> extras) {
    // A notification that replaced one of ours keeps its id.
    const bool known = remembered_.contains(id);
    remembered_[id] = std::move(extras);
    // The id already has its place in order_; a second entry would break the match between the two
    // containers.
    if (known) return;
    order_.push_back(id);
    // With 256 ids stored, one more makes 257, and the oldest leaves both containers.
    while (order_.size() > kMaxRemembered) {
      remembered_.erase(order_.front());
      order_.erase(order_.begin());
    }
  }

  // Call with the mutex held. Unknown ids are fine: both erasures then do nothing.
  void forget_locked(std::uint32_t id) {
    remembered_.erase(id);
    std::erase(order_, id);
  }

  void on_action(std::uint32_t id, std::string action) {
    std::shared_ptr<NotificationClick> handler;
    std::map<std::string, std::string> extras;
    {
      std::lock_guard lock(mutex_);
      auto found = remembered_.find(id);
      if (found == remembered_.end()) return;  // not one of ours
      extras = found->second;
      handler = handler_;
    }
    // Called without the lock, so the handler may call show() or other methods here without
    // deadlock.
    if (handler && *handler) (*handler)(action, extras);
  }

  void on_closed(std::uint32_t id) {
    {
      std::lock_guard lock(mutex_);
      forget_locked(id);
    }
    closed_.notify_all();
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    // The strong reference keeps the notifier alive until this signal is handled.
    auto self = static_cast<std::weak_ptr<SessionBusNotifier>*>(data)->lock();
    if (!self) return;
    // The type is checked first because g_variant_get needs a format that matches the value.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      self->on_action(id, action);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      self->on_closed(id);
    }
  }

  std::mutex mutex_;
  std::condition_variable closed_;
  GDBusConnection* bus_ = nullptr;
  std::string connect_error_;
  std::vector<guint> subscriptions_;
  std::map<std::uint32_t, std::map<std::string, std::string>> remembered_;
  std::vector<std::uint32_t> order_;
  std::shared_ptr<NotificationClick> handler_;
  std::map<std::string, std::vector<NotificationButton>> action_types_;
};

}  // namespace

std::shared_ptr<Notifier> session_bus_notifier() {
  auto notifier = std::make_shared<SessionBusNotifier>();
  // Runs after make_shared, which weak_from_this() relies on. A failed connection still returns a
  // notifier, whose show() reports the reason.
  notifier->connect();
  return notifier;
}

}  // namespace brova::platform
