#pragma once
// Whether the program has a desktop session to show its window in.

namespace brova::desktop {

// Opens the default display (GTK); false when there is none to open (no
// DISPLAY, or one that does not answer). Main thread, before the shell.
bool open_display();

}  // namespace brova::desktop
