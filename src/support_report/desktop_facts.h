#pragma once
// The facts only the desktop side can tell: the shell's monitors, the web
// view runtime's version and the microphones of the sound server. The
// program makes an implementation available as managed state; without one
// (the developer harness, tests) the report shows those facts as unknown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support_report/system_facts.h"

namespace brova::support_report {

struct MonitorList {
  std::vector<MonitorGeometry> monitors;  // in the shell's order
  std::optional<MonitorGeometry> primary;  // none when unknown
};

class DesktopFacts {
 public:
  virtual ~DesktopFacts() = default;
  // None when the shell cannot list its monitors. Called off the main thread.
  virtual std::optional<MonitorList> monitors() = 0;
  // None when unknown.
  virtual std::optional<std::string> web_runtime_version() = 0;
  // Active microphones; none when they cannot be listed. May block.
  virtual std::optional<std::uint64_t> microphone_count() = 0;
};

}  // namespace brova::support_report
