/*
 * Shows a message box without a parent window, initialising GTK itself so that it works before the
 * shell exists; the body goes through "%s", so percent signs in it appear as written.
 */
#include "desktop/error_dialog.h"

#include <gtk/gtk.h>

namespace brova::desktop {

void show_error_dialog(const std::string& title, const std::string& body) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace brova::desktop
