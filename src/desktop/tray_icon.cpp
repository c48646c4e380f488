/*
 * Shows an application indicator whose menu is rebuilt from the given look on each show(), and
 * reports chosen entries by id. Both show() and remove() go through on_main_thread, which runs the
 * work at once or posts it, so indicator_ is touched on one thread and needs no lock. The first
 * show() creates the indicator, remove() drops it, and a later show() creates a new one.
 */
#include "desktop/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "desktop/main_thread.h"

namespace brova::desktop {
namespace {

// What a menu item's "activate" hands to the handler; owned by the item.
struct EntryChoice {
  platform::TrayMenuHandler handler;
  std::string id;
};

void on_entry_activated(GtkMenuItem*, gpointer data) {
  const auto* choice = static_cast<const EntryChoice*>(data);
  if (choice->handler) choice->handler(choice->id);
}

// GLib calls this when the signal connection's closure goes away, so each EntryChoice lives as
// long as its item's handler.
void free_choice(gpointer data, GClosure*) { delete static_cast<EntryChoice*>(data); }

void on_main_thread(std::function<void()> work) {
  if (is_main_thread())
    work();
  else
    post_to_main(std::move(work));
}

// The indicator lives on the main thread only.
class AyatanaTray final : public platform::TrayIcon, public std::enable_shared_from_this<AyatanaTray> {
 public:
  AyatanaTray(std::string id, std::string activate_id, platform::TrayMenuHandler on_menu)
      : id_(std::move(id)), activate_id_(std::move(activate_id)), on_menu_(std::move(on_menu)) {}

  void show(const platform::TrayLook& look) override {
    // Posted work may run after the caller has moved on: self keeps the tray alive and look is
    // copied. shared_from_this() needs a shared_ptr owner, which ayatana_tray_icon provides.
    on_main_thread([self = shared_from_this(), look] { self->show_now(look); });
  }

  void remove() override {
    on_main_thread([self = shared_from_this()] { self->remove_now(); });
  }

 private:
  void show_now(const platform::TrayLook& look) {
    if (!indicator_) {
      // The application's window icon when it has one; else no picture.
      const gchar* icon = gtk_window_get_default_icon_name();
      indicator_ = app_indicator_new(id_.c_str(), icon ? icon : "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      if (!indicator_) return;
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    GtkWidget* menu = gtk_menu_new();
    // A new widget has a floating reference; sinking it makes it ours, so the unref below is
    // balanced.
    g_object_ref_sink(menu);
    GtkWidget* activate_item = nullptr;
    for (const auto& entry : look.menu) {
      GtkWidget* item = nullptr;
      // An entry without an id becomes a separator, and its text is unused.
      if (entry.id.empty()) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(item, entry.enabled);
        g_signal_connect_data(item, "activate", G_CALLBACK(on_entry_activated), new EntryChoice{on_menu_, entry.id},
                              free_choice, GConnectFlags(0));
        if (entry.id == activate_id_) activate_item = item;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    if (activate_item) app_indicator_set_secondary_activate_target(indicator_, activate_item);
    g_object_unref(menu);  // the indicator keeps its own reference
    app_indicator_set_title(indicator_, look.tooltip.c_str());
  }

  void remove_now() {
    if (!indicator_) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    // Null makes a second remove_now() do nothing and the next show_now() start afresh.
    indicator_ = nullptr;
  }

  std::string id_;
  std::string activate_id_;
  platform::TrayMenuHandler on_menu_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

std::shared_ptr<platform::TrayIcon> ayatana_tray_icon(std::string id, std::string activate_id,
                                                      platform::TrayMenuHandler on_menu) {
  return std::make_shared<AyatanaTray>(std::move(id), std::move(activate_id), std::move(on_menu));
}

}  // namespace brova::desktop
