// A separate GTK program that reads the clipboard as a paste would: prints
// the offered targets, one a line, then "--" and the text/uri-list data.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return 1;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    std::printf("%s\n", name);
    g_free(name);
  }
  g_free(targets);
  std::printf("--\n");
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
  if (!data) return 1;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::fwrite(bytes, 1, static_cast<std::size_t>(length), stdout);
  gtk_selection_data_free(data);
  return 0;
}
