/*
 * Events become single JSON lines written under a lock, while main-thread work and exit wake-ups
 * share one channel.
 */
#include "harness_shell.h"

#include "json/write.h"

namespace brova::dev {

void HarnessShell::emit(std::string_view event, std::string payload_json) {
  std::string line = "{\"event\":";
  json::append_string(line, event);
  line += ",\"payload\":";
  // The payload is already JSON and goes in as it stands; an empty one becomes null to keep the
  // line valid.
  line += payload_json.empty() ? "null" : payload_json;
  line += '}';
  print_line(line);
}

void HarnessShell::run_on_main(std::function<void()> work) { main_work_.send(std::move(work)); }

void HarnessShell::request_exit(std::optional<int> code) {
  {
    std::lock_guard lock(exit_mutex_);
    exit_requested_ = true;
    exit_code_ = code;
  }
  // Sent after the flag is set, so the woken loop finds the request at its next check.
  main_work_.send([] {});  // wakes the loop
}

std::optional<int> HarnessShell::exit_requested() const {
  std::lock_guard lock(exit_mutex_);
  if (!exit_requested_) return std::nullopt;
  return exit_code_.value_or(0);
}

void HarnessShell::print_line(const std::string& line) {
  std::lock_guard lock(print_mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace brova::dev
