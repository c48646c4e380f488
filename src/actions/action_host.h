#pragma once
// What actions need of the running program, provided by start-up as managed
// state: the main window brought to the front (a trim opens in the page), and
// the check, after the last action, whether a program started only for
// actions should end.
#include <chrono>

#include "core/app.h"

namespace brova::actions {

inline constexpr std::chrono::seconds kIdleExitDelay{10};

class ActionHost {
 public:
  virtual ~ActionHost() = default;
  // Main thread only.
  virtual void show_main_window(const AppHandle& app) = 0;
  // Waits `delay` on the calling thread, then ends a program that nobody uses.
  virtual void idle_exit_check(const AppHandle& app, std::chrono::milliseconds delay) = 0;
};

}  // namespace brova::actions
