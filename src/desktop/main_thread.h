#pragma once
// Work handed to the main thread: a FIFO drained by the GLib default main
// context (the GTK event loop), so work posted from any thread runs there in
// the order it was posted.
#include <functional>

namespace brova::desktop {

void post_to_main(std::function<void()> work);

// The thread that called mark_main_thread() (Application::create does).
void mark_main_thread();
bool is_main_thread();

}  // namespace brova::desktop
