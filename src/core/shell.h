#pragma once
// What the core needs of the desktop shell. The real shell (GTK + WebKit)
// implements it in src/desktop; tests and the developer harness use
// RecordingShell.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brova {

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to the page. `payload_json` is one JSON value as text.
  // Callable from any thread; events keep their order.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Runs `work` on the main (UI) thread; from the main thread it may run at once.
  virtual void run_on_main(std::function<void()> work) = 0;

  // Asks the shell to end the event loop. With a code, the process exits with it.
  virtual void request_exit(std::optional<int> code) = 0;
};

}  // namespace brova
