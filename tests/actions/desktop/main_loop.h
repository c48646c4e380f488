#pragma once
// Tests that serve a display or a bus on their own thread: the default main
// context is run while they wait.
#include <glib.h>

#include <chrono>
#include <thread>

namespace brova::testing {

// Runs the main loop until `done` holds or `limit` passes.
template <class Done>
bool iterate_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace brova::testing
