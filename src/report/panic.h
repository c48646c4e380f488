#pragma once
// The program's fatal errors. A fatal error is a call of fatal_error (for
// states the program cannot go on from) or an uncaught exception; the
// installed panic hooks see it before the process ends.
#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>

namespace brova::report {

struct PanicInfo {
  std::string_view message;  // empty when the cause carried no text
  std::string_view file;
  std::uint32_t line = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` for the rest of the process and returns the one it
// replaces (the default hook, which prints to standard error, at first), so
// that the new hook can pass each panic on.
PanicHook replace_panic_hook(PanicHook hook);

// Installs a hook that runs `first` and then the hook it replaces; in one
// step, so no panic meanwhile goes unseen.
void add_panic_hook(std::function<void(const PanicInfo&)> first);

// Runs the panic hook with `message` and the caller's location, then ends
// the process (abort). A fatal error inside a hook ends it at once.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// Routes uncaught exceptions (std::terminate) through the panic hook, then
// to the terminate handler installed before. Idempotent.
void route_terminate_to_panic_hook();

}  // namespace brova::report
