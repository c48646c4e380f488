#include "failure_dialog.h"

#include <gtk/gtk.h>

namespace brova::program {

void present_startup_failure(const app::StartupFailureTexts& texts) {
  // Always on standard error too: a start from a terminal or a service log
  // keeps the detail.
  app::print_startup_failure(texts);
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", texts.body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), texts.title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace brova::program
