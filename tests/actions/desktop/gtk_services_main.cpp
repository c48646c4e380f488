// The GTK clipboard and file dialogs on a real display: a separate program
// pastes the copied file, and the tests drive the dialogs the commands open.
// Runs under its own Xvfb (see CMakeLists.txt); GTK is set up once here.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "desktop/main_thread.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "no display: %s cannot be opened\n", display ? display : "(DISPLAY unset)");
    return 1;
  }
  brova::desktop::mark_main_thread();
  return RUN_ALL_TESTS();
}
