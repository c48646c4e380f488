/*
 * Brings fatal_error and, once route_terminate_to_panic_hook has run, std::terminate to one place,
 * run_hook, before the process ends. The installed hook sits in one slot guarded by hook_mutex;
 * add_panic_hook wraps the hook found there, so the newest runs first and the default one last,
 * unless replace_panic_hook cuts the chain.
 */
#include "report/panic.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

namespace brova::report {
namespace {

void default_hook(const PanicInfo& info) {
  std::string text = "[brova] error fatal en ";
  text.append(info.file);
  text += ":" + std::to_string(info.line) + ": ";
  text.append(info.message);
  text += "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a panic may come while static objects are torn down.
std::shared_ptr<const PanicHook>& installed_hook() {
  static auto* hook = new std::shared_ptr<const PanicHook>(std::make_shared<const PanicHook>(default_hook));
  return *hook;
}

// One flag per thread: two threads failing at once both run the hook.
thread_local bool panicking = false;

void run_hook(const PanicInfo& info) {
  if (panicking) return;  // a panic inside a hook: no second round
  panicking = true;
  std::shared_ptr<const PanicHook> hook;
  {
    // The mutex covers just the copy. A hook may therefore install another without deadlock, and
    // the copy keeps this one alive if it is replaced while it runs.
    std::lock_guard lock(hook_mutex());
    hook = installed_hook();
  }
  if (hook && *hook) (*hook)(info);
  panicking = false;
}

std::terminate_handler previous_terminate = nullptr;

// The text an exception carries: what() of a std::exception, a thrown
// string or C string; empty for anything else.
std::string exception_text(std::exception_ptr current) {
  if (!current) return {};
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
  }
  return {};
}

[[noreturn]] void on_terminate() {
  // A named string, because PanicInfo holds only a view of it.
  const std::string message = exception_text(std::current_exception());
  // Exceptions carry no source location.
  run_hook(PanicInfo{message, "?", 0});
  // The abort is reached when there is no earlier handler or when it returns.
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

PanicHook replace_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  auto& slot = installed_hook();
  PanicHook previous = slot ? *slot : PanicHook{};
  slot = std::make_shared<const PanicHook>(std::move(hook));
  return previous;
}

void add_panic_hook(std::function<void(const PanicInfo&)> first) {
  std::lock_guard lock(hook_mutex());
  auto& slot = installed_hook();
  std::shared_ptr<const PanicHook> previous = slot;
  slot = std::make_shared<const PanicHook>([first = std::move(first), previous](const PanicInfo& info) {
    first(info);
    if (previous && *previous) (*previous)(info);
  });
}

void fatal_error(std::string_view message, std::source_location where) {
  run_hook(PanicInfo{message, where.file_name(), static_cast<std::uint32_t>(where.line())});
  std::abort();
}

void route_terminate_to_panic_hook() {
  // A second set_terminate would hand back on_terminate itself as the previous handler, and it
  // would then call itself without end.
  static std::once_flag once;
  std::call_once(once, [] { previous_terminate = std::set_terminate(on_terminate); });
}

}  // namespace brova::report
