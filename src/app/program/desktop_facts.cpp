#include "desktop_facts.h"

#include <chrono>
#include <future>

#include "desktop/web_runtime.h"
#include "platform/audio_capture.h"

namespace brova::program {
namespace {

// The monitor list is read on the main thread; a loop that has stopped (the
// program is ending) never answers, so the wait is bounded.
constexpr auto kMainThreadLimit = std::chrono::seconds(10);

support_report::MonitorGeometry geometry(const desktop::Monitor& monitor) {
  return {monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height, monitor.scale_factor};
}

support_report::MonitorList monitor_list(const std::vector<desktop::Monitor>& monitors) {
  support_report::MonitorList list;
  for (const auto& monitor : monitors) {
    list.monitors.push_back(geometry(monitor));
    if (monitor.primary) list.primary = geometry(monitor);
  }
  return list;
}

}  // namespace

std::optional<support_report::MonitorList> DesktopReportFacts::monitors() {
  if (desktop::Application::on_main_thread()) return monitor_list(shell_->monitors());
  auto listed = std::make_shared<std::promise<std::vector<desktop::Monitor>>>();
  auto answer = listed->get_future();
  shell_->run_on_main([shell = shell_, listed] { listed->set_value(shell->monitors()); });
  if (answer.wait_for(kMainThreadLimit) != std::future_status::ready) return std::nullopt;
  try {
    return monitor_list(answer.get());
  } catch (const std::future_error&) {  // the work was dropped unrun
    return std::nullopt;
  }
}

std::optional<std::string> DesktopReportFacts::web_runtime_version() { return desktop::web_runtime_version(); }

// The listing is empty both without microphones and without a sound server:
// either way the report counts none.
std::optional<std::uint64_t> DesktopReportFacts::microphone_count() { return platform::list_microphones().size(); }

}  // namespace brova::program
