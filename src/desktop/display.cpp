/*
 * Initialises GTK through gtk_init_check, which reports failure instead of ending the program.
 */
#include "desktop/display.h"

#include <gtk/gtk.h>

namespace brova::desktop {

bool open_display() { return gtk_init_check(nullptr, nullptr); }

}  // namespace brova::desktop
